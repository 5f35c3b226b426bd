// The Windows host under Wine: the real ferrowdale.exe, cross-compiled, in a
// bundle with test doubles of the engine and plug-in libraries that record
// what the host asks of them (cross/test_engine.cpp). Run by
// run-wine-checks, which builds the Windows side and prepares a fresh Wine
// prefix and an X server; the paths come from the environment.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Returns an empty string when the variable is unset, which is what initTestCase checks before
// skipping. Otherwise the path is made absolute against the test's own working directory, so
// winePath always gets a path starting with '/', even though Wine runs from the temporary folder.
QString windowsBundle()
{
    const QString bundle = qEnvironmentVariable("MOSSGATE_WIN32_BUNDLE");
    return bundle.isEmpty() ? bundle : QDir(bundle).absolutePath();
}

// Wine sees the Unix file system as drive Z:.
QString winePath(const QString &unixPath)
{
    // Precondition: an absolute Unix path. For example "/tmp/x/record.txt" becomes
    // "Z:\tmp\x\record.txt". On Unix toNativeSeparators leaves '/' as it is, so the explicit
    // replace does the conversion.
    return QStringLiteral("Z:") + QDir::toNativeSeparators(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// finished is false when the 90 second wait ran out. exitCode is -2 when Wine did not exit
// normally, which includes the kill after a timeout.
struct WineResult {
    bool finished = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
};

// The given variables are laid over the full system environment rather than replacing it, so
// WINEPREFIX and the X display still reach Wine; a same-named key in `environment` wins. The
// default empty environment runs Wine with the system one unchanged.
WineResult runWine(const QStringList &arguments, const QProcessEnvironment &environment = {})
{
    QProcess process;
    auto merged = QProcessEnvironment::systemEnvironment();
    for (const QString &key : environment.keys())
        merged.insert(key, environment.value(key));
    process.setProcessEnvironment(merged);
    process.setWorkingDirectory(QDir::tempPath()); // never the bundle: paths must not depend on it
    process.start(QStringLiteral("wine"), arguments);
    WineResult result;
    // A hung run is killed. The second, unbounded wait lets QProcess reap it, so its buffered
    // output can still be read and exitStatus reports a crash.
    result.finished = process.waitForFinished(90000);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    // -2 cannot be mistaken for an exit code reported by a normal exit, and it overwrites the -1
    // default in every case.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // The C runtime writes text streams with CRLF line ends.
    result.standardOutput = process.readAllStandardOutput().replace("\r\n", "\n");
    result.standardError = process.readAllStandardError().replace("\r\n", "\n");
    return result;
}

// exitCode is the host's code as printed by the launcher, not Wine's own. The record is read back
// from the file the engine double wrote.
struct HostRun {
    std::optional<quint32> exitCode; // none: the launcher could not report one
    QByteArray standardError;
    QStringList record; // what the engine double recorded, in order

    // An exact whole-line match, or -1 when absent. `from` lets a caller look for a line only
    // after an earlier one.
    qsizetype indexOf(const QString &line, qsizetype from = 0) const { return record.indexOf(line, from); }
    // The first recorded line that starts with `prefix`, or an empty string.
    QString line(const QString &prefix) const
    {
        // Searches in record order, so a repeated prefix yields its first occurrence. An absent
        // line gives an empty string, which then fails the caller's QCOMPARE against the full
        // expected text.
        for (const QString &entry : record)
            if (entry.startsWith(prefix))
                return entry;
        return {};
    }
    // The result keeps record order, not the order of `prefixes`. The break keeps a line that
    // matches two prefixes from being listed twice.
    QStringList linesStartingWith(const QStringList &prefixes) const
    {
        QStringList lines;
        for (const QString &entry : record)
            for (const QString &prefix : prefixes)
                if (entry.startsWith(prefix)) {
                    lines << entry;
                    break;
                }
        return lines;
    }
};

// With the defaults, the double's script only closes the window, no failure is injected, and the
// launcher reports 96 dpi, so the window keeps its unscaled placement of 10 10 1280 720.
struct HostOptions {
    QString commandLineTail; // after the quoted program path; \uXXXX escapes
    QString script = QStringLiteral("close");
    QString fail;
    int dpi = 96;
    // A virtual screen of this size ("1920x1080") instead of the X server's
    // whole one: the host runs inside a Wine desktop window of that size.
    QString virtualScreen;
    QString show;                               // "minimized", "maximized" or empty
    QString console = QStringLiteral("parent"); // or "none", "debugger" (see cross/launch.cpp)
    QStringList omittedLibraries;
};

// Every other field keeps its default, so plainRun is the default run plus this tail.
HostOptions withArguments(const QString &commandLineTail)
{
    HostOptions options;
    options.commandLineTail = commandLineTail;
    return options;
}

// Copies the host and the three libraries into a fresh folder and starts the
// host there through the launcher, the way a shell or a shortcut would.
HostRun runHost(const HostOptions &options)
{
    // Returned untouched if the temporary folder cannot be made: no exit code and an empty record,
    // which describe prints as "exit code none".
    HostRun run;
    // The folder is deleted when runHost returns, so the record must be read into `run` before
    // that.
    QTemporaryDir dir;
    if (!dir.isValid())
        return run;
    // A fresh folder per run means the record file starts empty and the host loads only the
    // libraries beside it. Leaving a name out of the copy is how
    // missingLibraryStopsTheProgramFromLoading makes the loader fail.
    for (const QString name :
         {"ferrowdale.exe", "mossgate_engine.dll", "mossgate_audio_backend.dll", "mossgate_url_launcher.dll"}) {
        if (!options.omittedLibraries.contains(name))
            QFile::copy(windowsBundle() + QLatin1Char('/') + name, dir.filePath(name));
    }
    // The host runs under Wine, so the double gets this path in its Z: form through
    // MOSSGATE_TEST_RECORD.
    const QString recordPath = dir.filePath(QStringLiteral("record.txt"));

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("MOSSGATE_TEST_RECORD"), winePath(recordPath));
    environment.insert(QStringLiteral("MOSSGATE_TEST_SCRIPT"), options.script);
    environment.insert(QStringLiteral("MOSSGATE_TEST_FAIL"), options.fail);
    QStringList arguments;
    // With a screen size, Wine's explorer opens a desktop window and runs the rest of the
    // arguments in it. For example "1920x1080" gives "/desktop=mossgate-1920x1080,1920x1080", so
    // each size gets a desktop name of its own.
    if (!options.virtualScreen.isEmpty())
        arguments << QStringLiteral("explorer.exe")
                  << QStringLiteral("/desktop=mossgate-%1,%1").arg(options.virtualScreen);
    // The launcher's options come before the program path. The command-line tail follows it as a
    // single argument, escapes and quotes included.
    arguments << winePath(windowsBundle() + QStringLiteral("/launch.exe")) << QStringLiteral("--dpi")
              << QString::number(options.dpi);
    if (!options.show.isEmpty())
        arguments << QStringLiteral("--show") << options.show;
    arguments << QStringLiteral("--console") << options.console;
    arguments << winePath(dir.filePath(QStringLiteral("ferrowdale.exe"))) << options.commandLineTail;

    const WineResult wine = runWine(arguments, environment);
    run.standardError = wine.standardError;
    // The launcher prints the code as eight lowercase hex digits; "exit_code=0x00000001" gives 1.
    // With no match exitCode stays empty, and then a check such as `run.exitCode == 0u` is false.
    const auto match = QRegularExpression(QStringLiteral("exit_code=0x([0-9a-f]{8})"))
                           .match(QString::fromUtf8(wine.standardOutput));
    if (match.hasMatch())
        run.exitCode = match.captured(1).toUInt(nullptr, 16);
    // No file means the host never reached the double, and the record stays empty. SkipEmptyParts
    // drops the empty piece after the final newline.
    QFile record(recordPath);
    if (record.open(QIODevice::ReadOnly))
        run.record = QString::fromUtf8(record.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

// "window <when> outer=x y w h client=x y w h child=x y w h"
struct Placement {
    // Each field holds the "x y w h" text that follows its key, unparsed.
    QString outer;
    QString client;
    QString child;
};

// The trailing space in the prefix stops "window shown" from matching a longer label. A missing
// line gives three empty strings, which compare equal to each other; so callers either compare
// against fixed text or first check that outer is non-empty.
Placement placement(const HostRun &run, const QString &when)
{
    const QString line = run.line(QStringLiteral("window %1 ").arg(when));
    const auto match = QRegularExpression(QStringLiteral("outer=(.*) client=(.*) child=(.*)$")).match(line);
    return match.hasMatch() ? Placement{match.captured(1), match.captured(2), match.captured(3)} : Placement{};
}

// Used as the QVERIFY2 message, so a failure shows the whole record. The exit code is printed in
// hex without the 0x prefix.
QString describe(const HostRun &run)
{
    return QStringLiteral("exit code %1\nstandard error: %2\nrecord:\n%3")
        .arg(run.exitCode ? QString::number(*run.exitCode, 16) : QStringLiteral("none"),
             QString::fromUtf8(run.standardError), run.record.join(QLatin1Char('\n')));
}

// The run most checks look at: a normal start and a close.
const HostRun &plainRun()
{
    // The host runs once per test process, on the first call, and every test that uses it reads
    // the same result. Its tail matches the first row of the argument test, so that row can reuse
    // it.
    static const HostRun run = runHost(withArguments(QStringLiteral("a \"b c\" \"\"")));
    return run;
}

} // namespace

class TestWin32Host : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without the bundle or a prepared prefix, every test in the class is skipped instead of
    // failing.
    void initTestCase()
    {
        if (windowsBundle().isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("Run through tests/host/win32/run-wine-checks, which prepares Wine and the Windows build.");
    }

    void startsHiddenAndShowsAfterTheFirstFrame()
    {
        const HostRun &run = plainRun();
        // Also false when no exit code was reported, because an empty optional never equals 0.
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        // Every frame before the callback ran found the window hidden; the
        // forced redraw brought the frame that showed it.
        const QStringList expected = {
            QStringLiteral("frame 1 top_visible=0"), // drawn while the view was made
            QStringLiteral("set_next_frame_callback"), QStringLiteral("force_redraw"),
            QStringLiteral("frame 2 top_visible=0"),   QStringLiteral("after_callback top_visible=1"),
        };
        // Only the first five matching lines are compared, so any frames drawn after the window
        // was shown do not matter.
        QCOMPARE(run.linesStartingWith({"frame", "set_next_frame_callback", "force_redraw", "after_callback"})
                     .mid(0, expected.size()),
                 expected);
        QCOMPARE(run.line(QStringLiteral("title=")), QStringLiteral("title=[Mossgate Radio]"));
        QCOMPARE(run.line(QStringLiteral("show_state shown")), QStringLiteral("show_state shown normal"));
        QCOMPARE(run.line(QStringLiteral("focus_in_view shown")), QStringLiteral("focus_in_view shown 1"));
    }

    void startsTheEngineThenRegistersThePluginsInOrder()
    {
        const HostRun &run = plainRun();
        const QStringList expected = {
            QStringLiteral("engine_create"),
            QStringLiteral("assets=[data\\resources]"),
            QStringLiteral("icu=[data\\icudtl.dat]"),
            QStringLiteral("application=[data\\app.so]"),
            QStringLiteral("entry_point=[]"),
            QStringLiteral("options=0,0,0,0"),
            QStringLiteral("view_controller_create width=1272 height=693 engine=1"),
            QStringLiteral("registrar MossgateAudioBackendPlugin view_controller=1"),
            QStringLiteral("publish MossgateAudioBackendPlugin mossgate.audio_backend 1"),
            QStringLiteral("registrar MossgateUrlLauncherPlugin view_controller=1"),
            QStringLiteral("publish MossgateUrlLauncherPlugin mossgate.url_launcher 1"),
            QStringLiteral("set_next_frame_callback"),
        };
        // The filtered list is compared in full, so an extra registrar or publish line, or a
        // plug-in registered out of order, fails.
        const QStringList actual = run.linesStartingWith(
            {"engine_create", "assets=", "icu=", "application=", "entry_point=", "options=", "view_controller_create",
             "registrar", "publish", "set_next_frame_callback"});
        // The view's size is the client area of the 1280 x 720 window.
        const Placement shown = placement(run, QStringLiteral("shown"));
        // The last two numbers of "x y w h" are the client size, which must equal the view's width
        // and height in the expected list.
        QVERIFY2(shown.client.endsWith(QStringLiteral(" 1272 693")), qPrintable(describe(run)));
        QCOMPARE(actual, expected);
    }

    void placementFollowsTheMonitorDpi_data()
    {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("outer"); // x y width height

        // Each row is the 96 dpi placement scaled by dpi/96. For example, 120 dpi is 1.25, giving
        // 12.5 (truncated to 12) and 1600 x 900; 168 dpi is 1.75, giving 17.5 (truncated to 17)
        // and 2240 x 1260.
        QTest::newRow("96 dpi") << 96 << "10 10 1280 720";
        QTest::newRow("120 dpi (12.5 truncated)") << 120 << "12 12 1600 900";
        QTest::newRow("144 dpi") << 144 << "15 15 1920 1080";
        QTest::newRow("168 dpi") << 168 << "17 17 2240 1260";
        QTest::newRow("192 dpi") << 192 << "20 20 2560 1440";
    }
    void placementFollowsTheMonitorDpi()
    {
        QFETCH(int, dpi);
        QFETCH(QString, outer);
        HostOptions options;
        options.dpi = dpi;
        // The 96 dpi row copies the shared run instead of starting Wine again.
        const HostRun run = dpi == 96 ? plainRun() : runHost(options);
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        QCOMPARE(run.line(QStringLiteral("dpi_query")), QStringLiteral("dpi_query %1").arg(dpi));
        const Placement shown = placement(run, QStringLiteral("shown"));
        QCOMPARE(shown.outer, outer);
        // The view covers the client area exactly, in physical pixels.
        QCOMPARE(shown.child, shown.client);
        // section(' ', 2) keeps the text from the third field on. For example, "0 0 1272 693"
        // becomes "1272 693", whose two parts must be the width and height the view controller was
        // created with.
        const QString size = shown.client.section(QLatin1Char(' '), 2);
        QCOMPARE(run.line(QStringLiteral("view_controller_create")),
                 QStringLiteral("view_controller_create width=%1 height=%2 engine=1")
                     .arg(size.section(QLatin1Char(' '), 0, 0), size.section(QLatin1Char(' '), 1, 1)));
    }

    // Where the scaled window would not fit the monitor's work area it
    // shrinks to it, keeping its aspect: a 1920 x 1080 screen at 150 % has
    // room for 1905 x 1065 from (15, 15), so 1893 x 1065. Where it fits it
    // keeps the scaled size.
    void placementShrinksToASmallScreen_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QString>("outer");
        QTest::newRow("1920 x 1080 at 144 dpi") << "1920x1080" << 144 << "15 15 1893 1065";
        // 1600 x 900 from (12, 12) fits a 1920 x 1200 screen, so the placement equals the plain
        // 120 dpi row.
        QTest::newRow("1920 x 1200 at 120 dpi fits") << "1920x1200" << 120 << "12 12 1600 900";
    }
    void placementShrinksToASmallScreen()
    {
        QFETCH(QString, screen);
        QFETCH(int, dpi);
        QFETCH(QString, outer);
        HostOptions options;
        options.dpi = dpi;
        options.virtualScreen = screen;
        // Always a new run, because the shared run uses the X server's whole screen.
        const HostRun run = runHost(options);
        const Placement shown = placement(run, QStringLiteral("shown"));
        // Without this guard, a missing placement line would pass the child-equals-client
        // comparison, since both sides would be empty.
        QVERIFY2(!shown.outer.isEmpty(), qPrintable(describe(run)));
        QCOMPARE(shown.outer, outer);
        // The view still covers the client area exactly.
        QCOMPARE(shown.child, shown.client);
    }

    void showCommandOfTheLauncherIsNotUsed_data()
    {
        QTest::addColumn<QString>("show");
        QTest::newRow("minimized") << "minimized";
        QTest::newRow("maximized") << "maximized";
    }
    // Even when the launcher asks for a minimized or maximized start, the window must come up in
    // the normal state.
    void showCommandOfTheLauncherIsNotUsed()
    {
        QFETCH(QString, show);
        HostOptions options;
        options.show = show;
        const HostRun run = runHost(options);
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        QCOMPARE(run.line(QStringLiteral("show_state shown")), QStringLiteral("show_state shown normal"));
    }

    // Without a console to attach to, the program opens one only under a
    // debugger, and then points both standard streams at it.
    void consoleUnderADebuggerOnly_data()
    {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("from the shell") << "none" << QStringList{"console=0"};
        QTest::newRow("under a debugger")
            << "debugger" << QStringList{"resync_output_streams stdout_console=1 stderr_console=1", "console=1"};
    }
    void consoleUnderADebuggerOnly()
    {
        QFETCH(QString, console);
        QFETCH(QStringList, expected);
        HostOptions options;
        options.console = console;
        const HostRun run = runHost(options);
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        // Compared as a whole list, so a resync line when starting from the shell, or a missing
        // one under a debugger, fails.
        QCOMPARE(run.linesStartingWith({"resync_output_streams", "console="}), expected);
    }

    void entryArgumentsAreUtf8WithoutTheProgramPath_data()
    {
        QTest::addColumn<QString>("commandLineTail");
        QTest::addColumn<QStringList>("expected");

        // The tail is raw command-line text. The C++ escapes below produce a literal backslash-u,
        // which is decoded further on. The "none" row expects argument_count=0 and
        // arguments_null=1.
        QTest::newRow("a, quoted b c, quoted empty") << "a \"b c\" \"\"" << QStringList{"a", "b c", ""};
        QTest::newRow("an unpaired surrogate becomes an empty string in its place")
            << "a \\uD800 c" << QStringList{"a", "", "c"};
        QTest::newRow("non-ASCII and a surrogate pair")
            << "Gr\\u00FC\\u00DFe \\u2615\\uD83D\\uDE00"
            << QStringList{QString::fromUtf8("Grüße"), QString::fromUtf8("☕😀")};
        QTest::newRow("none") << "" << QStringList{};
    }
    void entryArgumentsAreUtf8WithoutTheProgramPath()
    {
        QFETCH(QString, commandLineTail);
        QFETCH(QStringList, expected);
        // Only the first row can reuse the shared run, because its tail is the same text.
        const HostRun run = commandLineTail == QStringLiteral("a \"b c\" \"\"")
            ? plainRun()
            : runHost(withArguments(commandLineTail));
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        // arguments_null is 1 exactly when no arguments are expected.
        QCOMPARE(
            run.line(QStringLiteral("argument_count=")),
            QStringLiteral("argument_count=%1 arguments_null=%2").arg(expected.size()).arg(expected.isEmpty() ? 1 : 0));
        QStringList arguments;
        for (const QString &line : run.linesStartingWith({"argument=["}))
            arguments << line.mid(10, line.size() - 11);
        QCOMPARE(arguments, expected);
    }

    // Messages reach the engine first; what it consumes goes no further.
    void windowMessages()
    {
        HostOptions options;
        // The steps run in this order. Placements are read back under the step names grow, shrink
        // and dpichanged.
        options.script = QStringLiteral(
            "fontchange,unfocus,activate,consume-size,grow,release-size,shrink,dpichanged,close");
        const HostRun run = runHost(options);
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));

        const qsizetype fontChange = run.indexOf(QStringLiteral("message WM_FONTCHANGE"));
        QVERIFY2(fontChange >= 0, qPrintable(describe(run)));
        // value() returns an empty string past the end, so a WM_FONTCHANGE with nothing after it
        // fails the comparison instead of crashing.
        QCOMPARE(run.record.value(fontChange + 1), QStringLiteral("reload_system_fonts"));

        QCOMPARE(run.line(QStringLiteral("focus_in_view unfocus")), QStringLiteral("focus_in_view unfocus 0"));
        QCOMPARE(run.line(QStringLiteral("focus_in_view activate")), QStringLiteral("focus_in_view activate 1"));

        // A size change the engine consumed leaves the view as it was.
        QVERIFY(run.indexOf(QStringLiteral("message WM_SIZE consumed")) >= 0);
        const Placement grown = placement(run, QStringLiteral("grow"));
        const Placement shown = placement(run, QStringLiteral("shown"));
        // The client area must really have changed; otherwise equal child rectangles would prove
        // nothing about consuming.
        QVERIFY2(grown.client != shown.client, qPrintable(describe(run)));
        QCOMPARE(grown.child, shown.child);
        // Handed on again, it keeps the view over the whole client area.
        const Placement shrunk = placement(run, QStringLiteral("shrink"));
        QCOMPARE(shrunk.child, shrunk.client);

        // Dragged to a 144 dpi monitor: exactly the rectangle Windows suggests.
        const Placement moved = placement(run, QStringLiteral("dpichanged"));
        // 1920 x 1080 is 1280 x 720 scaled by 144/96. The window takes the suggested rectangle
        // unchanged.
        QCOMPARE(moved.outer, QStringLiteral("300 200 1920 1080"));
        QCOMPARE(moved.child, moved.client);
    }

    void closingEndsTheEngineBeforeTheMessageLoop()
    {
        const HostRun &run = plainRun();
        QVERIFY2(run.exitCode == 0u, qPrintable(describe(run)));
        const QStringList expected = {
            QStringLiteral("message WM_DESTROY"),
            QStringLiteral("view_controller_destroy top_alive=1"), // still inside WM_DESTROY
            QStringLiteral("quit_retrieved exit_code=0"),
            QStringLiteral("engine_unloaded"),
        };
        // The view controller is destroyed before the quit message is retrieved, and the engine is
        // unloaded only after the loop ends.
        QCOMPARE(run.linesStartingWith(
                     {"message WM_DESTROY", "view_controller_destroy", "quit_retrieved", "engine_unloaded"}),
                 expected);
    }

    void failingViewControllerExitsWithOne_data()
    {
        QTest::addColumn<QString>("fail");
        QTest::addColumn<QString>("controllerLine");
        // With "view" no view is ever made. With "engine" the controller is asked for, but no
        // engine is there for it.
        QTest::newRow("no view") << "view"
                                 << "view_controller_create no_view";
        QTest::newRow("no engine") << "engine"
                                   << "view_controller_create width=1272 height=693 engine=0";
    }
    void failingViewControllerExitsWithOne()
    {
        QFETCH(QString, fail);
        QFETCH(QString, controllerLine);
        HostOptions options;
        options.fail = fail;
        const HostRun run = runHost(options);
        // Exit code 1 and the message on standard error, with no record line showing the window
        // visible.
        QVERIFY2(run.exitCode == 1u, qPrintable(describe(run)));
        QVERIFY2(run.standardError.contains("Failed to create view controller.\n"), qPrintable(describe(run)));
        QVERIFY2(run.indexOf(controllerLine) >= 0, qPrintable(describe(run)));
        // Never shown, no plug-ins, no message loop.
        for (const QString &line : run.record) {
            QVERIFY2(!line.contains(QStringLiteral("top_visible=1")), qPrintable(line));
            QVERIFY2(!line.startsWith(QStringLiteral("registrar")), qPrintable(line));
            QVERIFY2(!line.startsWith(QStringLiteral("quit_retrieved")), qPrintable(line));
        }
    }

    void missingLibraryStopsTheProgramFromLoading_data()
    {
        QTest::addColumn<QString>("library");
        QTest::newRow("audio backend plug-in") << "mossgate_audio_backend.dll";
        QTest::newRow("URL launcher plug-in") << "mossgate_url_launcher.dll";
    }
    void missingLibraryStopsTheProgramFromLoading()
    {
        QFETCH(QString, library);
        HostOptions options;
        options.omittedLibraries = {library};
        const HostRun run = runHost(options);
        // STATUS_DLL_NOT_FOUND: the loader refused before any code ran.
        QVERIFY2(run.exitCode == 0xc0000135u, qPrintable(describe(run)));
        // An empty record shows that the double was never loaded and wrote nothing.
        QVERIFY2(run.record.isEmpty(), qPrintable(describe(run)));
    }

    void windowUnitChecks()
    {
        // A separate checks program receives the host's Wine path. Both output streams are
        // searched for its summary.
        const WineResult result = runWine({winePath(windowsBundle() + QStringLiteral("/win32_host_checks.exe")),
                                           winePath(windowsBundle() + QStringLiteral("/ferrowdale.exe"))});
        const QString output = QString::fromUtf8(result.standardOutput + result.standardError);
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral(" passed, 0 failed")), qPrintable(output));
    }

    void preferencesFolder_data()
    {
        QTest::addColumn<QString>("probe");
        // Each row names a probe program, probe_<name>.exe in the bundle, that prints base= and
        // folder= lines. `expected` is the part after base, and `created` tells whether the folder
        // must exist afterwards.
        QTest::addColumn<QString>("expected"); // below the roaming application-data folder
        QTest::addColumn<bool>("created");

        QTest::newRow("colon and slash in the company; code page 1252 table first")
            << "colon_slash"
            << "Quorvel_ Music_Works\\Mossgate Radio" << true;
        QTest::newRow("product name of only full stops: the executable's name")
            << "only_stops"
            << "com.quorvel\\probe_only_stops" << true;
        QTest::newRow("a space before trailing full stops stays") << "space_before_stops"
                                                                  << "Quorvel \\Mossgate Radio " << true;
        QTest::newRow("Unicode table when there is no code page 1252 table")
            << "unicode_table"
            << "com.quorvel\\Mossgate Radio Unicode" << true;
        QTest::newRow("no company name") << "no_company"
                                         << "Mossgate Radio" << true;
        QTest::newRow("no version resource") << "no_version"
                                             << "probe_no_version" << true;
        QTest::newRow("longer than 260 characters: not created")
            << "too_long"
            << "com.quorvel\\" + QString(255, QLatin1Char('x')) << false;
    }
    void preferencesFolder()
    {
        QFETCH(QString, probe);
        QFETCH(QString, expected);
        QFETCH(bool, created);
        const WineResult result = runWine({winePath(windowsBundle() + QStringLiteral("/probe_%1.exe").arg(probe))});
        const QString output = QString::fromUtf8(result.standardOutput);
        QVERIFY2(result.finished && result.exitCode == 0, qPrintable(output + result.standardError));
        // MultilineOption makes ^ and $ match each line. Because runWine already turned CRLF into
        // LF, no stray carriage return ends up in the captures.
        const auto base = QRegularExpression(QStringLiteral("^base=(.*)$"), QRegularExpression::MultilineOption)
                              .match(output);
        const auto folder = QRegularExpression(QStringLiteral("^folder=(.*)$"), QRegularExpression::MultilineOption)
                                .match(output);
        QVERIFY2(base.hasMatch() && folder.hasMatch(), qPrintable(output));
        QCOMPARE(folder.captured(1), base.captured(1) + QLatin1Char('\\') + expected);

        // The folder as Wine keeps it on the Unix side: drive C: is the
        // prefix's drive_c.
        QString unixFolder = folder.captured(1);
        QVERIFY2(unixFolder.startsWith(QStringLiteral("C:\\")), qPrintable(unixFolder));
        unixFolder = qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/")
            + unixFolder.mid(3).replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(QFileInfo(unixFolder).isDir(), created);
    }
};

// No GUI application object is made here. Every window in these tests belongs to a Wine process.
QTEST_GUILESS_MAIN(TestWin32Host)
#include "tst_win32_host.moc"
