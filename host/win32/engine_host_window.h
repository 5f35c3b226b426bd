// The main window: a Win32Window whose client area is the UI engine's view.
#pragma once

#include <string>
#include <vector>

#include "mossgate/engine.h"
#include "mossgate/engine_project.h"
#include "win32_window.h"

namespace mossgate::host {

// The project of a bundle whose engine files live in `dataFolder`. The paths
// stay relative to it: the engine resolves them against the executable's
// folder, so the program does not depend on its working directory.
EngineProject projectFromDataFolder(const std::wstring &dataFolder);

class EngineHostWindow : public Win32Window
{
public:
    explicit EngineHostWindow(const EngineProject &project);
    ~EngineHostWindow() override;

protected:
    // The engine sees every message first; a font change makes it reload the
    // system fonts.
    LRESULT handleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    // Starts the engine with a view over the client area, registers the
    // plug-ins and shows the window after the engine's next frame. False
    // (with one line on standard error) when the view cannot be made.
    bool onCreate() override;
    // Ends the view and the engine.
    void onDestroy() override;

private:
    static void showAfterFrame(void *self);
    void registerPlugins(mg_engine *engine);

    EngineProject m_project;
    mg_view_controller *m_viewController = nullptr;
};

} // namespace mossgate::host
