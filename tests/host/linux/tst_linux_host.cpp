// The host and the engine end to end: the real `ferrowdale` from a bundle
// whose data/app.so is a recording application.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString bundleDir()
{
    return QStringLiteral(MOSSGATE_TEST_BUNDLE_DIR);
}

struct Run {
    int exitCode = -1;
    QByteArray standardError;
    QStringList report;
};

// Copies the bundle, puts `appLibrary` (or nothing) in as data/app.so and runs
// the host with `arguments` (offscreen, unless `extra` names another platform).
Run runHost(const QString &appLibrary, const QStringList &arguments, const QProcessEnvironment &extra = {})
{
    QTemporaryDir dir;
    Run run;
    if (!dir.isValid())
        return run;
    const QString root = dir.path();
    QDir().mkpath(root + "/data/resources");
    const QDir bundle(bundleDir());
    for (const QString &name : bundle.entryList(QDir::Files))
        QFile::copy(bundle.filePath(name), root + '/' + name);
    QFile::setPermissions(root + "/ferrowdale", QFile::permissions(bundle.filePath("ferrowdale")));
    if (!appLibrary.isEmpty())
        QFile::copy(appLibrary, root + "/data/app.so");

    const QString reportPath = root + "/report.txt";
    QProcess process;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MOSSGATE_TEST_REPORT", reportPath);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    for (const QString &key : extra.keys())
        environment.insert(key, extra.value(key));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QDir::tempPath()); // not the bundle: paths must not depend on it
    process.start(root + "/ferrowdale", arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.standardError = process.readAllStandardError();
    QFile report(reportPath);
    if (report.open(QIODevice::ReadOnly))
        run.report = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// A private X server with one screen of `size`, for as long as it lives.
class XServer
{
public:
    explicit XServer(QSize size)
    {
        for (int number = 170 + int(QCoreApplication::applicationPid() % 40); number < 260; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_process.start(QStringLiteral("Xvfb"),
                            {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
                             QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!m_process.waitForStarted())
                return;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            if (QTest::qWaitFor([&] { return QFile::exists(socket) || m_process.state() == QProcess::NotRunning; },
                                20000)
                && m_process.state() == QProcess::Running) {
                m_display = QStringLiteral(":%1").arg(number);
                return;
            }
            m_process.waitForFinished(); // lost the race for that number: the next one
        }
    }
    ~XServer()
    {
        m_process.terminate();
        m_process.waitForFinished();
    }
    QString display() const { return m_display; }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

class TestLinuxHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsShowsAfterFirstFrameAndExitsCleanly()
    {
        const Run run = runHost(QStringLiteral(MOSSGATE_TEST_RECORDING_APP),
                                {"a", "b c", "", QString::fromUtf8("Grüße ☕")});
        QVERIFY2(run.exitCode == 0, run.standardError.constData());
        const QStringList expected = {
            "registered=0", // the application's own services come before the plug-ins
            "services_before_main=1",
            "argc=4",
            "arg0=[a]",
            "arg1=[b c]",
            "arg2=[]",
            QString::fromUtf8("arg3=[Grüße ☕]"),
            "url_launcher=1", // plug-ins are registered before the entry runs
#ifdef MOSSGATE_HAVE_AUDIO_BACKEND
            "audio_backend=1",
#else
            "audio_backend=0",
#endif
            "visible_at_main=0",
            "frames_at_main=0",
            "frames_when_shown=1",
            "title=Mossgate Radio",
        };
        QCOMPARE(run.report, expected);
    }

    // The first window keeps 1280 x 720 (logical) where it fits the screen's
    // free area; on a smaller one (here 1600 x 1000 at a scale factor of 2:
    // 800 x 500 logical) it shrinks to it from its origin, keeping its aspect.
    void firstWindowFitsTheScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("geometry");
        QTest::newRow("fits at 1") << QSize(1600, 1000) << "1"
                                   << "10 10 1280 720";
        QTest::newRow("too large at 2") << QSize(1600, 1000) << "2"
                                        << "10 10 790 444";
    }
    void firstWindowFitsTheScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(QString, scale);
        QFETCH(QString, geometry);
        XServer server(screen);
        if (server.display().isEmpty())
            QFAIL("no X server could be started (Xvfb)");
        QProcessEnvironment environment;
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", server.display());
        environment.insert("QT_SCALE_FACTOR", scale);
        environment.insert("MOSSGATE_TEST_REPORT_GEOMETRY", "1");
        const Run run = runHost(QStringLiteral(MOSSGATE_TEST_RECORDING_APP), {}, environment);
        QVERIFY2(run.exitCode == 0, run.standardError.constData());
        const QStringList lines = run.report.filter(QRegularExpression(QStringLiteral("^geometry=")));
        QCOMPARE(lines.size(), 1);
        const QString line = lines.constFirst();
        QCOMPARE(line.section(QLatin1String(" area="), 0, 0), QStringLiteral("geometry=") + geometry);
        // The window lies within the free area it was measured against.
        const QStringList frame = line.section(QLatin1String(" area="), 0, 0).mid(9).split(' ');
        const QStringList area = line.section(QLatin1String(" area="), 1).split(' ');
        QVERIFY2(frame[0].toInt() + frame[2].toInt() <= area[0].toInt() + area[2].toInt(), qPrintable(line));
        QVERIFY2(frame[1].toInt() + frame[3].toInt() <= area[1].toInt() + area[3].toInt(), qPrintable(line));
    }

    void missingApplicationFailsWithExitCodeOne()
    {
        const Run run = runHost(QString(), {});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.standardError.contains("Failed to create view controller.\n"), run.standardError.constData());
        QVERIFY(run.report.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLinuxHost)
#include "tst_linux_host.moc"
