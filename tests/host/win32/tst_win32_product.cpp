// The whole product under Wine: the mingw-w64 bundle of the windows-mingw
// preset (real host, engine, application, audio backend with FFmpeg and its
// WASAPI output, URL launcher), started the way a listener starts it, against
// a catalog of tones served by this test. The window is watched and driven
// from outside by window_probe.exe (cross/window_probe.cpp); the sound is
// heard where Wine's WASAPI delivers it: a PulseAudio of the test's own with
// a null sink, whose monitor is recorded. Run by run-wine-checks --product,
// which builds both and prepares a fresh Wine prefix and an X server; the
// paths come from the environment.
#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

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

const QString windowTitle = QStringLiteral("Mossgate Radio");

// The test catalog's tracks: tones of their own pitch at different levels,
// in formats that carry their encoder delay (the join of t2 and t3 is
// gapless), with the loudness a catalog declares for levelling.
struct ToneTrack {
    const char *id;
    mossgate::test::Tone tone;
    QByteArray bytes;
    mossgate::test::LoudnessFigures loudness;
};

std::vector<ToneTrack> &toneTracks()
{
    static std::vector<ToneTrack> tracks{
        {"t1", {AudioFormat::Mp3, 40.0, 440.0, 0.5}, {}, {}},
        {"t2", {AudioFormat::M4a, 6.0, 660.0, 0.125}, {}, {}},
        {"t3", {AudioFormat::Flac, 40.0, 880.0, 0.25}, {}, {}},
    };
    return tracks;
}

QString objectKey(const QString &id)
{
    for (const ToneTrack &track : toneTracks()) {
        if (id == QLatin1String(track.id))
            return id + QLatin1Char('.') + mossgate::test::fileExtension(track.tone.format);
    }
    return id + QStringLiteral(".mp3");
}

QByteArray manifest(const QStringList &ids)
{
    QJsonArray tracks;
    for (const QString &id : ids) {
        QJsonObject entry{{QStringLiteral("id"), id},
                          {QStringLiteral("title"), QStringLiteral("Song ") + id},
                          {QStringLiteral("artist"), QStringLiteral("Quorvel")},
                          {QStringLiteral("objectKey"), objectKey(id)}};
        for (const ToneTrack &track : toneTracks()) {
            if (id == QLatin1String(track.id)) {
                entry.insert(QStringLiteral("loudnessLufs"), track.loudness.integratedLufs);
                entry.insert(QStringLiteral("truePeakDbtp"), track.loudness.truePeakDbtp);
            }
        }
        tracks.append(entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("tracks"), tracks}}).toJson(QJsonDocument::Compact);
}

// Wine's PulseAudio driver drops a few milliseconds of sound now and then
// when the machine is busy (native clients to the same sink do not): the
// longest silence a gapless join may show under Wine.
constexpr double wineGapBudgetMs = 120;

double toMs(qsizetype samples)
{
    return MonitorRecorder::seconds(samples) * 1000;
}

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// The roaming application-data folder of the prefix's user, on the Unix side.
QString roamingFolder()
{
    QDir users(qEnvironmentVariable("WINEPREFIX") + QStringLiteral("/drive_c/users"));
    for (const QString &user : users.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString roaming = users.filePath(user + QStringLiteral("/AppData/Roaming"));
        if (user != QStringLiteral("Public") && QFileInfo(roaming).isDir())
            return roaming;
    }
    return {};
}

QString preferencesFile()
{
    return roamingFolder() + QStringLiteral("/com.quorvel/Mossgate Radio/preferences.json");
}

QJsonObject readPreferences()
{
    QFile file(preferencesFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A copy of the bundle made of links, without the files `omitted` names and
// with the bytes `replaced` gives for others (relative paths, '/' separated).
std::unique_ptr<QTemporaryDir> bundleWith(const QStringList &omitted, const QHash<QString, QByteArray> &replaced = {})
{
    auto dir = std::make_unique<QTemporaryDir>();
    QDirIterator it(productBundle(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = QDir(productBundle()).relativeFilePath(source);
        if (omitted.contains(relative))
            continue;
        const QString target = dir->filePath(relative);
        QDir().mkpath(QFileInfo(target).path());
        if (replaced.contains(relative)) {
            QFile file(target);
            if (file.open(QIODevice::WriteOnly))
                file.write(replaced.value(relative));
        } else {
            QFile::link(source, target);
        }
    }
    return dir;
}

// One run of ferrowdale.exe under Wine.
class Product
{
public:
    explicit Product(const QString &bundle = productBundle())
    {
        m_process.setWorkingDirectory(QDir::tempPath()); // never the bundle
        // Qt's own messages to standard error too (a GUI program's go to the
        // debugger otherwise), for a failure's message.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_standardError += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral("wine"), {winePath(bundle + QStringLiteral("/ferrowdale.exe"))});
    }
    ~Product()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The exit code, or -1 when the program did not end in time.
    int waitForExit(int timeoutMs = startTimeoutMs)
    {
        if (!QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
            return -1;
        m_standardError += m_process.readAllStandardError();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }
    // Standard error with the C runtime's CRLF line ends made plain.
    QString standardError() const { return QString::fromUtf8(QByteArray(m_standardError).replace("\r\n", "\n")); }
    bool waitForError(const QRegularExpression &pattern, qsizetype from = 0, int timeoutMs = 20000)
    {
        return QTest::qWaitFor([&] { return pattern.match(standardError().mid(from)).hasMatch(); }, timeoutMs);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    QByteArray m_standardError;
};

struct ProbeResult {
    int exitCode = -1;
    QString output;
};

// Runs window_probe.exe while the test's event loop (and so its catalog
// server) keeps running.
ProbeResult probe(const QStringList &arguments, int timeoutMs = 30000)
{
    QProcess process;
    process.start(QStringLiteral("wine"),
                  QStringList{winePath(helperBundle() + QStringLiteral("/window_probe.exe"))} + arguments);
    ProbeResult result;
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.output = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    return result;
}

// "outer=W H client=W H child=X Y W H" of the shown window.
struct WindowLayout {
    QSize outer;
    QSize client;
    QRect child;
};

std::optional<WindowLayout> layout(const ProbeResult &result)
{
    const auto match = QRegularExpression(QStringLiteral("outer=(\\d+) (\\d+) client=(\\d+) (\\d+) "
                                                         "child=(-?\\d+) (-?\\d+) (\\d+) (\\d+)"))
                           .match(result.output);
    if (result.exitCode != 0 || !match.hasMatch())
        return std::nullopt;
    const auto number = [&](int i) { return match.captured(i).toInt(); };
    return WindowLayout{QSize(number(1), number(2)), QSize(number(3), number(4)),
                        QRect(number(5), number(6), number(7), number(8))};
}

QImage capture(const QString &name)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.bmp"));
    const ProbeResult result = probe({QStringLiteral("capture"), windowTitle, winePath(path)});
    QImage image(path);
    // Kept for a person to look at.
    const QString keep = qEnvironmentVariable("MOSSGATE_WIN32_SCREENSHOTS");
    if (!image.isNull() && !keep.isEmpty()) {
        QDir().mkpath(keep);
        image.save(keep + QLatin1Char('/') + name + QStringLiteral(".png"));
    }
    return image;
}

int distance(QRgb a, QRgb b)
{
    return qAbs(qRed(a) - qRed(b)) + qAbs(qGreen(a) - qGreen(b)) + qAbs(qBlue(a) - qBlue(b));
}

// What a person sees in a picture of the home page: many colours, mostly
// the page's dark surfaces (ink 0C1110, panels 151D1B and 1D2825, and the
// dark night backdrop), with the accent green of the logo and labels.
struct PageLook {
    int colours = 0;
    double darkShare = 0; // share of pixels darker than a third of white
    int accentPixels = 0; // pixels close to the accent C5E85A
};

PageLook look(const QImage &image, const QRect &area)
{
    PageLook result;
    QSet<QRgb> colours;
    qint64 dark = 0;
    qint64 all = 0;
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QRgb pixel = image.pixel(x, y) & 0xFFFFFF;
            colours.insert(pixel);
            ++all;
            if (qGray(pixel) < 85)
                ++dark;
            if (distance(pixel, 0xC5E85A) < 60)
                ++result.accentPixels;
        }
    }
    result.colours = int(colours.size());
    result.darkShare = all ? double(dark) / double(all) : 0;
    return result;
}

QString describe(const PageLook &look)
{
    return QStringLiteral("%1 colours, %2 % dark, %3 accent pixels")
        .arg(look.colours)
        .arg(look.darkShare * 100, 0, 'f', 1)
        .arg(look.accentPixels);
}

} // namespace

class TestWin32Product : public QObject
{
    Q_OBJECT

    std::unique_ptr<TestHttpServer> m_catalog;
    std::unique_ptr<QTemporaryDir> m_pulseFolder;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<MonitorRecorder> m_recorder;
    std::unique_ptr<Product> m_session; // the listener's session the first checks share
    WindowLayout m_shown;
    // Sound heard at the sink: where the first track began, and its level.
    qsizetype m_firstOnset = 0;
    double m_firstLevel = 0;

    // The audio requests the server has seen, for a failure's message.
    QString requestLog() const
    {
        QString log;
        for (const auto &request : m_catalog->requests()) {
            if (!request.path.startsWith("/manifest"))
                log += QStringLiteral("%1 ms %2 %3\n")
                           .arg(request.receivedAtMs)
                           .arg(QString::fromUtf8(request.path), QString::fromUtf8(request.header("range")));
        }
        return log;
    }

    // Sends a key to the window; the sink's sample by the time it was sent
    // (the probe has posted it and ended). `started`, when given, is the
    // sample when the probe was started: the key went in between.
    qsizetype pressKey(const QString &virtualKey, qsizetype *started = nullptr)
    {
        if (started)
            *started = m_recorder->caughtUp();
        if (probe({QStringLiteral("key"), windowTitle, virtualKey}).exitCode != 0)
            return -1;
        return m_recorder->caughtUp();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (productBundle().isEmpty() || helperBundle().isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("Run through tests/host/win32/run-wine-checks --product, which builds the Windows bundle and "
                  "prepares Wine.");
        if (const auto missing = PulseServer::missingTool())
            QFAIL(qPrintable(*missing));
        if (const QString failed = openCatalogServer(m_catalog); !failed.isEmpty())
            QFAIL(qPrintable(failed));
        for (ToneTrack &track : toneTracks()) {
            track.bytes = mossgate::test::generateTone(track.tone);
            track.loudness = mossgate::test::measureLoudness(track.bytes, track.tone.format);
            m_catalog->serveBytes('/' + objectKey(QLatin1String(track.id)).toUtf8(), track.bytes,
                                  mossgate::test::contentType(track.tone.format));
        }
        m_catalog->setRoute("/manifest.json", {TestHttpServer::Response::json(manifest({"t1", "t2", "t3"}))});

        // Wine's WASAPI plays into this server (PULSE_SERVER, inherited by
        // every program the test starts).
        m_pulseFolder = std::make_unique<QTemporaryDir>();
        PulseServer::Options options;
        options.sharedMemory = false;
        m_pulse = std::make_unique<PulseServer>(m_pulseFolder->path(), options);
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));
        m_recorder = std::make_unique<MonitorRecorder>(*m_pulse);
        QVERIFY(m_recorder->waitUntilRecording());
    }

    // The engine finds the application's two entry points by name: they
    // are exported with the one export macro, as every Windows compiler
    // needs, and nothing of the application's own code is exported besides.
    void applicationLibraryExportsItsEntryPoints()
    {
        QProcess objdump;
        objdump.start(QStringLiteral("x86_64-w64-mingw32-objdump"),
                      {QStringLiteral("-p"), productBundle() + QStringLiteral("/data/app.so")});
        QVERIFY(objdump.waitForFinished(60000));
        const QString table = QString::fromUtf8(objdump.readAllStandardOutput())
                                  .section(QStringLiteral("[Ordinal/Name Pointer] Table"), 1)
                                  .section(QStringLiteral("\n\n"), 0, 0);
        QStringList exported;
        for (const auto &match : QRegularExpression(QStringLiteral("\\]\\s+(\\S+)")).globalMatch(table))
            exported << match.captured(1);
        QVERIFY2(exported.contains(QStringLiteral("mossgate_app_register_services")), qPrintable(table));
        QVERIFY2(exported.contains(QStringLiteral("mossgate_app_main")), qPrintable(table));
        // Besides them only what Qt's generated registration of the screens'
        // QML module marks for export.
        QVERIFY2(exported.size() <= 3, qPrintable(table));
    }

    // The window opens at 1280 x 720 (96 dpi) with the home page drawn in
    // it, the catalog fetched from the server.
    void opensTheHomeScreenWithTheCatalog()
    {
        m_session = std::make_unique<Product>();
        const auto shown = layout(
            probe({QStringLiteral("wait"), windowTitle, QString::number(startTimeoutMs)}, startTimeoutMs + 10000));
        QVERIFY2(shown, qPrintable(m_session->standardError()));
        m_shown = *shown;
        // 1280 x 720 with the frame; the view covers the client area.
        QCOMPARE(m_shown.outer, QSize(1280, 720));
        QVERIFY(m_shown.client.width() > 1200 && m_shown.client.height() > 620);
        QCOMPARE(m_shown.child, QRect(QPoint(0, 0), m_shown.client));

        QVERIFY(QTest::qWaitFor([this] { return !m_catalog->requestsFor("/manifest.json").isEmpty(); }, 30000));
        QCOMPARE(m_catalog->requestsFor("/manifest.json").first().header("user-agent"),
                 QByteArray("MossgateRadio/1.2 Cloudflare music client"));
        // The radio waits for the listener: nothing is heard before Space.
        QVERIFY2(!m_recorder->firstSound(0), "sound before the listener asked for it");

        // The page is drawn: many colours, mostly dark, with the accent. An
        // unpainted view is one flat colour.
        PageLook page;
        QImage image;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         image = capture(QStringLiteral("windows-home-1280x720"));
                         if (image.isNull())
                             return false;
                         page = look(image, image.rect());
                         return page.colours > 200 && page.accentPixels > 20;
                     },
                     30000),
                 qPrintable(describe(page) + QLatin1Char('\n') + m_session->standardError()));
        QCOMPARE(image.size(), m_shown.client);
        QVERIFY2(page.darkShare > 0.6, qPrintable(describe(page)));
    }

    // Space starts the radio: the first track's tone at its pitch.
    void spacePlaysTheFirstTrack()
    {
        QVERIFY(m_session && m_session->running());
        const qsizetype pressed = pressKey(QStringLiteral("0x20"));
        QVERIFY(pressed >= 0);
        const auto onset = m_recorder->awaitSound(pressed, std::chrono::seconds(30));
        QVERIFY2(onset, qPrintable(m_session->standardError()));
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(2.5));
        const double hz = m_recorder->medianPitch(*onset + MonitorRecorder::samples(0.5), MonitorRecorder::samples(2));
        m_firstLevel = m_recorder->soundRms(*onset + MonitorRecorder::samples(0.5), MonitorRecorder::samples(2));
        qInfo("first track: heard %.0f ms after the key, %.1f Hz, RMS %.4f", toMs(*onset - pressed), hz, m_firstLevel);
        QVERIFY2(std::abs(hz - 440.0) < 440.0 * 0.01, qPrintable(QString::number(hz)));
        m_firstOnset = *onset;
    }

    // Space again: silence; and again: the sound is back within 300 ms.
    void spacePausesAndResumes()
    {
        QVERIFY(m_session && m_session->running() && m_firstOnset > 0);
        const qsizetype paused = pressKey(QStringLiteral("0x20"));
        QVERIFY(paused >= 0);
        m_recorder->waitForSamples(paused + MonitorRecorder::samples(2.5));
        const auto lastSound = m_recorder->lastSound(paused, paused + MonitorRecorder::samples(2.5));
        QVERIFY2(!lastSound || *lastSound < paused + MonitorRecorder::samples(1.0),
                 qPrintable(QStringLiteral("sound %1 ms after the pause").arg(toMs(*lastSound - paused))));

        qsizetype probeStarted = 0;
        const qsizetype resumed = pressKey(QStringLiteral("0x20"), &probeStarted);
        QVERIFY(resumed >= 0);
        const auto onset = m_recorder->awaitSound(probeStarted);
        QVERIFY(onset);
        qInfo("resumed: sound %.0f ms after the probe ended (%.0f ms after it started; the key went in between)",
              toMs(*onset - resumed), toMs(*onset - probeStarted));
        QVERIFY2(*onset - resumed <= MonitorRecorder::samples(0.3),
                 qPrintable(QStringLiteral("%1 ms").arg(toMs(*onset - resumed))));
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(1.2));
        const double hz = m_recorder->medianPitch(*onset + MonitorRecorder::samples(0.2), MonitorRecorder::samples(1));
        QVERIFY2(std::abs(hz - 440.0) < 440.0 * 0.01, qPrintable(QString::number(hz)));
    }

    // Right Arrow moves to the next track (its own pitch), levelled to the
    // first one's loudness although it is 12 dB quieter in its file; at its
    // end the third follows without a gap, levelled too.
    void rightArrowMovesOnAndTheTracksJoin()
    {
        QVERIFY(m_session && m_session->running() && m_firstLevel > 0);
        const qsizetype pressed = pressKey(QStringLiteral("0x27"));
        QVERIFY(pressed >= 0);
        m_recorder->waitForSamples(pressed + MonitorRecorder::samples(4));
        const auto second = m_recorder->toneStart(pressed - MonitorRecorder::samples(0.5), 660.0);
        QVERIFY2(second,
                 qPrintable(QStringLiteral("the next track's tone was not heard; %1 Hz 2 s after the key\n%2")
                                .arg(m_recorder->medianPitch(pressed + MonitorRecorder::samples(2),
                                                             MonitorRecorder::samples(1)))
                                .arg(m_session->standardError() + requestLog())));
        QVERIFY2(*second - pressed < MonitorRecorder::samples(3),
                 qPrintable(QStringLiteral("%1 ms after the key").arg(toMs(*second - pressed))));
        const double secondHz = m_recorder->medianPitch(*second + MonitorRecorder::samples(0.3),
                                                        MonitorRecorder::samples(2));
        const double secondLevel = m_recorder->soundRms(*second + MonitorRecorder::samples(0.3),
                                                        MonitorRecorder::samples(2));

        // t2 lasts 6 s; t3 begins where it ends.
        m_recorder->waitForSamples(*second + MonitorRecorder::samples(9));
        const auto third = m_recorder->toneStart(*second + MonitorRecorder::samples(4), 880.0);
        QVERIFY2(third, "the third track's tone was not heard after the second");
        const qsizetype joinFrom = *third - MonitorRecorder::samples(1);
        const qsizetype gap = m_recorder->longestSilence(joinFrom, MonitorRecorder::samples(2));
        const double thirdLevel = m_recorder->soundRms(*third + MonitorRecorder::samples(0.3),
                                                       MonitorRecorder::samples(2));
        qInfo("next track: %.0f ms after the key, %.1f Hz; join of t2 and t3 at %.3f s of t2, longest silence %.1f ms; "
              "levels against t1: t2 %+.2f dB, t3 %+.2f dB",
              toMs(*second - pressed), secondHz, MonitorRecorder::seconds(*third - *second), toMs(gap),
              decibels(secondLevel / m_firstLevel), decibels(thirdLevel / m_firstLevel));
        QVERIFY2(std::abs(secondHz - 660.0) < 660.0 * 0.01, qPrintable(QString::number(secondHz)));
        // Where the join is: 6 s of t2 heard (the edit list trims the
        // encoder's priming and padding), give or take the tone detector's
        // few cycles; what Wine's driver dropped meanwhile is not t2's.
        const qsizetype dropped = m_recorder->silentSamples(*second, *third - *second);
        const double secondSeconds = MonitorRecorder::seconds(*third - *second - dropped);
        QVERIFY2(std::abs(secondSeconds - 6.0) < 0.05,
                 qPrintable(QStringLiteral("%1 s of t2 heard, %2 ms dropped").arg(secondSeconds).arg(toMs(dropped))));
        QVERIFY2(toMs(gap) <= wineGapBudgetMs, qPrintable(QStringLiteral("%1 ms of silence").arg(toMs(gap))));
        QVERIFY2(std::abs(decibels(secondLevel / m_firstLevel)) <= 1.5,
                 qPrintable(QString::number(decibels(secondLevel / m_firstLevel))));
        QVERIFY2(std::abs(decibels(thirdLevel / m_firstLevel)) <= 1.5,
                 qPrintable(QString::number(decibels(thirdLevel / m_firstLevel))));
    }

    // Moved to a 144 dpi monitor: the window takes the suggested 1920 x 1080
    // and the page is laid out again over the whole larger client area.
    void dpiChangeLaysTheViewOutAtTheNewSize()
    {
        QVERIFY(m_session && m_session->running());
        QCOMPARE(probe({QStringLiteral("dpichanged"), windowTitle, QStringLiteral("144")}).exitCode, 0);
        std::optional<WindowLayout> moved;
        QVERIFY(QTest::qWaitFor(
            [&] {
                moved = layout(probe({QStringLiteral("wait"), windowTitle}));
                return moved && moved->outer != m_shown.outer;
            },
            20000));
        QCOMPARE(moved->outer, QSize(1920, 1080));
        QCOMPARE(moved->child, QRect(QPoint(0, 0), moved->client));

        // Drawn over the part the window grew by too, not only where the old
        // view was.
        PageLook grown;
        QImage image;
        const QRect added(m_shown.client.width(), 0, moved->client.width() - m_shown.client.width(),
                          moved->client.height());
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         image = capture(QStringLiteral("windows-home-144dpi"));
                         if (image.size() != moved->client)
                             return false;
                         grown = look(image, added);
                         return grown.colours > 50;
                     },
                     20000),
                 qPrintable(describe(grown)));
        QVERIFY2(look(image, image.rect()).accentPixels > 20, qPrintable(describe(look(image, image.rect()))));
    }

    // A font change while running reloads the fonts and leaves the page as
    // it was: drawn, with its own fonts.
    void fontChangeKeepsThePageDrawn()
    {
        QVERIFY(m_session && m_session->running());
        const QImage before = capture(QStringLiteral("before-font-change"));
        QCOMPARE(probe({QStringLiteral("fontchange"), windowTitle}).exitCode, 0);
        QImage after;
        QVERIFY(QTest::qWaitFor(
            [&] {
                after = capture(QStringLiteral("after-font-change"));
                return !after.isNull() && look(after, after.rect()).accentPixels > 20;
            },
            20000));
        QVERIFY(m_session->running());
        QCOMPARE(after.size(), before.size());
    }

    void closingTheWindowExitsWithZero()
    {
        QVERIFY(m_session && m_session->running());
        QCOMPARE(probe({QStringLiteral("close"), windowTitle}).exitCode, 0);
        QCOMPARE(m_session->waitForExit(), 0);
        m_session.reset();
    }

    // The preferences file lives in the roaming application-data folder
    // under the company and product names; a second start reads it: the
    // first catalog is the silent baseline, a track added for the second
    // start is announced as new.
    void preferencesAreStoredAndReadBack()
    {
        QVERIFY(!roamingFolder().isEmpty());
        QDir(roamingFolder() + QStringLiteral("/com.quorvel")).removeRecursively();
        m_catalog->setRoute("/manifest.json", {TestHttpServer::Response::json(manifest({"t1", "t2"}))});
        {
            Product first;
            QVERIFY2(QTest::qWaitFor(
                         [] { return readPreferences().value(QStringLiteral("playlist_baseline_ready")).toBool(); },
                         startTimeoutMs),
                     qPrintable(first.standardError()));
            QCOMPARE(probe({QStringLiteral("close"), windowTitle}).exitCode, 0);
            QCOMPARE(first.waitForExit(), 0);
        }
        QCOMPARE(readPreferences().value(QStringLiteral("new_playlist_video_ids")).toArray(), QJsonArray());

        m_catalog->setRoute("/manifest.json", {TestHttpServer::Response::json(manifest({"t1", "t2", "t9"}))});
        Product second;
        QVERIFY2(QTest::qWaitFor(
                     [] {
                         return readPreferences().value(QStringLiteral("new_playlist_video_ids")).toArray()
                             == QJsonArray{QStringLiteral("t9")};
                     },
                     startTimeoutMs),
                 qPrintable(second.standardError() + QString::fromUtf8(QJsonDocument(readPreferences()).toJson())));
        QCOMPARE(probe({QStringLiteral("close"), windowTitle}).exitCode, 0);
        QCOMPARE(second.waitForExit(), 0);
    }

    void missingApplicationLibraryExitsWithOne()
    {
        const auto bundle = bundleWith({QStringLiteral("data/app.so")});
        Product product(bundle->path());
        QCOMPARE(product.waitForExit(), 1);
        QVERIFY2(product.standardError().contains(QStringLiteral("Failed to create view controller.\n")),
                 qPrintable(product.standardError()));
    }

    // One of FFmpeg's DLLs beside the program is missing or damaged: the
    // application says so in its banner, naming it, and ends the program,
    // which leaves no window and no process behind.
    void missingOrBrokenFfmpegLibraryExitsWithOneAfterTheBanner_data()
    {
        QTest::addColumn<QString>("dll");
        QTest::addColumn<bool>("damaged");
        QTest::newRow("avformat missing") << QStringLiteral("avformat-59.dll") << false;
        QTest::newRow("avutil missing") << QStringLiteral("avutil-57.dll") << false;
        QTest::newRow("avcodec damaged") << QStringLiteral("avcodec-59.dll") << true;
    }

    void missingOrBrokenFfmpegLibraryExitsWithOneAfterTheBanner()
    {
        QFETCH(QString, dll);
        QFETCH(bool, damaged);
        QFile original(productBundle() + QLatin1Char('/') + dll);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // A download cut short: the first 64 KiB of the real file.
        const auto bundle = damaged ? bundleWith({}, {{dll, original.read(64 * 1024)}}) : bundleWith({dll});
        Product product(bundle->path());
        QCOMPARE(product.waitForExit(), 1);
        const QString error = product.standardError();
        QVERIFY2(error.contains(QStringLiteral("a required native dependency is missing")), qPrintable(error));
        QVERIFY2(error.contains(dll), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_session.reset();
        m_recorder.reset();
        m_pulse.reset();
    }
};

QTEST_GUILESS_MAIN(TestWin32Product)
#include "tst_win32_product.moc"
