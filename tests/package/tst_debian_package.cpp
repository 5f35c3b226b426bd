// The Debian package as a listener's machine meets it: its control fields,
// its files against the bundle the build staged, and (as root) a real
// installation that starts the installed program against a test catalog
// server and is removed again, leaving nothing behind.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "audio_fixtures.h"
#include "test_http_server.h"

namespace {

using mossgate::test::TestHttpServer;

const QString packageName = QStringLiteral("mossgate-radio");
const QString installDir = QStringLiteral("/opt/mossgate-radio");
const QString launcher = QStringLiteral("/usr/bin/mossgate-radio");
const QString userAgent = QStringLiteral("MossgateRadio/1.2 Cloudflare music client");
const QString windowTitle = QStringLiteral("Mossgate Radio");
// A package left installed by an earlier run of this test that was killed.
const QString leftoverMarker = QStringLiteral("/var/tmp/mossgate-radio-package-test.installed");

// The package and the bundle it was made from: this build's, unless the
// environment names others (scripts/release checks the release package so).
QString packagePath()
{
    return qEnvironmentVariable("MOSSGATE_TEST_PACKAGE", QStringLiteral(MOSSGATE_TEST_PACKAGE));
}

QString bundlePath()
{
    return qEnvironmentVariable("MOSSGATE_TEST_BUNDLE_DIR", QStringLiteral(MOSSGATE_TEST_BUNDLE_DIR));
}

struct Result {
    int exitCode = -1;
    QString output; // standard output
    QString errors; // standard error
};

Result run(const QString &program, const QStringList &arguments, int timeoutMs = 120000,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted()) {
        result.errors = program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        result.errors = program + QStringLiteral(": did not finish in time\n");
    }
    result.output = QString::fromUtf8(process.readAllStandardOutput());
    result.errors += QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

// Every file and symbolic link below `root`, as paths relative to it.
QStringList treeOf(const QString &root)
{
    QStringList paths;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << QDir(root).relativeFilePath(it.next());
    paths.sort();
    return paths;
}

// The names of the packages in a Depends field, alternatives included,
// without their version constraints.
QStringList dependencyNames(const QString &depends)
{
    QStringList names;
    for (const QString &alternatives : depends.split(QLatin1Char(','), Qt::SkipEmptyParts))
        for (QString name : alternatives.split(QLatin1Char('|'), Qt::SkipEmptyParts))
            names << name.remove(QRegularExpression(QStringLiteral("\\(.*\\)"))).trimmed();
    return names;
}

std::optional<QString> packageOwning(const QString &path)
{
    const Result owner = run(QStringLiteral("dpkg-query"), {QStringLiteral("-S"), path});
    if (owner.exitCode != 0)
        return std::nullopt;
    return owner.output.section(QLatin1Char(':'), 0, 0).trimmed();
}

bool isInstalled()
{
    const Result status = run(QStringLiteral("dpkg-query"),
                              {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), packageName});
    return status.exitCode == 0 && status.output.contains(QStringLiteral("install ok installed"));
}

// Runs dpkg while holding the package system's front-end lock, which apt and
// other front ends take too: waits for whoever holds it (another engineer's
// apt-get, another run of this test) instead of failing.
Result runDpkg(const QStringList &arguments)
{
    const int lock = ::open("/var/lib/dpkg/lock-frontend", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (lock < 0)
        return {-1, {}, QStringLiteral("cannot open the dpkg front-end lock")};
    struct flock whole {
    };
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(lock, F_SETLKW, &whole) != 0) {
        ::close(lock);
        return {-1, {}, QStringLiteral("cannot take the dpkg front-end lock")};
    }
    // A dpkg run without a front end (one left running by a killed test,
    // still in its triggers) holds only the database lock: wait until it is
    // free too. dpkg takes it itself, so it is released at once.
    const int database = ::open("/var/lib/dpkg/lock", O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    if (database >= 0) {
        struct flock held = whole;
        ::fcntl(database, F_SETLKW, &held);
        held.l_type = F_UNLCK;
        ::fcntl(database, F_SETLK, &held);
        ::close(database);
    }
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DPKG_FRONTEND_LOCKED"), QStringLiteral("1"));
    const Result result = run(QStringLiteral("dpkg"), arguments, 300000, environment);
    ::close(lock);
    return result;
}

// One installation test at a time on this machine (another worktree's test
// run may be at it): held until the test ends, released by the system even
// when the test is killed.
class MachineLock
{
public:
    MachineLock() : m_fd(::open("/run/lock/mossgate-radio-package-test.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~MachineLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

// Removes the package if this test installed it, whatever happened before.
struct Uninstaller {
    bool armed = false;
    ~Uninstaller()
    {
        if (!armed)
            return;
        if (isInstalled())
            runDpkg({QStringLiteral("--purge"), packageName});
        // Still installed (dpkg failed): the marker stays, so that the next
        // run knows the package for its own and removes it.
        if (!isInstalled())
            QFile::remove(leftoverMarker);
    }
};

// An X server of its own on a free display, for as long as it lives.
class XServer
{
public:
    bool start()
    {
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                         QStringLiteral("0"), QStringLiteral("1440x900x24"), QStringLiteral("-nolisten"),
                         QStringLiteral("tcp")});
        if (!m_process.waitForStarted())
            return false;
        // The display number, written once the server accepts clients.
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                return false;
        m_display = QStringLiteral(":") + QString::fromLatin1(m_process.readLine().trimmed());
        return m_display.size() > 1;
    }
    QString display() const { return m_display; }
    ~XServer()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QString m_display;
};

} // namespace

class TestDebianPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY2(QFileInfo::exists(packagePath()), qPrintable(packagePath() + " is missing")); }

    // The fields a package manager and a listener see.
    void controlFields()
    {
        const Result fields = run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), packagePath()});
        QCOMPARE(fields.exitCode, 0);
        QHash<QString, QString> field;
        QString last;
        for (const QString &line : fields.output.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char(' ')) && !last.isEmpty())
                field[last] += QLatin1Char('\n') + line;
            else if (const qsizetype colon = line.indexOf(QLatin1Char(':')); colon > 0)
                field[last = line.left(colon)] = line.mid(colon + 1).trimmed();
        }
        QCOMPARE(field.value("Package"), packageName);
        QCOMPARE(field.value("Version"), QStringLiteral(MOSSGATE_VERSION_TEXT));
        const Result architecture = run(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")});
        QCOMPARE(field.value("Architecture"), architecture.output.trimmed());
        QVERIFY(field.value("Description").contains(QLatin1Char('\n'))); // a summary and a long text

        const QStringList depends = dependencyNames(field.value("Depends"));
        // From the libraries the bundle links (dpkg-shlibdeps), and what the
        // player loads at run time: QML modules, the SVG image plug-in, fonts.
        // The audio backend decodes with FFmpeg (the system's, or the
        // bundle's own, which then needs no FFmpeg package) and plays
        // through PulseAudio.
        const QStringList systemFfmpeg = {"libavformat59", "libavcodec59", "libswresample4"};
#ifdef MOSSGATE_TEST_BUNDLED_FFMPEG
        for (const QString &name : systemFfmpeg)
            QVERIFY2(!depends.contains(name), qPrintable(name + " is in Depends with a bundled FFmpeg"));
        const QStringList bundled = treeOf(bundlePath())
                                        .filter(QRegularExpression(QStringLiteral("^lib\\w+_mossgate\\.so\\.\\d+$")));
        QCOMPARE(bundled.size(), 4);
#else
        for (const QString &name : systemFfmpeg)
            QVERIFY2(depends.contains(name), qPrintable(name + " is not in Depends: " + field.value("Depends")));
#endif
        const QStringList needed = {
            "libc6",
            "libqt6core6",
            "libqt6gui6",
            "libqt6quick6",
            "libqt6network6",
            "libpulse0",
            "qml6-module-qtquick",
            "qml6-module-qtquick-templates",
            "qml6-module-qtqml",
            "libqt6svg6",
            "fonts-inter",
            "fonts-material-design-icons-iconfont",
            "ca-certificates",
        };
        for (const QString &name : needed)
            QVERIFY2(depends.contains(name), qPrintable(name + " is not in Depends: " + field.value("Depends")));
        for (const QString &name : depends) {
            QVERIFY2(!name.contains(QStringLiteral("mossgate")), qPrintable("Depends names " + name));
            QVERIFY2(!name.contains(QStringLiteral("gstreamer")), qPrintable("Depends names " + name));
        }
    }

    // The files: the bundle under /opt/mossgate-radio with run paths that
    // stay inside it, the launcher, and the desktop integration in the
    // places the desktop looks.
    void files()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const Result unpack = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), packagePath(), root.path()});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.errors));
        const QString bundle = bundlePath();
        const QString opt = root.filePath(installDir.mid(1));

        QStringList bundleFiles = treeOf(bundle);
        bundleFiles.removeIf([](const QString &path) { return path.startsWith(QStringLiteral("share/")); });
        QCOMPARE(treeOf(opt), bundleFiles);
        QCOMPARE(treeOf(root.filePath("usr/share/applications")), treeOf(bundle + "/share/applications"));
        QCOMPARE(treeOf(root.filePath("usr/share/metainfo")), treeOf(bundle + "/share/metainfo"));
        QCOMPARE(treeOf(root.filePath("usr/share/icons")), treeOf(bundle + "/share/icons"));

        QFile metainfo(root.filePath("usr/share/metainfo/com.quorvel.MossgateRadio.metainfo.xml"));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        QVERIFY(metainfo.readAll().contains("<release version=\"" MOSSGATE_VERSION_TEXT "\""));

        // The launcher starts the installed executable.
        const QFileInfo start(root.filePath(launcher.mid(1)));
        QVERIFY(start.isExecutable());
        QFile script(start.filePath());
        QVERIFY(script.open(QIODevice::ReadOnly));
        QVERIFY(script.readAll().contains("exec " + (installDir + "/ferrowdale").toUtf8() + " \"$@\""));

        // Programs and libraries find each other through $ORIGIN only, never
        // through a folder of the build machine; nothing is left unstripped.
        QDirIterator it(opt, QDir::Files, QDirIterator::Subdirectories);
        int elfFiles = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            if (it.fileInfo().isSymLink() || !file.open(QIODevice::ReadOnly)
                || file.read(4)
                    != "\x7f"
                       "ELF")
                continue;
            ++elfFiles;
            const Result dynamic = run(QStringLiteral("readelf"), {QStringLiteral("-d"), QStringLiteral("-S"), path});
            QCOMPARE(dynamic.exitCode, 0);
            const QRegularExpression runPath(QStringLiteral("\\((?:RUNPATH|RPATH)\\).*\\[(.*)\\]"));
            for (const auto &match : runPath.globalMatch(dynamic.output))
                for (const QString &entry : match.captured(1).split(QLatin1Char(':')))
                    QVERIFY2(entry.startsWith(QStringLiteral("$ORIGIN")), qPrintable(path + ": run path " + entry));
            QVERIFY2(!dynamic.output.contains(QStringLiteral(".debug_info")), qPrintable(path + " is not stripped"));
        }
        QVERIFY(elfFiles >= 2); // the executable and data/app.so at least

        // The fonts are Debian's, linked from the packages the package
        // depends on.
        const Result depends = run(QStringLiteral("dpkg-deb"),
                                   {QStringLiteral("--field"), packagePath(), QStringLiteral("Depends")});
        const QStringList dependencies = dependencyNames(depends.output);
        QDirIterator fonts(opt, {QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files | QDir::System,
                           QDirIterator::Subdirectories);
        int fontCount = 0;
        while (fonts.hasNext()) {
            fonts.next();
            ++fontCount;
            const QString target = fonts.fileInfo().symLinkTarget();
            QVERIFY2(fonts.fileInfo().isSymLink() && QFileInfo(target).isFile(), qPrintable(fonts.filePath()));
            const auto owner = packageOwning(target);
            QVERIFY2(owner && dependencies.contains(*owner), qPrintable(target + " is not from a dependency"));
        }
        QVERIFY(fontCount > 0);
    }

    // dpkg -i into this machine, nothing for apt to fix, the installed
    // program fetches the catalog and shows its window, dpkg -r leaves
    // nothing behind.
    void installRunAndRemove()
    {
        if (::geteuid() != 0)
            QSKIP("installing the package needs root");
        const QUrl catalog(QStringLiteral(MOSSGATE_CATALOG_BASE_ADDRESS));
        if (catalog.scheme() != QStringLiteral("http") || catalog.host() != QStringLiteral("127.0.0.1"))
            QSKIP("this build's catalog address is not a local test address");
        MachineLock lock;
        QVERIFY2(lock.held(), "cannot take /run/lock/mossgate-radio-package-test.lock");
        // Installed without this test's marker: someone's own installation.
        // With the marker: left by a run that was killed before it could
        // remove it (no other run holds the lock); this run takes it over.
        if (isInstalled() && !QFileInfo::exists(leftoverMarker))
            QSKIP("mossgate-radio is installed on this machine; the test leaves it alone");

        // The catalog: a station ident and a song, served on the build's
        // catalog port. The playback engine loads the first track at once, so
        // a request for its audio shows that the catalog was taken in.
        TestHttpServer server(TestHttpServer::Tls::Off, nullptr, quint16(catalog.port()));
        mossgate::test::Tone tone;
        tone.seconds = 2.0;
        const QByteArray wav = mossgate::test::generateTone(tone);
        const QString base = catalog.path();
        const auto track = [](const char *id, const char *title, QJsonValue artist, const char *objectKey) {
            return QJsonObject{{"id", id}, {"title", title}, {"artist", artist}, {"objectKey", objectKey}};
        };
        const QJsonObject manifest{
            {"tracks",
             QJsonArray{track("song-1", "Lanterns Over Embersill", "Pellick Garage", "songs/lanterns.wav"),
                        track("ident-1", "Mossgate Radio", QJsonValue::Null, "idents/station.wav")}}};
        server.setRoute((base + "/manifest.json").toUtf8(),
                        {TestHttpServer::Response::json(QJsonDocument(manifest).toJson())});
        server.serveBytes((base + "/songs/lanterns.wav").toUtf8(), wav, "audio/wav");
        server.serveBytes((base + "/idents/station.wav").toUtf8(), wav, "audio/wav");

        Uninstaller uninstaller;
        {
            QFile marker(leftoverMarker);
            QVERIFY(marker.open(QIODevice::WriteOnly));
        }
        uninstaller.armed = true;

        const Result install = runDpkg({QStringLiteral("-i"), packagePath()});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output + install.errors));
        QVERIFY(isInstalled());

        // Every dependency is there: apt has nothing to install, remove or
        // configure.
        const Result fix = run(QStringLiteral("apt-get"),
                               {QStringLiteral("--simulate"), QStringLiteral("install"),
                                QStringLiteral("--fix-broken")});
        QVERIFY2(fix.exitCode == 0, qPrintable(fix.output + fix.errors));
        const QRegularExpression action(QStringLiteral("^(Inst|Remv|Conf|Purg) "), QRegularExpression::MultilineOption);
        QVERIFY2(!action.match(fix.output).hasMatch(), qPrintable(fix.output));

        // Started the way a desktop menu starts it, as a listener with a
        // fresh home, on an X server of its own.
        XServer x;
        QVERIFY2(x.start(), "Xvfb did not start");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/local/bin:/usr/bin:/bin");
        environment.insert("HOME", home.path());
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        environment.insert("DISPLAY", x.display());
        environment.insert("LANG", "C.UTF-8");
        // No session bus (the player then stays out of the media controls),
        // and none started on the fly for the X display.
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.filePath("no-session-bus"));
        QProcess player;
        player.setProcessEnvironment(environment);
        player.setProcessChannelMode(QProcess::MergedChannels);
        player.start(launcher, {});
        QVERIFY2(player.waitForStarted(), qPrintable(player.errorString()));

        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor((base + "/manifest.json").toUtf8()).isEmpty()
                                     || player.state() == QProcess::NotRunning,
                                 120000);
        const auto manifestRequests = server.requestsFor((base + "/manifest.json").toUtf8());
        QVERIFY2(!manifestRequests.isEmpty(), player.readAll().constData());
        QCOMPARE(QString::fromUtf8(manifestRequests.first().header("user-agent")), userAgent);
        QTRY_VERIFY_WITH_TIMEOUT(!server.requestsFor((base + "/idents/station.wav").toUtf8()).isEmpty()
                                     || player.state() == QProcess::NotRunning,
                                 120000);
        QVERIFY2(player.state() == QProcess::Running, player.readAll().constData());
        QVERIFY2(!server.requestsFor((base + "/idents/station.wav").toUtf8()).isEmpty(), "no stream was opened");

        // The window, by its title, and what it shows.
        QProcess search;
        search.setProcessEnvironment(environment);
        search.start(QStringLiteral("xdotool"),
                     {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                      QStringLiteral("--name"), QStringLiteral("^") + windowTitle + QStringLiteral("$")});
        QTRY_VERIFY_WITH_TIMEOUT(search.state() == QProcess::NotRunning, 60000);
        const QString window = QString::fromLatin1(search.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(!window.isEmpty(), "no visible window titled Mossgate Radio");
        const Result name = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}, 30000,
                                environment);
        QCOMPARE(name.output.trimmed(), windowTitle);
        // The desktop entry's StartupWMClass names the window's class.
        const Result windowClass = run(QStringLiteral("xprop"),
                                       {QStringLiteral("-id"), window, QStringLiteral("WM_CLASS")}, 30000, environment);
        QVERIFY2(windowClass.output.contains(QStringLiteral("\"ferrowdale\"")), qPrintable(windowClass.output));

        // The catalog's tracks on screen (for a person to look at).
        QDir().mkpath(QStringLiteral(MOSSGATE_TEST_SCREENSHOT_DIR));
        const QString screenshot = QStringLiteral(MOSSGATE_TEST_SCREENSHOT_DIR "/installed-window.png");
        const Result shot = run(QStringLiteral("import"), {QStringLiteral("-window"), window, screenshot}, 60000,
                                environment);
        QVERIFY2(shot.exitCode == 0, qPrintable(shot.errors));
        qInfo("screenshot of the installed program: %s", qPrintable(screenshot));

        player.terminate();
        QVERIFY(player.waitForFinished(30000));

        // Removed: no file of the package is left, and nothing under the
        // installation folder, not even the folder.
        const Result remove = runDpkg({QStringLiteral("-r"), packageName});
        QVERIFY2(remove.exitCode == 0, qPrintable(remove.output + remove.errors));
        QVERIFY(!isInstalled());
        QVERIFY2(!QFileInfo::exists(installDir), qPrintable(treeOf(installDir).join(' ')));
        for (const QString &path :
             {launcher, QStringLiteral("/usr/share/applications/com.quorvel.MossgateRadio.desktop"),
              QStringLiteral("/usr/share/metainfo/com.quorvel.MossgateRadio.metainfo.xml"),
              QStringLiteral("/usr/share/doc/mossgate-radio")})
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path + " is left"));
    }
};

QTEST_GUILESS_MAIN(TestDebianPackage)
#include "tst_debian_package.moc"
