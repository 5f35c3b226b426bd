// The Windows host of Mossgate Radio: prepares the process, opens the main
// window with the UI engine's view in it and runs the message loop until the
// window is closed.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <io.h>
#include <iostream>
#include <memory>

#include "engine_host_window.h"
#include "mossgate/engine.h"
#include "text_conversion.h"

namespace {

// A console of our own for a program started under a debugger, with the
// standard streams pointed at it.
void createAndAttachConsole()
{
    if (!AllocConsole())
        return;
    if (!std::freopen("CONOUT$", "w", stdout))
        _dup2(_fileno(stdout), 1);
    if (!std::freopen("CONOUT$", "w", stderr))
        _dup2(_fileno(stdout), 2); // standard error then writes where standard output does
    std::ios::sync_with_stdio(true);
    mg_resync_output_streams();
}

} // namespace

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    // Started from a console: write to it. Started from the shell: no
    // console, unless a debugger wants to see the output.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        createAndAttachConsole();

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    mossgate::host::EngineProject project = mossgate::host::projectFromDataFolder(L"data");
    project.entryArguments = mossgate::host::commandLineArguments();

    // The show command is not used: the window shows itself in its normal
    // state once the engine has drawn a frame.
    auto window = std::make_unique<mossgate::host::EngineHostWindow>(project);
    if (!window->create(L"Mossgate Radio", mossgate::host::Point{10, 10}, mossgate::host::Size{1280, 720})) {
        window.reset();
        return 1;
    }
    window->setQuitOnClose(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset(); // also unregisters the window class
    // 0 after the window was closed; the application's code when it ended
    // the loop itself because it cannot run (its start-up failed).
    return static_cast<int>(message.wParam);
}
