// The host's top-level window: a DPI-scaled overlapped window that keeps one
// child window (the engine's view) over its whole client area, follows the
// system's light or dark app theme in its title bar and, when asked to, ends
// the thread's message loop when it is destroyed.
#pragma once

#include <windows.h>

#include <string>

namespace mossgate::host {

// Logical units: one unit is one pixel at 96 dpi.
struct Point {
    int x = 0;
    int y = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();

    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Makes the window, hidden, on the monitor that holds `origin` (or the
    // nearest one), with origin and outer size scaled to that monitor's DPI.
    // False when the window cannot be made or onCreate() fails; in the latter
    // case the hidden window stays until destroy().
    bool create(const std::wstring &title, Point origin, Size size);
    // Shows the window in its normal state; true when it was visible before.
    bool show();
    // Runs onDestroy(), destroys the window and, once no Win32Window object is
    // left, unregisters the window class.
    void destroy();

    // Adopts `content` as the child that fills the client area and gives it
    // the keyboard focus.
    void setChildContent(HWND content);
    // Whether destroying the window posts the quit message.
    void setQuitOnClose(bool quitOnClose);

    RECT clientArea() const;
    HWND windowHandle() const;

    // Reads the user's "AppsUseLightTheme" choice and gives `window` a dark
    // title bar for 0, a light one for any other value; an unreadable value
    // leaves the title bar as it is.
    static void applyTitleBarTheme(HWND window);

    // Number of Win32Window objects alive in the process.
    static int liveWindowCount();

protected:
    // Every message of the window after WM_NCCREATE.
    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // Called at the end of create(), with the window made and still hidden.
    virtual bool onCreate();
    // Called by destroy(), also from WM_DESTROY.
    virtual void onDestroy();

private:
    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static Win32Window *fromWindow(HWND window);

    bool m_quitOnClose = false;
    HWND m_windowHandle = nullptr;
    HWND m_childContent = nullptr;
};

// The call through which the title bar's dark-mode attribute is set:
// DwmSetWindowAttribute unless replaced. Tests replace it to observe the
// attribute, which not every Win32 implementation draws. nullptr restores
// the default.
using WindowAttributeSetter = HRESULT(WINAPI *)(HWND window, DWORD attribute, LPCVOID value, DWORD size);
void setWindowAttributeSetter(WindowAttributeSetter setter);

} // namespace mossgate::host
