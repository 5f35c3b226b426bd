// The Linux host of Mossgate Radio: opens the main window, lets the engine
// run the application inside it and runs the event loop until it is closed.
#include <QGuiApplication>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <string>
#include <vector>

#include "host_window.h"

int main(int argc, char **argv)
{
#ifdef __GLIBC__
    // Before any thread starts. Every track opens a new decoding chain whose
    // streaming threads are new threads, and glibc hands threads arenas of
    // their own, up to eight per core. Over hours of radio each of those
    // arenas keeps the scattered pages of the chains that passed through it,
    // and the resident memory climbs though the live data does not. Two
    // arenas are plenty for a player's handful of busy threads and keep it flat.
    mallopt(M_ARENA_MAX, 2);
    // Large blocks (decoded pictures, the painted layers, audio buffers) are
    // mapped on their own and given back to the system when freed. glibc
    // would otherwise raise this threshold after the first such block is
    // freed, place the next ones in the heap, and keep their pages after they
    // are freed: megabytes of resident memory that nothing uses.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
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
