#include "win32_window.h"

#include <dwmapi.h>

#include "first_window_fit.h"
#include "mossgate/engine.h"
#include "resources/resource_ids.h"

namespace mossgate::host {

namespace {

constexpr const wchar_t *windowClassName = L"MossgateRadioHostWindow";

// The title-bar attribute of Windows 10 20H1 and later (older SDKs lack the
// name).
constexpr DWORD useImmersiveDarkModeAttribute = 20;

int liveWindows = 0;
WindowAttributeSetter attributeSetter = &DwmSetWindowAttribute;

// Whether the window class is registered. Lives for the process; the class
// is registered on the first create() and unregistered when the last window
// object goes.
class WindowClassRegistrar
{
public:
    static WindowClassRegistrar &instance()
    {
        static WindowClassRegistrar registrar;
        return registrar;
    }

    const wchar_t *registerClass(WNDPROC procedure)
    {
        if (!m_registered) {
            WNDCLASSW windowClass{};
            windowClass.style = CS_HREDRAW | CS_VREDRAW;
            windowClass.lpfnWndProc = procedure;
            windowClass.hInstance = GetModuleHandleW(nullptr);
            windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(MOSSGATE_ICON_ID));
            windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
            windowClass.lpszClassName = windowClassName;
            // A failure shows up as CreateWindowExW failing.
            RegisterClassW(&windowClass);
            m_registered = true;
        }
        return windowClassName;
    }

    void unregisterClass()
    {
        UnregisterClassW(windowClassName, GetModuleHandleW(nullptr));
        m_registered = false;
    }

private:
    bool m_registered = false;
};

int scaled(int value, double scale)
{
    return static_cast<int>(value * scale); // truncation toward zero
}

// Lets Windows scale the title bar and frame of a window of a per-monitor
// aware process. Looked up at run time: older systems do not have it.
void enableNonClientDpiScaling(HWND window)
{
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (!user32)
        return;
    using Function = BOOL(WINAPI *)(HWND);
    if (auto function = reinterpret_cast<Function>(
            reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        function(window);
    FreeLibrary(user32);
}

} // namespace

void setWindowAttributeSetter(WindowAttributeSetter setter)
{
    attributeSetter = setter ? setter : &DwmSetWindowAttribute;
}

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    --liveWindows;
    destroy();
}

int Win32Window::liveWindowCount()
{
    return liveWindows;
}

bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    destroy();

    const wchar_t *className = WindowClassRegistrar::instance().registerClass(&Win32Window::windowProcedure);

    // The unscaled origin is taken as a screen point: the window opens on
    // the monitor that holds it, or the nearest one.
    const HMONITOR monitor = MonitorFromPoint(POINT{origin.x, origin.y}, MONITOR_DEFAULTTONEAREST);
    const double scale = mg_get_dpi_for_monitor(monitor) / 96.0;

    // Where the scaled window would not fit the monitor's work area (a small
    // screen at a high scale), it shrinks to that area, keeping its aspect.
    WindowRect placed{scaled(origin.x, scale), scaled(origin.y, scale), scaled(size.width, scale),
                      scaled(size.height, scale)};
    MONITORINFO monitorInfo{};
    monitorInfo.cbSize = sizeof(monitorInfo);
    if (GetMonitorInfoW(monitor, &monitorInfo)) {
        const RECT &work = monitorInfo.rcWork;
        placed = fitFirstWindow(placed, {work.left, work.top, work.right - work.left, work.bottom - work.top});
    }

    const HWND window = CreateWindowExW(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, placed.x, placed.y,
                                        placed.width, placed.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;

    applyTitleBarTheme(window);
    return onCreate();
}

bool Win32Window::show()
{
    return ShowWindow(m_windowHandle, SW_SHOWNORMAL) != FALSE;
}

void Win32Window::destroy()
{
    onDestroy();
    if (m_windowHandle) {
        DestroyWindow(m_windowHandle);
        m_windowHandle = nullptr;
    }
    if (liveWindows == 0)
        WindowClassRegistrar::instance().unregisterClass();
}

void Win32Window::setChildContent(HWND content)
{
    m_childContent = content;
    SetParent(content, m_windowHandle);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

void Win32Window::setQuitOnClose(bool quitOnClose)
{
    m_quitOnClose = quitOnClose;
}

RECT Win32Window::clientArea() const
{
    RECT frame{};
    GetClientRect(m_windowHandle, &frame);
    return frame;
}

HWND Win32Window::windowHandle() const
{
    return m_windowHandle;
}

void Win32Window::applyTitleBarTheme(HWND window)
{
    DWORD lightTheme = 0;
    DWORD size = sizeof(lightTheme);
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER,
                                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
    if (status != ERROR_SUCCESS)
        return; // no choice stored: keep the title bar the system draws
    const BOOL dark = lightTheme == 0 ? TRUE : FALSE;
    attributeSetter(window, useImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        m_windowHandle = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;

    case WM_SIZE:
        if (m_childContent) {
            const RECT frame = clientArea();
            MoveWindow(m_childContent, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        }
        return 0;

    case WM_ACTIVATE:
        if (m_childContent)
            SetFocus(m_childContent);
        return 0;

    case WM_DPICHANGED: {
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    }
    // The window the message is for, not the stored handle: after WM_DESTROY
    // the stored handle is gone, yet WM_NCDESTROY still needs its default
    // processing.
    return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::onCreate()
{
    return true;
}

void Win32Window::onDestroy() {}

Win32Window *Win32Window::fromWindow(HWND window)
{
    return reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        const auto *creation = reinterpret_cast<const CREATESTRUCTW *>(lparam);
        auto *self = static_cast<Win32Window *>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        enableNonClientDpiScaling(window);
        self->m_windowHandle = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages before WM_NCCREATE (WM_GETMINMAXINFO) find no object yet.
    if (Win32Window *self = fromWindow(window))
        return self->handleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace mossgate::host
