// The Linux host of Mossgate Radio: opens the main window, lets the engine
// run the application inside it and runs the event loop until it is closed.
#include <QGuiApplication>

#include <string>
#include <vector>

#include "host_window.h"

int main(int argc, char **argv)
{
    // Arguments after the program name go to the application unchanged (the
    // system hands them over as UTF-8 already).
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);

    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);
    application.setQuitOnLastWindowClosed(true);

    auto window = std::make_unique<mossgate::host::EngineHostWindow>(
        mossgate::host::projectFromDataFolder("data", std::move(arguments)));
    if (!window->create(QStringLiteral("Mossgate Radio"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    // 0 after the window was closed; the engine ends the loop with another
    // code only when the application could not start at all.
    const int exitCode = application.exec();
    window.reset();
    return exitCode;
}
