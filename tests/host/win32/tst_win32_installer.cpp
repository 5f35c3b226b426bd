// The Windows installer under Wine, used the way a listener uses it: a
// silent install into a fresh prefix, the installed program started from
// its own folder (as the Start-menu shortcut starts it) against a catalog
// served by this test and heard at a PulseAudio null sink of the test's own
// (where Wine's WASAPI plays), and a silent uninstall that leaves the
// listener's preferences. The cases run in order on the one prefix.
// Run by run-wine-checks --installer, which builds the bundle and the
// installer and prepares Wine and an X server; the paths come from the
// environment.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <memory>

#include "audio_fixtures.h"
#include "pulse_server.h"
#include "test_http_server.h"
#include "wine_product.h"

using mossgate::test::AudioFormat;
using mossgate::test::MonitorRecorder;
using mossgate::test::PulseServer;
using mossgate::test::TestHttpServer;

namespace {

using namespace mossgate::wine;

const QString product = QStringLiteral("Mossgate Radio");
const QString uninstallKey = QStringLiteral(
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.quorvel.MossgateRadio");

QString installer()
{
    return qEnvironmentVariable("MOSSGATE_WIN32_INSTALLER");
}

// The prefix's user folder (drive_c/users/<name>), on the Unix side.
QString userFolder()
{
    QDir users(qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/users"));
    for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (user != QStringLiteral("Public") && QFileInfo(users.filePath(user + QStringLiteral("/AppData"))).isDir())
            return users.filePath(user);
    }
    return {};
}

QString installFolder()
{
    return userFolder() + QStringLiteral("/AppData/Local/Programs/") + product;
}

QString shortcutFile()
{
    return userFolder() + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/") + product
        + QStringLiteral(".lnk");
}

QString preferencesFile()
{
    return userFolder() + QStringLiteral("/AppData/Roaming/com.quorvel/") + product
        + QStringLiteral("/preferences.json");
}

// A Windows path of the prefix (C:\users\...) on the Unix side.
QString unixPath(QString windowsPath)
{
    windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (windowsPath.startsWith(QStringLiteral("C:/"), Qt::CaseInsensitive))
        return qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/") + windowsPath.mid(3);
    return {};
}

struct Run {
    int exitCode = -1; // -1: did not end in time
    QString output;
};

// Runs a Windows program to its end while the test's event loop (and so its
// catalog server) keeps running.
Run wine(const QStringList &arguments, int timeoutMs = 120000)
{
    QProcess process;
    process.start(QStringLiteral("wine"), arguments);
    Run result;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    result.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
                        .replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
                        .trimmed();
    return result;
}

Run probe(const QStringList &arguments, int timeoutMs = 30000)
{
    return wine(QStringList{winePath(helperBundle() + QStringLiteral("/window_probe.exe"))} + arguments, timeoutMs);
}

// The values of the uninstall entry, by name; empty when there is none.
QHash<QString, QString> uninstallEntry()
{
    const Run query = wine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey});
    QHash<QString, QString> values;
    if (query.exitCode != 0)
        return values;
    static const QRegularExpression line(QStringLiteral("^\\s+(\\S+)\\s+(REG_\\w+)\\s+(.*)$"),
                                         QRegularExpression::MultilineOption);
    for (const auto &match : line.globalMatch(query.output))
        values.insert(match.captured(1), match.captured(3).trimmed());
    return values;
}

// Relative path -> size of every file below a folder.
QHash<QString, qint64> filesBelow(const QString &folder)
{
    QHash<QString, qint64> files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        files.insert(QDir(folder).relativeFilePath(it.filePath()), it.fileInfo().size());
    }
    return files;
}

} // namespace

class TestWin32Installer : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_catalog;
    QTemporaryDir m_pulseFolder;
    std::unique_ptr<PulseServer> m_pulse;

private Q_SLOTS:
    void initTestCase()
    {
        if (installer().isEmpty() || productBundle().isEmpty() || helperBundle().isEmpty()
            || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("Run through tests/host/win32/run-wine-checks --installer, which makes the installer and "
                  "prepares Wine.");
        QVERIFY(!userFolder().isEmpty());
        if (const auto missing = PulseServer::missingTool())
            QFAIL(qPrintable(*missing));
        if (const QString failed = openCatalogServer(m_catalog); !failed.isEmpty())
            QFAIL(qPrintable(failed));
        const mossgate::test::Tone tone{AudioFormat::Mp3, 30.0, 440.0, 0.5};
        m_catalog->serveBytes("/t1.mp3", mossgate::test::generateTone(tone), mossgate::test::contentType(tone.format));
        // Wine's WASAPI plays into this server (PULSE_SERVER is inherited).
        PulseServer::Options options;
        options.sharedMemory = false;
        m_pulse = std::make_unique<PulseServer>(m_pulseFolder.path(), options);
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));
        const QByteArray manifest = QJsonDocument(
                                        QJsonObject{{QStringLiteral("tracks"),
                                                     QJsonArray{QJsonObject{
                                                         {QStringLiteral("id"), QStringLiteral("t1")},
                                                         {QStringLiteral("title"), QStringLiteral("Song t1")},
                                                         {QStringLiteral("artist"), QStringLiteral("Quorvel")},
                                                         {QStringLiteral("objectKey"), QStringLiteral("t1.mp3")}}}}})
                                        .toJson(QJsonDocument::Compact);
        m_catalog->setRoute("/manifest.json", {TestHttpServer::Response::json(manifest)});
    }

    // Without questions or rights: every file of the bundle, unchanged, in
    // the user's own programs folder.
    void silentInstallPutsTheBundleInTheUsersProgramsFolder()
    {
        QVERIFY(!QFileInfo::exists(installFolder()));
        const Run install = wine({winePath(installer()), QStringLiteral("/S")});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));

        const QHash<QString, qint64> bundle = filesBelow(productBundle());
        QHash<QString, qint64> installed = filesBelow(installFolder());
        QVERIFY(bundle.contains(QStringLiteral("ferrowdale.exe")));
        QVERIFY(installed.remove(QStringLiteral("uninstall.exe")));
        for (auto it = bundle.cbegin(); it != bundle.cend(); ++it)
            QVERIFY2(installed.value(it.key(), -1) == it.value(), qPrintable(it.key()));
        QCOMPARE(installed.size(), bundle.size());
    }

    // The Start-menu shortcut and the entry in Apps and Features.
    void shortcutAndUninstallEntryAreThere()
    {
        QFile shortcut(shortcutFile());
        QVERIFY2(shortcut.open(QIODevice::ReadOnly), qPrintable(shortcutFile()));
        const QByteArray link = shortcut.readAll();
        // The link names its target (as ANSI or UTF-16 text).
        QVERIFY(link.contains("ferrowdale.exe")
                || link.contains(QByteArray(reinterpret_cast<const char *>(u"ferrowdale.exe"), 28)));

        const QHash<QString, QString> entry = uninstallEntry();
        // The version is the one in the installer's name.
        const QString version = QFileInfo(installer()).fileName().section(QLatin1Char('-'), 2, -2);
        QVERIFY(!version.isEmpty());
        const struct {
            const char *name;
            QString expected;
        } values[] = {
            {"DisplayName", product},
            {"DisplayVersion", version},
            {"Publisher", QStringLiteral("Quorvel")},
        };
        for (const auto &value : values)
            QCOMPARE(entry.value(QString::fromLatin1(value.name)), value.expected);

        // The icon, the uninstaller and the folder name files that are there.
        const QString icon = entry.value(QStringLiteral("DisplayIcon")).section(QLatin1Char('"'), 1, 1);
        QVERIFY2(icon.endsWith(QStringLiteral("\\ferrowdale.exe")), qPrintable(entry.value("DisplayIcon")));
        QVERIFY(QFileInfo(unixPath(icon)).isFile());
        const QString uninstaller = entry.value(QStringLiteral("UninstallString")).section(QLatin1Char('"'), 1, 1);
        QVERIFY2(QFileInfo(unixPath(uninstaller)).isFile(), qPrintable(uninstaller));
        QCOMPARE(QDir(unixPath(entry.value(QStringLiteral("InstallLocation")))).canonicalPath(),
                 QDir(installFolder()).canonicalPath());
    }

    // Started from its folder as the shortcut starts it: the window opens,
    // the catalog is fetched, Space plays the track at the sink, and the
    // preferences file is written.
    void installedProgramShowsItsWindow()
    {
        QDir(userFolder() + QStringLiteral("/AppData/Roaming/com.quorvel")).removeRecursively();
        QProcess program;
        program.setWorkingDirectory(installFolder());
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral("wine"), {QStringLiteral("ferrowdale.exe")});
        const Run shown = probe({QStringLiteral("wait"), product, QString::number(startTimeoutMs)},
                                startTimeoutMs + 10000);
        QVERIFY2(shown.exitCode == 0 && shown.output.contains(QStringLiteral("outer=1280 720")),
                 qPrintable(shown.output + QLatin1Char('\n') + QString::fromUtf8(program.readAll())));
        QVERIFY(QTest::qWaitFor([this] { return !m_catalog->requestsFor("/manifest.json").isEmpty(); }, 30000));
        // Drawn: an unpainted view is one flat colour. The picture is kept
        // for a person to look at.
        QTemporaryDir pictures;
        const QString picture = pictures.filePath(QStringLiteral("capture.bmp"));
        int colours = 0;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         probe({QStringLiteral("capture"), product, winePath(picture)});
                         const QImage image(picture);
                         QSet<QRgb> seen;
                         for (int y = 0; y < image.height(); y += 4)
                             for (int x = 0; x < image.width(); x += 4)
                                 seen.insert(image.pixel(x, y));
                         colours = int(seen.size());
                         if (colours > 200 && !qEnvironmentVariableIsEmpty("MOSSGATE_WIN32_SCREENSHOTS")) {
                             QDir().mkpath(qEnvironmentVariable("MOSSGATE_WIN32_SCREENSHOTS"));
                             image.save(qEnvironmentVariable("MOSSGATE_WIN32_SCREENSHOTS")
                                        + QStringLiteral("/installed-first-start.png"));
                         }
                         return colours > 200;
                     },
                     30000),
                 qPrintable(QString::number(colours) + QStringLiteral(" colours")));
        QVERIFY2(QTest::qWaitFor([] { return QFileInfo(preferencesFile()).size() > 0; }, startTimeoutMs),
                 qPrintable(preferencesFile()));

        MonitorRecorder recorder(*m_pulse);
        QVERIFY(recorder.waitUntilRecording());
        QCOMPARE(probe({QStringLiteral("key"), product, QStringLiteral("0x20")}).exitCode, 0);
        const auto onset = recorder.awaitSound(0, std::chrono::seconds(30));
        QVERIFY2(onset, qPrintable(QString::fromUtf8(program.readAll())));
        recorder.waitForSamples(*onset + MonitorRecorder::samples(1.5));
        const double hz = recorder.medianPitch(*onset + MonitorRecorder::samples(0.3), MonitorRecorder::samples(1));
        qInfo("installed program: %.1f Hz at the sink, RMS %.4f", hz,
              recorder.soundRms(*onset + MonitorRecorder::samples(0.3), MonitorRecorder::samples(1)));
        QVERIFY2(std::abs(hz - 440.0) < 440.0 * 0.01, qPrintable(QString::number(hz)));

        QCOMPARE(probe({QStringLiteral("close"), product}).exitCode, 0);
        QVERIFY(QTest::qWaitFor([&] { return program.state() == QProcess::NotRunning; }, startTimeoutMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // As Apps and Features runs it: the program's files, the shortcut and
    // the entry go; the listener's preferences stay as they were.
    void silentUninstallKeepsThePreferences()
    {
        QFile preferences(preferencesFile());
        QVERIFY(preferences.open(QIODevice::ReadOnly));
        const QByteArray before = preferences.readAll();
        preferences.close();

        const QString command = uninstallEntry().value(QStringLiteral("QuietUninstallString"));
        const QString uninstaller = command.section(QLatin1Char('"'), 1, 1);
        QCOMPARE(command.section(QLatin1Char('"'), 2).trimmed(), QStringLiteral("/S"));
        const Run uninstall = wine({uninstaller, QStringLiteral("/S")});
        QVERIFY2(uninstall.exitCode == 0, qPrintable(uninstall.output));
        // The uninstaller runs on from a copy of itself in the temporary
        // folder (so that it can remove its own file): it is done when the
        // folder, the shortcut and the entry are all gone.
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         return !QFileInfo::exists(installFolder()) && !QFileInfo::exists(shortcutFile())
                             && uninstallEntry().isEmpty();
                     },
                     120000),
                 qPrintable(filesBelow(installFolder()).keys().join(QLatin1Char('\n'))));

        QVERIFY(preferences.open(QIODevice::ReadOnly));
        QCOMPARE(preferences.readAll(), before);
    }

    void cleanupTestCase() { m_pulse.reset(); }
};

QTEST_GUILESS_MAIN(TestWin32Installer)
#include "tst_win32_installer.moc"
