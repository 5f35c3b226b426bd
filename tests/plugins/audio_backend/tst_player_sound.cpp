// The player on the real desktop path: the platform's output (PulseAudio)
// into a PulseAudio started for this test with a null sink, whose monitor
// is recorded. What matters is what reaches the sound server, on its own
// clock: how soon sound follows a play, that a join between entries has no
// gap, and that the radio sounds again by itself after the sound server
// went away and came back.
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <cmath>
#include <memory>

#include "audio_fixtures.h"
#include "mossgate/audio_backend.h"
#include "pulse_server.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using audio::AudioPlayer;
using audio::ProcessingState;
using mossgate::test::AudioFormat;
using mossgate::test::MonitorRecorder;
using mossgate::test::PulseServer;
using mossgate::test::TestHttpServer;

namespace {

constexpr int waitMs = 15000;
// What a reading of "now" on the recording can lag behind the sink
// (MonitorRecorder::caughtUp), added to the listener's bounds.
constexpr double recorderSlackMs = 60;
// A null sink without rewinds (see joinsEntriesWithoutAGap).
const QString exactSink = QStringLiteral("exactsink");

double toMs(qsizetype samples)
{
    return MonitorRecorder::seconds(samples) * 1000;
}

} // namespace

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

class TestPlayerSound : public QObject
{
    Q_OBJECT

    QString url(const char *path) const { return m_http->baseAddress() + QLatin1String(path); }

    // Plays until the sink hears the tone, at its pitch.
    void playUntilHeard(AudioPlayer &player, double hz)
    {
        const qsizetype from = m_recorder->caughtUp();
        player.play();
        const auto onset = m_recorder->awaitSound(from);
        QVERIFY2(onset, "no sound");
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(0.5));
        const double heard = m_recorder->pitch(*onset + MonitorRecorder::samples(0.1), MonitorRecorder::samples(0.25));
        QVERIFY2(std::abs(heard - hz) < hz * 0.03,
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(heard).arg(hz)));
    }

    // Plays to, and records, a null sink without rewinds (see
    // joinsEntriesWithoutAGap) until cleanup().
    void useExactSink()
    {
        if (!m_pulse->query({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")})
                 .value_or(QString())
                 .contains(exactSink))
            QVERIFY(m_pulse->addNullSink(exactSink, false));
        QVERIFY(m_pulse->setDefaultSink(exactSink));
        m_recorder = std::make_unique<MonitorRecorder>(*m_pulse, exactSink);
        QVERIFY(m_recorder->waitUntilRecording());
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PulseServer> m_pulse;
    std::unique_ptr<MonitorRecorder> m_recorder;
    std::unique_ptr<TestHttpServer> m_http;

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto missing = PulseServer::missingTool())
            QFAIL(qPrintable(*missing));
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_pulse = std::make_unique<PulseServer>(m_folder->path());
        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));

        audio_backend::initialize();
        m_http = std::make_unique<TestHttpServer>();
        for (const auto &[path, hz] : {std::pair{"/a.wav", 440.0}, std::pair{"/b.wav", 880.0}})
            m_http->serveBytes(path, test::generateTone({.format = AudioFormat::Wav, .seconds = 20, .frequency = hz}),
                               test::contentType(AudioFormat::Wav));
        m_http->serveBytes("/a.mp3", test::generateTone({.format = AudioFormat::Mp3, .seconds = 20, .frequency = 440}),
                           test::contentType(AudioFormat::Mp3));
        // Pairs of entries that join without a gap: each format's own
        // priming and padding removed (the LAME tag, the MP4 edit list).
        for (const auto format : {AudioFormat::Mp3, AudioFormat::M4a, AudioFormat::Flac}) {
            const QByteArray extension = test::fileExtension(format).toUtf8();
            m_http->serveBytes("/join-1." + extension,
                               test::generateTone({.format = format, .seconds = 1.5, .frequency = 440}),
                               test::contentType(format));
            m_http->serveBytes("/join-2." + extension,
                               test::generateTone({.format = format, .seconds = 1.5, .frequency = 660}),
                               test::contentType(format));
        }
    }

    void init()
    {
        if (!m_pulse->running())
            QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));
        m_recorder = std::make_unique<MonitorRecorder>(*m_pulse);
        QVERIFY(m_recorder->waitUntilRecording());
    }

    void cleanup()
    {
        m_recorder.reset();
        if (m_pulse->running())
            m_pulse->setDefaultSink(PulseServer::sinkName());
    }

    void cleanupTestCase() { m_pulse.reset(); }

    void soundsPromptlyAfterSittingPaused_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("hz");
        // The entry is opened paused and waits: the way the radio sits after
        // start until Space.
        QTest::newRow("first play of an entry opened paused") << "open"
                                                              << "/a.wav" << 440.0;
        QTest::newRow("first play of an mp3 opened paused") << "open"
                                                            << "/a.mp3" << 440.0;
        // Another entry picked while paused is opened afresh the same way.
        QTest::newRow("play after switching entries while paused") << "switch"
                                                                   << "/a.wav" << 880.0;
        QTest::newRow("resume after a pause") << "pause"
                                              << "/a.wav" << 440.0;
    }

    // After sitting paused for 5 s, the first sound reaches the sink within
    // 150 ms of play, counted on the sink's own clock, and at the entry's
    // pitch.
    void soundsPromptlyAfterSittingPaused()
    {
        QFETCH(QString, how);
        QFETCH(QString, address);
        QFETCH(double, hz);
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();

        FINISHES(player->setQueue(
            {{url(address.toUtf8().constData()), QStringLiteral("a")}, {url("/b.wav"), QStringLiteral("b")}}, 0, 0ms));
        if (how == QLatin1String("switch")) {
            FINISHES(player->seek(0ms, 1));
        } else if (how == QLatin1String("pause")) {
            playUntilHeard(*player, 440.0);
            FINISHES(player->pause());
        }

        // Sitting paused is the condition under test, not a wait for an event.
        QTest::qWait(5000);
        const qsizetype pressed = m_recorder->caughtUp();
        QVERIFY2(!m_recorder->firstSound(std::max<qsizetype>(0, pressed - MonitorRecorder::samples(4))),
                 "the sink heard sound while the player was paused");
        player->play();
        const auto onset = m_recorder->awaitSound(pressed);
        QVERIFY2(onset, "no sound after play");
        const double delay = toMs(*onset - pressed);
        qInfo("first sound %.0f ms after play", delay);
        QVERIFY2(delay <= 150 + recorderSlackMs,
                 qPrintable(QStringLiteral("first sound %1 ms after play").arg(delay, 0, 'f', 0)));
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(0.5));
        const double heard = m_recorder->pitch(*onset + MonitorRecorder::samples(0.1), MonitorRecorder::samples(0.25));
        QVERIFY2(std::abs(heard - hz) < hz * 0.03,
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(heard).arg(hz)));
        FINISHES(player->stop());
    }

    void joinsEntriesWithoutAGap_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("mp3 to mp3") << "mp3";
        QTest::newRow("aac to aac (m4a)") << "m4a";
        QTest::newRow("flac to flac") << "flac";
    }

    // Two tones played one after the other reach the sink as one stretch of
    // sound: no silence at the join, and the second tone begins where the
    // first one's samples end (nothing repeated, nothing dropped). Heard on
    // a sink without rewinds, whose monitor records every sample: the
    // default one rewinds at the play to mix the stream in at once, and
    // the recording of its monitor loses the first milliseconds it mixed
    // again.
    void joinsEntriesWithoutAGap()
    {
        QFETCH(QString, extension);
        useExactSink();
        if (QTest::currentTestFailed())
            return;
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();
        const QByteArray first = "/join-1." + extension.toUtf8();
        const QByteArray second = "/join-2." + extension.toUtf8();
        FINISHES(player->setQueue(
            {{url(first.constData()), QStringLiteral("1")}, {url(second.constData()), QStringLiteral("2")}}, 0, 0ms));
        const qsizetype from = m_recorder->caughtUp();
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Completed, waitMs);
        const auto onset = m_recorder->awaitSound(from);
        QVERIFY(onset);
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(3.2));
        const auto end = m_recorder->lastSound(*onset, *onset + MonitorRecorder::samples(3.5));
        QVERIFY(end);
        const qsizetype heard = *end + 1 - *onset;
        const qsizetype silence = m_recorder->longestSilence(*onset, heard);
        qInfo("%s: %lld samples of sound (3 s is %lld), longest silence %.1f ms", qPrintable(extension),
              qlonglong(heard), qlonglong(MonitorRecorder::samples(3.0)), toMs(silence));
        QVERIFY2(toMs(silence) <= 5, qPrintable(QStringLiteral("%1 ms of silence").arg(toMs(silence))));
        // The whole of both, to within a few samples at the ends (a tone's
        // first and last samples are near zero).
        QVERIFY2(std::abs(heard - MonitorRecorder::samples(3.0)) <= 8,
                 qPrintable(
                     QStringLiteral("%1 samples of sound, expected %2").arg(heard).arg(MonitorRecorder::samples(3.0))));
        // The second tone begins at the join.
        const auto secondStart = m_recorder->toneStart(*onset + MonitorRecorder::samples(1.0), 660.0);
        QVERIFY(secondStart);
        QVERIFY2(std::abs(*secondStart - (*onset + MonitorRecorder::samples(1.5))) <= MonitorRecorder::samples(0.004),
                 qPrintable(QStringLiteral("second tone from %1 ms").arg(toMs(*secondStart - *onset))));
    }

    // A new queue handed over while a track plays (a heart on it, a catalog
    // refresh) that holds the same stream at the current index changes
    // nothing the listener hears: one stretch of the tone, as long as the
    // file, with no silence at the moment of the hand-over.
    void newQueueWhilePlayingLeavesNoHole()
    {
        useExactSink();
        if (QTest::currentTestFailed())
            return;
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();
        FINISHES(player->setQueue({{url("/join-1.flac"), QStringLiteral("1")}}, 0, 0ms));
        const qsizetype from = m_recorder->caughtUp();
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 600ms, waitMs);
        FINISHES(
            player->setQueue({{url("/join-2.flac"), QStringLiteral("2")}, {url("/join-1.flac"), QStringLiteral("1")}},
                             1, player->position()));
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Completed, waitMs);
        const auto onset = m_recorder->awaitSound(from);
        QVERIFY(onset);
        m_recorder->waitForSamples(*onset + MonitorRecorder::samples(1.7));
        const auto end = m_recorder->lastSound(*onset, *onset + MonitorRecorder::samples(2.0));
        QVERIFY(end);
        const qsizetype heard = *end + 1 - *onset;
        const qsizetype silence = m_recorder->longestSilence(*onset, heard);
        qInfo("%lld samples of sound (1.5 s is %lld), longest silence %.1f ms", qlonglong(heard),
              qlonglong(MonitorRecorder::samples(1.5)), toMs(silence));
        QVERIFY2(toMs(silence) <= 5, qPrintable(QStringLiteral("%1 ms of silence").arg(toMs(silence))));
        QVERIFY2(std::abs(heard - MonitorRecorder::samples(1.5)) <= 8,
                 qPrintable(
                     QStringLiteral("%1 samples of sound, expected %2").arg(heard).arg(MonitorRecorder::samples(1.5))));
        QVERIFY2(m_recorder->toneStart(*onset, 660.0) == std::nullopt, "the other tone was heard");
    }

    void soundsAgainAfterTheSoundServerReturns_data()
    {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("killed mid-track") << false;
        QTest::newRow("none when play is pressed") << true;
    }

    // Without a sound server the player says no output can take sound,
    // while it still wants to play; once the server takes connections (again)
    // the radio sounds by itself within 2 s, and says so.
    void soundsAgainAfterTheSoundServerReturns()
    {
        QFETCH(bool, atStart);
        std::unique_ptr<AudioPlayer> player = audio_backend::createPlayer();
        QSignalSpy states(player.get(), &AudioPlayer::playbackStateChanged);
        FINISHES(player->setQueue({{url("/a.wav"), QStringLiteral("a")}}, 0, 0ms));
        if (atStart) {
            m_recorder.reset();
            m_pulse->kill();
            player->play();
        } else {
            playUntilHeard(*player, 440.0);
            QVERIFY(player->soundOutputAvailable());
            m_recorder.reset();
            m_pulse->kill();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!player->soundOutputAvailable(), waitMs);
        QVERIFY(player->playing());
        QVERIFY(!states.isEmpty());

        QVERIFY2(m_pulse->start(), qPrintable(m_pulse->output()));
        QElapsedTimer back;
        back.start();
        m_recorder = std::make_unique<MonitorRecorder>(*m_pulse);
        QVERIFY(m_recorder->waitUntilRecording());
        const auto onset = m_recorder->awaitSound(0);
        QVERIFY2(onset, "no sound after the sound server came back");
        const qsizetype now = m_recorder->caughtUp();
        const double after = double(back.elapsed()) - toMs(now) + toMs(*onset);
        qInfo("sound %.0f ms after the server took connections again", after);
        QVERIFY2(after <= 2000 + recorderSlackMs, qPrintable(QStringLiteral("%1 ms").arg(after, 0, 'f', 0)));
        QVERIFY(player->playing());
        QTRY_VERIFY_WITH_TIMEOUT(player->soundOutputAvailable(), waitMs);
        FINISHES(player->stop());
    }
};

QTEST_GUILESS_MAIN(TestPlayerSound)
#include "tst_player_sound.moc"
