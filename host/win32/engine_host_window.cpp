#include "engine_host_window.h"

#include <cstdio>
#include <utility>

#include "plugin_registration.h"

namespace mossgate::host {

EngineProject projectFromDataFolder(const std::wstring &dataFolder)
{
    EngineProject project;
    project.assetsPath = dataFolder + L"\\resources";
    project.icuDataPath = dataFolder + L"\\icudtl.dat";
    project.applicationLibraryPath = dataFolder + L"\\app.so";
    return project;
}

EngineHostWindow::EngineHostWindow(const EngineProject &project) : m_project(project) {}

EngineHostWindow::~EngineHostWindow()
{
    if (m_viewController)
        mg_view_controller_destroy(std::exchange(m_viewController, nullptr));
}

bool EngineHostWindow::onCreate()
{
    Win32Window::onCreate();

    const RECT frame = clientArea();
    const int width = frame.right - frame.left; // physical pixels
    const int height = frame.bottom - frame.top;

    const EngineProjectView project(m_project);

    if (m_viewController)
        mg_view_controller_destroy(std::exchange(m_viewController, nullptr));
    m_viewController = mg_view_controller_create(width, height, mg_engine_create(project.get()));

    mg_engine *engine = mg_view_controller_get_engine(m_viewController);
    mg_view *view = mg_view_controller_get_view(m_viewController);
    if (!engine || !view) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        return false;
    }

    registerPlugins(engine);
    setChildContent(mg_view_get_native_window(view));

    // The window stays hidden until the engine has drawn a frame; forcing a
    // redraw after the callback is set keeps a frame pending even when the
    // engine finished its first one already.
    mg_engine_set_next_frame_callback(engine, &EngineHostWindow::showAfterFrame, this);
    mg_view_controller_force_redraw(m_viewController);
    return true;
}

void EngineHostWindow::registerPlugins(mg_engine *engine)
{
    mossgate_audio_backend_plugin_register(mg_engine_get_plugin_registrar(engine, audioBackendPluginName));
    mossgate_url_launcher_plugin_register(mg_engine_get_plugin_registrar(engine, urlLauncherPluginName));
}

void EngineHostWindow::showAfterFrame(void *self)
{
    static_cast<EngineHostWindow *>(self)->show();
}

LRESULT EngineHostWindow::handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (m_viewController) {
        mg_lresult result = 0;
        if (mg_view_controller_handle_top_level_message(m_viewController, window, message, wparam, lparam, &result))
            return result;
    }
    if (message == WM_FONTCHANGE && m_viewController)
        mg_engine_reload_system_fonts(mg_view_controller_get_engine(m_viewController));
    return Win32Window::handleMessage(window, message, wparam, lparam);
}

void EngineHostWindow::onDestroy()
{
    // The engine, and with it the application, ends here, on WM_DESTROY,
    // before the quit message ends the message loop.
    if (m_viewController)
        mg_view_controller_destroy(std::exchange(m_viewController, nullptr));
    Win32Window::onDestroy();
}

} // namespace mossgate::host
