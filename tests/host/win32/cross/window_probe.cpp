// Looks at and drives another program's top-level window from outside, the
// way a listener's desktop would: waits for it, captures its client area as
// the screen shows it, presses keys in it, tells it that fonts or the
// monitor's DPI changed, and closes it.
//
//   window_probe.exe wait TITLE [TIMEOUT_MS]     prints "outer=W H client=W H child=X Y W H"
//   window_probe.exe capture TITLE FILE.bmp      the client area, 24-bit BMP
//   window_probe.exe key TITLE VK                key down and up in the view (the child window)
//   window_probe.exe fontchange TITLE            WM_FONTCHANGE
//   window_probe.exe dpichanged TITLE DPI        WM_DPICHANGED with a rectangle of 1280 x 720 scaled
//                                                to DPI at the window's place; prints the rectangle
//   window_probe.exe close TITLE                 WM_CLOSE
//
// Exits 0 when done, 2 on bad usage, 3 when the window is not there (in time)
// or the step failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

HWND findVisibleWindow(const wchar_t *title, DWORD timeout)
{
    const ULONGLONG deadline = GetTickCount64() + timeout;
    for (;;) {
        HWND window = FindWindowW(nullptr, title);
        if (window && IsWindowVisible(window))
            return window;
        if (GetTickCount64() >= deadline)
            return nullptr;
        Sleep(50);
    }
}

bool writeBitmap(const wchar_t *path, int width, int height, const std::vector<BYTE> &pixels)
{
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = -height; // top-down rows
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    file.bfType = 0x4d42; // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    FILE *out = _wfopen(path, L"wb");
    if (!out)
        return false;
    bool written = std::fwrite(&file, sizeof(file), 1, out) == 1 && std::fwrite(&info, sizeof(info), 1, out) == 1
        && std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    written = std::fclose(out) == 0 && written;
    return written;
}

// What the screen shows of the client area (the view included), as a
// listener would see it.
bool capture(HWND window, const wchar_t *path)
{
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY) != FALSE;
    SelectObject(memory, previous);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t(3);
    std::vector<BYTE> pixels(stride * static_cast<size_t>(height));
    const bool read = copied
        && GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS) == height;
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return read && writeBitmap(path, width, height, pixels);
}

// WM_DPICHANGED carries a pointer to the suggested rectangle, which the
// system does not copy into the receiving process. Put the rectangle at one
// address in both processes, so that it is found there whether or not the
// message is copied on the way.
bool sendDpiChanged(HWND window, UINT dpi, RECT suggested)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
    if (!process)
        return false;
    bool sent = false;
    for (uintptr_t address = 0x20000000; address < 0x40000000 && !sent; address += 0x100000) {
        void *local = VirtualAlloc(reinterpret_cast<void *>(address), sizeof(RECT), MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE);
        if (!local)
            continue;
        void *remote = VirtualAllocEx(process, local, sizeof(RECT), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (remote == local && WriteProcessMemory(process, remote, &suggested, sizeof(suggested), nullptr)) {
            *static_cast<RECT *>(local) = suggested;
            SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(local));
            sent = true;
        }
        if (remote)
            VirtualFreeEx(process, remote, 0, MEM_RELEASE);
        VirtualFree(local, 0, MEM_RELEASE);
    }
    CloseHandle(process);
    return sent;
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3) {
        std::fputs("usage: window_probe.exe wait|capture|key|fontchange|dpichanged|close TITLE [...]\n", stderr);
        return 2;
    }
    const std::wstring command = argv[1];
    const wchar_t *title = argv[2];
    const DWORD timeout = command == L"wait" && argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 5000;
    HWND window = findVisibleWindow(title, timeout);
    if (!window) {
        std::fputs("window_probe: no visible window with that title\n", stderr);
        return 3;
    }
    HWND child = GetWindow(window, GW_CHILD);

    if (command == L"wait") {
        RECT outer{};
        GetWindowRect(window, &outer);
        RECT client{};
        GetClientRect(window, &client);
        RECT childRect{};
        if (child) {
            GetWindowRect(child, &childRect);
            MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT *>(&childRect), 2);
        }
        std::printf("outer=%ld %ld client=%ld %ld child=%ld %ld %ld %ld\n", outer.right - outer.left,
                    outer.bottom - outer.top, client.right - client.left, client.bottom - client.top, childRect.left,
                    childRect.top, childRect.right - childRect.left, childRect.bottom - childRect.top);
    } else if (command == L"capture" && argc > 3) {
        if (!capture(window, argv[3])) {
            std::fputs("window_probe: capture failed\n", stderr);
            return 3;
        }
    } else if (command == L"key" && argc > 3) {
        const WPARAM key = std::wcstoul(argv[3], nullptr, 0);
        const UINT scanCode = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
        HWND target = child ? child : window;
        PostMessageW(target, WM_KEYDOWN, key, static_cast<LPARAM>(1 | (scanCode << 16)));
        PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(1 | (scanCode << 16) | (3u << 30)));
    } else if (command == L"fontchange") {
        SendMessageW(window, WM_FONTCHANGE, 0, 0);
    } else if (command == L"dpichanged" && argc > 3) {
        const UINT dpi = static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10));
        RECT outer{};
        GetWindowRect(window, &outer);
        const RECT suggested{outer.left, outer.top, outer.left + MulDiv(1280, static_cast<int>(dpi), 96),
                             outer.top + MulDiv(720, static_cast<int>(dpi), 96)};
        if (!sendDpiChanged(window, dpi, suggested)) {
            std::fputs("window_probe: cannot send WM_DPICHANGED\n", stderr);
            return 3;
        }
        std::printf("suggested=%ld %ld %ld %ld\n", suggested.left, suggested.top, suggested.right - suggested.left,
                    suggested.bottom - suggested.top);
    } else if (command == L"close") {
        PostMessageW(window, WM_CLOSE, 0, 0);
    } else {
        std::fputs("window_probe: unknown command\n", stderr);
        return 2;
    }
    std::fflush(stdout);
    return 0;
}
