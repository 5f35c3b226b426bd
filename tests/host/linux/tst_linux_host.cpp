// The host and the engine end to end: the real `ferrowdale` from a bundle
// whose data/app.so is a recording application.
#include <QDir>
#include <QFile>
#include <QProcess>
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
// the host with `arguments`.
Run runHost(const QString &appLibrary, const QStringList &arguments)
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
