// Checks of the host's window classes, its text conversion and the
// executable's resources, run under Wine. Prints one line per check and a
// closing "N passed, M failed"; exits 1 when a check failed.
//
//   win32_host_checks.exe PATH_OF_FERROWDALE_EXE
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text_conversion.h"
#include "win32_window.h"

using mossgate::host::Point;
using mossgate::host::Size;
using mossgate::host::Win32Window;

namespace {

// Totals across all checks, printed at the end; failed decides the exit code.
int passed = 0;
int failed = 0;

// Prints PASS or FAIL with the check's name; detail appears only on failure, after a colon.
void check(bool ok, const std::string &name, const std::string &detail = {})
{
    if (ok) {
        ++passed;
        std::printf("PASS %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
}

// Left and top, then width and height; for example RECT{10, 10, 310, 210} gives "10,10 300x200".
std::string text(const RECT &r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x"
        + std::to_string(r.bottom - r.top);
}

std::string utf8(const std::wstring &wide)
{
    return mossgate::host::utf8FromUtf16(wide.c_str());
}

// Looks the host's class up in this executable's instance, so the destruction checks can follow
// when the class is registered and unregistered.
bool classRegistered()
{
    WNDCLASSEXW info{};
    info.cbSize = sizeof(info);
    return GetClassInfoExW(GetModuleHandleW(nullptr), L"MossgateRadioHostWindow", &info) != FALSE;
}

// ---- the title bar's dark-mode attribute, seen through the host's seam

struct AttributeCall {
    DWORD attribute;
    DWORD size;
    // The value is read only when the size matches a BOOL, and is -1 otherwise, so a call with a
    // wrongly sized value fails the size and value checks.
    BOOL value;
};
// Filled by recordAttribute, and cleared before each case so that only the calls of that case's
// window are counted.
std::vector<AttributeCall> attributeCalls;

// Installed through the host's setter in place of the real call: it records the call and always
// reports success.
HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size)
{
    attributeCalls.push_back({attribute, size, size == sizeof(BOOL) ? *static_cast<const BOOL *>(value) : -1});
    return S_OK;
}

constexpr const wchar_t *personalizeKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Deleting the value first gives each case a clean start. asString stores the text "0" as REG_SZ
// (4 bytes with its terminator); no value and no string leaves the value missing.
void setThemeValue(std::optional<DWORD> value, bool asString = false)
{
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme");
    if (asString) {
        const wchar_t zero[] = L"0";
        RegSetKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme", REG_SZ, zero, sizeof(zero));
    } else if (value) {
        RegSetKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme", REG_DWORD, &*value, sizeof(DWORD));
    }
}

void titleBarTheme()
{
    struct Row {
        const char *name;
        std::optional<DWORD> value;
        bool asString;
        std::optional<BOOL> expectedDark; // none: the attribute is not set
    };
    const Row rows[] = {
        {"light theme 1 gives a light title bar", 1, false, FALSE},
        {"light theme 0 gives a dark title bar", 0, false, TRUE},
        {"any other number is light", 2, false, FALSE},
        {"a missing value leaves the title bar alone", std::nullopt, false, std::nullopt},
        {"a value of another type leaves the title bar alone", std::nullopt, true, std::nullopt},
    };
    // Everything from here until the setter is reset routes the host's attribute calls into
    // attributeCalls.
    mossgate::host::setWindowAttributeSetter(&recordAttribute);
    for (const Row &row : rows) {
        setThemeValue(row.value, row.asString);
        attributeCalls.clear();
        // A fresh window per row, because the theme choice is read when the window is created.
        Win32Window window;
        const bool created = window.create(L"theme", Point{10, 10}, Size{300, 200});
        std::string detail = std::to_string(attributeCalls.size()) + " calls";
        bool ok = created;
        if (row.expectedDark) {
            // Exactly one call is expected, with attribute 20, a 4-byte value and the expected
            // BOOL; a second call would fail the check too.
            ok = ok && attributeCalls.size() == 1 && attributeCalls[0].attribute == 20 && attributeCalls[0].size == 4
                && attributeCalls[0].value == *row.expectedDark;
            if (!attributeCalls.empty())
                detail += ", attribute " + std::to_string(attributeCalls[0].attribute) + " value "
                    + std::to_string(attributeCalls[0].value);
        } else {
            ok = ok && attributeCalls.empty();
        }
        check(ok, std::string("title bar: ") + row.name, detail);
    }

    // A colourisation change re-reads the choice while the window lives.
    setThemeValue(1);
    attributeCalls.clear();
    {
        Win32Window window;
        window.create(L"theme", Point{10, 10}, Size{300, 200});
        setThemeValue(0);
        SendMessageW(window.windowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
        check(attributeCalls.size() == 2 && attributeCalls[0].value == FALSE && attributeCalls[1].value == TRUE,
              "title bar: a colourisation change applies the new choice",
              std::to_string(attributeCalls.size()) + " calls");
    }
    // Removes the test's registry value and puts the host's own attribute call back, so later
    // sections use the real call.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, L"AppsUseLightTheme");
    mossgate::host::setWindowAttributeSetter(nullptr);
}

// ---- child content, size, activation and DPI changes

// A child window waiting in a hidden window of its own, as an engine's view.
struct ChildContent {
    // STATIC windows stand in for an engine's view: the parking window is never shown, and the
    // child is visible inside it until the host adopts it.
    HWND parking = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 50, 50, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, parking, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    ~ChildContent()
    {
        // The child may already have been destroyed along with a window that adopted it, hence the
        // check before destroying it here.
        if (IsWindow(child))
            DestroyWindow(child);
        DestroyWindow(parking);
    }
};

// Maps the child's screen rectangle into the top window's client coordinates, so filling the area
// means the two rectangles are equal, for example both "0,0 624x441". detail is set whether or not
// they match.
bool fillsClientArea(HWND top, HWND child, std::string &detail)
{
    RECT client{};
    GetClientRect(top, &client);
    RECT placed{};
    GetWindowRect(child, &placed);
    MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT *>(&placed), 2);
    detail = "client " + text(client) + ", child " + text(placed);
    return EqualRect(&client, &placed) != FALSE;
}

void childContent()
{
    Win32Window window;
    window.create(L"child", Point{10, 10}, Size{640, 480});
    // Shown before adoption, so the following checks see a visible window taking focus and layout.
    window.show();
    ChildContent content;
    window.setChildContent(content.child);
    std::string detail;
    check(GetParent(content.child) == window.windowHandle(), "child content: becomes the window's child");
    check(fillsClientArea(window.windowHandle(), content.child, detail), "child content: fills the client area", detail);
    check(GetFocus() == content.child, "child content: gets the keyboard focus");

    // Changes only the outer size, to 900 x 700; the host has to resize the child from its own
    // size handling.
    SetWindowPos(window.windowHandle(), nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    check(fillsClientArea(window.windowHandle(), content.child, detail),
          "child content: still fills the client area after a resize", detail);

    // Moving focus to the top window first means the check can only pass if the deactivation
    // handling itself puts the focus back into the child.
    SetFocus(window.windowHandle());
    SendMessageW(window.windowHandle(), WM_ACTIVATE, WA_INACTIVE, 0);
    check(GetFocus() == content.child, "activation: puts the focus into the child content, whatever its state");

    // Dragged to a monitor of another DPI: exactly the suggested rectangle.
    RECT suggested{120, 80, 120 + 1920, 80 + 1080};
    SendMessageW(window.windowHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT outer{};
    GetWindowRect(window.windowHandle(), &outer);
    check(EqualRect(&outer, &suggested) != FALSE, "DPI change: the window takes the suggested rectangle", text(outer));
    check(fillsClientArea(window.windowHandle(), content.child, detail), "DPI change: the child content follows",
          detail);
}

// ---- destruction, the quit message and the window class's lifetime

std::optional<WPARAM> takeQuitMessage()
{
    // Removes at most one WM_QUIT from this thread's queue and returns its exit code.
    MSG message;
    if (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        return message.wParam;
    return std::nullopt;
}

class DestroyCounting : public Win32Window
{
public:
    int destroyed = 0;

protected:
    void onDestroy() override { ++destroyed; }
};

void destruction()
{
    for (const bool quitOnClose : {false, true}) {
        DestroyCounting window;
        window.create(L"quit", Point{10, 10}, Size{300, 200});
        window.setQuitOnClose(quitOnClose);
        // Throws away any WM_QUIT left from earlier work, so the one taken after DestroyWindow
        // comes from this window.
        takeQuitMessage();
        DestroyWindow(window.windowHandle());
        const auto quit = takeQuitMessage();
        const std::string name = quitOnClose ? "with quit-on-close" : "without quit-on-close";
        // The handle has to be cleared by the window object itself once Windows destroys the
        // window.
        check(window.windowHandle() == nullptr, "destruction " + name + ": the handle is gone");
        check(window.destroyed >= 1, "destruction " + name + ": onDestroy runs");
        if (quitOnClose)
            check(quit && *quit == 0, "destruction with quit-on-close: posts the quit message with 0");
        else
            check(!quit, "destruction without quit-on-close: the message loop goes on");
    }

    // Both loop windows are gone by now, so no object lives and the class must already be
    // unregistered.
    check(Win32Window::liveWindowCount() == 0 && !classRegistered(),
          "window class: not registered while no window object lives");
    // Constructing objects raises the live count without registering the class; registration waits
    // for the first create, as the next checks show.
    auto first = std::make_unique<Win32Window>();
    auto second = std::make_unique<Win32Window>();
    check(Win32Window::liveWindowCount() == 2, "window class: the live count follows the objects");
    first->create(L"first", Point{10, 10}, Size{300, 200});
    second->create(L"second", Point{10, 10}, Size{300, 200});
    check(classRegistered(), "window class: registered by the first create");
    // Destroying one window, while both objects still live, must leave the class registered.
    DestroyWindow(second->windowHandle());
    check(classRegistered(), "window class: stays while window objects live");
    second.reset();
    check(classRegistered() && Win32Window::liveWindowCount() == 1, "window class: stays while one object is left");

    const HWND earlier = first->windowHandle();
    // Creating again on an object that still has a window must first destroy the earlier window.
    first->create(L"again", Point{10, 10}, Size{300, 200});
    check(!IsWindow(earlier) && IsWindow(first->windowHandle()), "a second create destroys the earlier window");
    first.reset();
    check(Win32Window::liveWindowCount() == 0 && !classRegistered(),
          "window class: unregistered when the last object goes");

    // Shows the class can be registered again after its last unregistration.
    Win32Window again;
    check(again.create(L"again", Point{10, 10}, Size{300, 200}) && classRegistered(),
          "window class: registered again by a later create");
}

// ---- text conversion

void textConversion()
{
    struct Row {
        const char *name;
        std::optional<std::wstring> input; // none: no input at all
        std::string expected;
    };
    // 40000 code units, more than the 32767 the conversion keeps, so the expected result is cut to
    // 32767 bytes.
    const std::wstring longInput(40000, L'x');
    const Row rows[] = {
        {"no input", std::nullopt, ""},
        {"empty", L"", ""},
        {"ASCII", L"b c", "b c"},
        {"Latin and a symbol", L"Gr\u00fc\u00dfe \u2615",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x98\x95"},
        {"a surrogate pair", L"\xd83d\xde00", "\xf0\x9f\x98\x80"},
        {"an unpaired high surrogate",
         L"a\xd800"
         L"b",
         ""},
        {"an unpaired low surrogate", L"\xdc00", ""},
        {"at most 32767 code units", longInput, std::string(32767, 'x')},
    };
    for (const Row &row : rows) {
        // A row without input passes a null pointer, not an empty string.
        const std::string result = mossgate::host::utf8FromUtf16(row.input ? row.input->c_str() : nullptr);
        check(result == row.expected, std::string("utf8FromUtf16: ") + row.name,
              "got " + std::to_string(result.size()) + " bytes");
    }
}

// ---- the executable's resources

std::optional<std::wstring> versionString(const std::vector<BYTE> &info, const std::wstring &name)
{
    void *value = nullptr;
    UINT length = 0;
    // The string table is looked up under language 0409 and code page 04e4, which is 1252 in hex,
    // matching the translation checked in resources. A missing entry gives nullopt.
    if (!VerQueryValueW(info.data(), (L"\\StringFileInfo\\040904e4\\" + name).c_str(), &value, &length) || !value)
        return std::nullopt;
    return std::wstring(static_cast<const wchar_t *>(value));
}

std::wstring widen(const char *text)
{
    // With length -1 the count includes the terminator, which is popped after the conversion.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), size);
    wide.pop_back();
    return wide;
}

void resources(const wchar_t *executable)
{
    DWORD ignored = 0;
    // A file without version data gives a size of 0, so the vector is empty and the block is
    // reported as missing.
    std::vector<BYTE> info(GetFileVersionInfoSizeW(executable, &ignored));
    const bool hasVersion = !info.empty() && GetFileVersionInfoW(executable, 0, DWORD(info.size()), info.data());
    check(hasVersion, "version block: present");
    if (hasVersion) {
        struct Translation {
            WORD language;
            WORD codePage;
        } *translation = nullptr;
        UINT length = 0;
        // Reads the first entry of the translation table; length tells whether there is one.
        VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length);
        check(translation && length >= sizeof(Translation) && translation->language == 0x0409
                  && translation->codePage == 1252,
              "version block: English (United States), code page 1252");

        // CompanyName and LegalCopyright are compared with texts supplied by the build, the others
        // with fixed texts.
        const std::pair<const wchar_t *, std::wstring> strings[] = {
            {L"FileDescription", L"Mossgate Radio"},
            {L"InternalName", L"Mossgate Radio"},
            {L"ProductName", L"Mossgate Radio"},
            {L"FileVersion", L"1.2.8+12"},
            {L"ProductVersion", L"1.2.8+12"},
            {L"OriginalFilename", L"ferrowdale.exe"},
            {L"CompanyName", widen(MOSSGATE_COMPANY_NAME)},
            {L"LegalCopyright", widen(MOSSGATE_LEGAL_NOTICE)},
        };
        for (const auto &[name, expected] : strings) {
            const auto value = versionString(info, name);
            check(value == expected, "version block: " + utf8(name), value ? utf8(*value) : "missing");
        }

        VS_FIXEDFILEINFO *fixed = nullptr;
        VerQueryValueW(info.data(), L"\\", reinterpret_cast<void **>(&fixed), &length);
        // MAKELONG(low, high): MAKELONG(2, 1) is 1.2 and MAKELONG(12, 8) is 8.12, so together they
        // read 1.2.8.12.
        check(fixed && fixed->dwFileVersionMS == MAKELONG(2, 1) && fixed->dwFileVersionLS == MAKELONG(12, 8)
                  && fixed->dwProductVersionMS == MAKELONG(2, 1) && fixed->dwProductVersionLS == MAKELONG(12, 8),
              "version block: fixed file and product version 1.2.8.12");
    }

    // Loaded only to read its resources; none of the executable's code runs.
    const HMODULE module = LoadLibraryExW(executable, nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module != nullptr, "resources: readable");
    if (!module)
        return;

    // The icon group: a header of three WORDs, then 14-byte entries.
    const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    const auto *groupData = group ? static_cast<const BYTE *>(LockResource(LoadResource(module, group))) : nullptr;
    bool oneIcon = false;
    // At least the 6-byte header and one 14-byte entry must be there. The count is the third WORD,
    // at offset 4, and the first entry's width and height are bytes 6 and 7.
    if (groupData && SizeofResource(module, group) >= 6 + 14) {
        WORD count = 0;
        std::memcpy(&count, groupData + 4, sizeof(count));
        // Width and height 0 stand for 256.
        oneIcon = count == 1 && groupData[6] == 0 && groupData[7] == 0;
    }
    check(oneIcon, "icon group 101: one 256 x 256 image");

    // The manifest is treated as plain text, and each required fragment is searched for anywhere
    // in it.
    const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    std::string manifestText;
    if (manifest) {
        const auto *data = static_cast<const char *>(LockResource(LoadResource(module, manifest)));
        manifestText.assign(data, SizeofResource(module, manifest));
    }
    for (const char *needle :
         {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
        check(manifestText.find(needle) != std::string::npos, std::string("manifest: ") + needle);
    FreeLibrary(module);
}

} // namespace

// Runs the sections in a fixed order, since the theme section leaves the host's attribute setter
// reset and its registry value removed. Exits 2 without a path, 1 if any check failed and 0
// otherwise.
int wmain(int argc, wchar_t **argv)
{
    if (argc < 2) {
        std::fputs("usage: win32_host_checks.exe PATH_OF_FERROWDALE_EXE\n", stderr);
        return 2;
    }
    titleBarTheme();
    childContent();
    destruction();
    textConversion();
    resources(argv[1]);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
