// The platform's output on Linux (PulseAudio) against a PulseAudio of the
// test's own, whose null sink's monitor is recorded: what matters is what
// the listener hears and when, and that the position the player computes
// from the output (frames rendered - queuedFrames()) is what was heard.
//
// Bounds on timing are the listener's (sound within 150 ms of a play or a
// seek, back within 2 s of a sound server's return), checked on the
// recording with the slack of the measurement added; the measured figures
// are printed.
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

#include "platform_output.h"
#include "pulse_server.h"

using namespace mossgate;
using audio_backend::AudioOutput;
using audio_backend::AudioRenderer;
using audio_backend::SampleFormat;
using test::MonitorRecorder;
using test::PulseServer;

namespace {

constexpr int waitMs = 15000;
const std::string applicationName = "Mossgate Radio test";

// The listener's bounds.
constexpr double promptSoundMs = 150;      // after a play or a discard
constexpr double promptChangeMs = 50;      // a pause, a change of volume
constexpr double serverReturnMs = 2000;    // after the sound server takes connections again
constexpr double positionToleranceMs = 50; // (rendered - queued) against what was heard
// What a reading of "now" on the recording can lag behind the sink
// (MonitorRecorder::caughtUp), added to the bounds above.
constexpr double recorderSlackMs = 60;
// The share of a played tone that may be gaps (see verifyTone).
constexpr double dropoutShare = 0.15;
// Wine's PulseAudio driver falls silent now and then on a busy machine while
// the program's own buffer is full: its device stops asking for data (5 to
// 100 ms; up to 600 ms with both cores saturated, seen in the output's
// buffer, which stayed 88 ms full at every period). The Wine checks allow
// gaps up to this share of the tone: an output that failed to feed the
// device would leave far more.
constexpr double wineGapShare = 0.5;

// How long the test holds a state whose effect it checks: the conditions
// under test, not waits for an event. MOSSGATE_TEST_SPELL_SCALE stretches
// them all (e.g. 3 for a long soak of each state).
int spell(int ms)
{
    bool ok = false;
    const double scale = qEnvironmentVariable("MOSSGATE_TEST_SPELL_SCALE").toDouble(&ok);
    return ok && scale > 0 ? int(ms * scale) : ms;
}

double toMs(qsizetype samples)
{
    return MonitorRecorder::seconds(samples) * 1000.0;
}

// A sine tone from phase 0, the same in every channel; it counts what it
// renders. The tone changes only with rendering stopped or before start.
class ToneRenderer final : public AudioRenderer
{
public:
    explicit ToneRenderer(SampleFormat format, double hz, float amplitude)
        : m_format(format), m_hz(hz), m_amplitude(amplitude)
    {
    }

    void setTone(double hz, float amplitude)
    {
        m_hz = hz;
        m_amplitude = amplitude;
    }
    std::int64_t rendered() const { return m_rendered.load(); }

    std::int64_t render(float *out, std::int64_t frames) override
    {
        const double step = 2 * std::numbers::pi * m_hz / m_format.sampleRate;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const auto value = float(m_amplitude * std::sin(m_phase));
            m_phase = std::fmod(m_phase + step, 2 * std::numbers::pi);
            for (int channel = 0; channel < m_format.channels; ++channel)
                *out++ = value;
        }
        m_rendered += frames;
        return frames;
    }

private:
    const SampleFormat m_format;
    double m_hz;
    float m_amplitude;
    double m_phase = 0;
    std::atomic<std::int64_t> m_rendered{0};
};

// An output and its tone, started together.
struct Playback {
    std::unique_ptr<AudioOutput> output;
    std::unique_ptr<ToneRenderer> tone;

    Playback(double hz, float amplitude, bool running)
        : output(audio_backend::createPlatformOutput(applicationName))
        , tone(std::make_unique<ToneRenderer>(output->format(), hz, amplitude))
    {
        output->start(tone.get(), running);
    }
    // The output first: its thread renders the tone until it is gone (the
    // members would go the other way round).
    ~Playback() { output.reset(); }
    Playback(const Playback &) = delete;
    Playback &operator=(const Playback &) = delete;

    // Where the player would say the listener is, in frames of the tone.
    std::int64_t position() const
    {
        std::int64_t frames = 0;
        output->withRenderingStopped([&] { frames = tone->rendered() - output->queuedFrames(); }, false);
        return frames;
    }
    double positionMs(std::int64_t frames) const { return frames * 1000.0 / output->format().sampleRate; }
};

} // namespace

class TestPlatformOutput : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<PulseServer> m_pulse;

    void startServer(bool settled = true) { QVERIFY2(m_pulse->start(settled), qPrintable(m_pulse->output())); }

    // Milliseconds from `since` to the recording's sample `index`: when the
    // recording began, found from its present, plus where in it.
    static double msSince(const QElapsedTimer &since, MonitorRecorder &recorder, qsizetype index)
    {
        const qsizetype now = recorder.caughtUp();
        return double(since.elapsed()) - toMs(now) + toMs(index);
    }

    std::unique_ptr<MonitorRecorder> record(const QString &sink = PulseServer::sinkName())
    {
        auto recorder = std::make_unique<MonitorRecorder>(*m_pulse, sink);
        if (!recorder->waitUntilRecording())
            return nullptr;
        return recorder;
    }

    // The tone is heard at its pitch and level for `seconds` from a little
    // after `onset`, without dropouts but for a rare one: a machine whose
    // cores are both saturated can leave the output's thread unscheduled for
    // longer than the stream's buffer (seen once in a dozen runs at a load
    // of 6 on 2 cores with a 100 ms buffer: one gap of 130 ms), while an output that fed the
    // server short would leave gaps throughout.
    static void verifyTone(MonitorRecorder &recorder, qsizetype onset, double hz, double amplitude, double seconds)
    {
        const qsizetype from = onset + MonitorRecorder::samples(0.02);
        const qsizetype span = MonitorRecorder::samples(seconds);
        QVERIFY(recorder.waitForSamples(from + span) >= from + span);
        const double heardHz = recorder.medianPitch(from, span);
        const double rms = recorder.soundRms(from, span);
        const double gapMs = toMs(recorder.longestSilence(from, span));
        const double silentMs = toMs(recorder.silentSamples(from, span));
        qInfo("heard %.2f Hz at rms %.4f; longest gap %.1f ms, %.1f ms in all", heardHz, rms, gapMs, silentMs);
        QVERIFY2(std::abs(heardHz - hz) < hz * 0.005,
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(heardHz).arg(hz)));
        const double expectedRms = amplitude / std::numbers::sqrt2;
        QVERIFY2(std::abs(rms - expectedRms) < expectedRms * 0.03,
                 qPrintable(QStringLiteral("rms %1, expected %2").arg(rms).arg(expectedRms)));
        QVERIFY2(silentMs <= seconds * 1000 * dropoutShare,
                 qPrintable(QStringLiteral("gaps of %1 ms in %2 s of tone").arg(silentMs).arg(seconds)));
    }

    // Ends the tone with a discard, as a seek does, and compares where the
    // player would have said the listener was at that moment with what the
    // recording heard of the tone from `onset` on. `before`: frames the
    // tone rendered before `recorder` began (into an earlier server).
    static void verifyPositionAgainstHeard(Playback &playback, MonitorRecorder &recorder, qsizetype onset,
                                           std::int64_t before = 0)
    {
        std::int64_t position = 0;
        const qsizetype pressed = recorder.caughtUp();
        playback.output->withRenderingStopped(
            [&] {
                position = playback.tone->rendered() - playback.output->queuedFrames() - before;
                playback.tone->setTone(440, 0);
            },
            true);
        const qsizetype after = pressed + MonitorRecorder::samples(0.5);
        QVERIFY(recorder.waitForSamples(after) >= after);
        const std::optional<qsizetype> end = recorder.lastSound(onset, after);
        QVERIFY(end);
        const qsizetype heard = (*end + 1 - onset) - recorder.silentSamples(onset, *end + 1 - onset);
        const double errorMs = toMs(heard) - playback.positionMs(position);
        qInfo("position %.1f ms, heard %.1f ms: %+.1f ms", playback.positionMs(position), toMs(heard), errorMs);
        QVERIFY2(std::abs(errorMs) <= positionToleranceMs,
                 qPrintable(QStringLiteral("the position was %1 ms, the listener heard %2 ms")
                                .arg(playback.positionMs(position))
                                .arg(toMs(heard))));
        QVERIFY2(!recorder.firstSound(*end + 1), "the tone went on after a discard: the queue was not dropped");
    }

    // The sink inputs the server has, as pactl lists them.
    QString sinkInputs()
    {
        return m_pulse->query({QStringLiteral("list"), QStringLiteral("sink-inputs")}).value_or(QString());
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const auto missing = PulseServer::missingTool())
            QFAIL(qPrintable(*missing));
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
        m_pulse = std::make_unique<PulseServer>(m_folder->path());
        startServer();
    }

    void init()
    {
        if (!m_pulse->running())
            startServer();
    }

    void cleanupTestCase() { m_pulse.reset(); }

    void toneArrivesAtPitchAndLevel_data()
    {
        QTest::addColumn<double>("hz");
        QTest::addColumn<double>("amplitude");
        QTest::newRow("440 Hz at half scale") << 440.0 << 0.5;
        QTest::newRow("1 kHz at a quarter") << 1000.0 << 0.25;
        QTest::newRow("110 Hz near full scale") << 110.0 << 0.9;
    }

    // The tone reaches the sink as rendered, under the application's name,
    // and the position follows what is heard.
    void toneArrivesAtPitchAndLevel()
    {
        QFETCH(double, hz);
        QFETCH(double, amplitude);
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        Playback playback(hz, float(amplitude), true);
        const std::optional<qsizetype> onset = recorder->awaitSound(0);
        QVERIFY2(onset, "no sound reached the sink");
        verifyTone(*recorder, *onset, hz, amplitude, 1.0);
        if (QTest::currentTestFailed())
            return;
        const QString inputs = sinkInputs();
        QVERIFY2(inputs.contains(QStringLiteral("application.name = \"Mossgate Radio test\"")), qPrintable(inputs));
        QVERIFY2(inputs.contains(QStringLiteral("media.name = \"Mossgate Radio test\"")), qPrintable(inputs));
        verifyPositionAgainstHeard(playback, *recorder, *onset);
    }

    void pauseAndPlay_data()
    {
        QTest::addColumn<bool>("openedPaused");
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<int>("pausedMs");
        QTest::newRow("resume after a short pause") << false << 3000 << 1000;
        QTest::newRow("resume after a long pause") << false << 3000 << 6000;
        // Created paused, the way the radio waits after start until play.
        QTest::newRow("first play of an output opened paused") << true << 0 << 3000;
    }

    // Paused, the sink hears silence within 50 ms, however much is queued,
    // and the position stands still; a play is heard at once (no stale stream clock, no queued silence from the
    // time paused) and goes on where it stopped.
    void pauseAndPlay()
    {
        QFETCH(bool, openedPaused);
        QFETCH(int, playedMs);
        QFETCH(int, pausedMs);
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        Playback playback(440, 0.5F, !openedPaused);
        std::optional<qsizetype> onset;
        qsizetype paused = 0;
        if (!openedPaused) {
            onset = recorder->awaitSound(0);
            QVERIFY2(onset, "no sound reached the sink");
            const qsizetype played = *onset + MonitorRecorder::samples(spell(playedMs) / 1000.0);
            QVERIFY(recorder->waitForSamples(played) >= played);
            paused = recorder->caughtUp();
            playback.output->setRunning(false);
            // The pause is heard: the sink has gone quiet (the position
            // settles with it, once the server has stopped the stream).
            const qsizetype quiet = MonitorRecorder::samples(0.05);
            QTRY_VERIFY_WITH_TIMEOUT(recorder->caughtUp() >= paused + quiet
                                         && !recorder->firstSound(recorder->samplesSoFar() - quiet),
                                     waitMs);
        }
        const std::int64_t positionPaused = playback.position();

        QTest::qWait(spell(pausedMs));
        const std::int64_t positionLater = playback.position();
        QVERIFY2(std::abs(playback.positionMs(positionLater - positionPaused)) < 2,
                 qPrintable(QStringLiteral("the position moved by %1 ms while paused")
                                .arg(playback.positionMs(positionLater - positionPaused))));
        const qsizetype pressed = recorder->caughtUp();
        const std::optional<qsizetype> lastBeforePlay = recorder->lastSound(paused, pressed);
        if (openedPaused) {
            QVERIFY2(!lastBeforePlay, "the sink heard sound before the first play");
            QCOMPARE(positionLater, 0);
        } else {
            // What the sink had mixed ahead was recorded before the pause.
            const double stopMs = lastBeforePlay ? toMs(*lastBeforePlay - paused) : 0.0;
            qInfo("silent %.1f ms after the pause", stopMs);
            QVERIFY2(stopMs <= promptChangeMs + recorderSlackMs,
                     qPrintable(QStringLiteral("sound went on for %1 ms after the pause").arg(stopMs)));
        }

        playback.output->setRunning(true);
        const std::optional<qsizetype> resumed = recorder->awaitSound(pressed);
        QVERIFY2(resumed, "no sound after play");
        const double delayMs = toMs(*resumed - pressed);
        qInfo("first sound %.1f ms after play", delayMs);
        QVERIFY2(delayMs <= promptSoundMs + recorderSlackMs,
                 qPrintable(QStringLiteral("first sound %1 ms after play").arg(delayMs)));
        verifyTone(*recorder, *resumed, 440, 0.5, 1.0);
        if (QTest::currentTestFailed())
            return;
        verifyPositionAgainstHeard(playback, *recorder, onset.value_or(*resumed));
    }

    void discardIsHeardNext_data()
    {
        QTest::addColumn<int>("playedMs");
        QTest::addColumn<bool>("whilePaused");
        QTest::newRow("after 1 s of play") << 1000 << false;
        QTest::newRow("after 4 s of play") << 4000 << false;
        // A seek while paused: the play that follows starts at the new place.
        QTest::newRow("while paused") << 1000 << true;
    }

    // What the renderer gives after a discard is the next thing heard, and
    // the position at the discard was where the listener had got to.
    void discardIsHeardNext()
    {
        QFETCH(int, playedMs);
        QFETCH(bool, whilePaused);
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        Playback playback(440, 0.5F, true);
        const std::optional<qsizetype> onset = recorder->awaitSound(0);
        QVERIFY2(onset, "no sound reached the sink");
        const qsizetype played = *onset + MonitorRecorder::samples(spell(playedMs) / 1000.0);
        QVERIFY(recorder->waitForSamples(played) >= played);
        if (whilePaused) {
            playback.output->setRunning(false);
            QTest::qWait(spell(1000));
        }

        qsizetype pressed = recorder->caughtUp();
        std::int64_t position = 0;
        playback.output->withRenderingStopped(
            [&] {
                position = playback.tone->rendered() - playback.output->queuedFrames();
                playback.tone->setTone(880, 0.5F);
            },
            true);
        if (whilePaused) {
            QTest::qWait(spell(500));
            pressed = recorder->caughtUp();
            QVERIFY2(!recorder->firstSound(pressed - MonitorRecorder::samples(0.4)),
                     "the sink heard sound while paused");
            playback.output->setRunning(true);
        }
        QTRY_VERIFY_WITH_TIMEOUT(recorder->toneStart(pressed, 880), waitMs);
        const qsizetype changed = *recorder->toneStart(pressed, 880);
        const double delayMs = toMs(changed - pressed);
        qInfo("880 Hz heard %.1f ms after the discard%s", delayMs, whilePaused ? " and play" : "");
        QVERIFY2(delayMs <= promptSoundMs + recorderSlackMs,
                 qPrintable(QStringLiteral("the new tone came %1 ms after the discard").arg(delayMs)));
        if (whilePaused) {
            // Nothing of the old tone first: the first sound is the new one.
            const std::optional<qsizetype> first = recorder->firstSound(pressed);
            QVERIFY(first);
            QVERIFY2(changed - *first <= MonitorRecorder::samples(2.0 / 880),
                     qPrintable(QStringLiteral("%1 ms of sound before the new tone").arg(toMs(changed - *first))));
        }
        const qsizetype heard = (changed - *onset) - recorder->silentSamples(*onset, changed - *onset);
        const double errorMs = toMs(heard) - playback.positionMs(position);
        qInfo("position %.1f ms, heard %.1f ms: %+.1f ms", playback.positionMs(position), toMs(heard), errorMs);
        QVERIFY2(std::abs(errorMs) <= positionToleranceMs,
                 qPrintable(QStringLiteral("the position was %1 ms, the listener heard %2 ms of the tone")
                                .arg(playback.positionMs(position))
                                .arg(toMs(heard))));
        verifyTone(*recorder, changed, 880, 0.5, 1.0);
    }

    void volumeIsHeardPromptly_data()
    {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::newRow("down to a quarter") << 1.0 << 0.25;
        QTest::newRow("up from a fifth") << 0.2 << 0.8;
    }

    // The listener's volume acts on what is heard next, not after the
    // queued sound: the level at the sink changes within 50 ms, to the
    // level asked for.
    void volumeIsHeardPromptly()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        constexpr double amplitude = 0.5;
        auto output = audio_backend::createPlatformOutput(applicationName);
        ToneRenderer tone(output->format(), 440, float(amplitude));
        // The output goes first, on every way out: its thread renders the tone.
        const auto outputFirst = qScopeGuard([&output] { output.reset(); });
        output->setVolume(float(from));
        output->start(&tone, true);
        const std::optional<qsizetype> onset = recorder->awaitSound(0);
        QVERIFY2(onset, "no sound reached the sink");
        const qsizetype settled = *onset + MonitorRecorder::samples(spell(1000) / 1000.0);
        QVERIFY(recorder->waitForSamples(settled) >= settled);
        const qsizetype pressed = recorder->caughtUp();
        output->setVolume(float(to));
        const qsizetype after = pressed + MonitorRecorder::samples(1.0);
        QVERIFY(recorder->waitForSamples(after) >= after);

        // The levels before and after, and the first 5 ms whose level is
        // nearer the new one than the old.
        const double rmsOf = amplitude / std::numbers::sqrt2;
        const double before = recorder->soundRms(pressed - MonitorRecorder::samples(0.2), MonitorRecorder::samples(0.2));
        const double later = recorder->soundRms(after - MonitorRecorder::samples(0.3), MonitorRecorder::samples(0.3));
        QVERIFY2(std::abs(before - rmsOf * from) < rmsOf * from * 0.05, qPrintable(QString::number(before)));
        QVERIFY2(std::abs(later - rmsOf * to) < rmsOf * to * 0.05, qPrintable(QString::number(later)));
        const qsizetype window = MonitorRecorder::samples(0.005);
        std::optional<qsizetype> changed;
        for (qsizetype at = pressed - MonitorRecorder::samples(0.1); at + window <= after && !changed;
             at += window / 5) {
            if (std::abs(recorder->soundRms(at, window) - later) < std::abs(recorder->soundRms(at, window) - before))
                changed = at;
        }
        QVERIFY(changed);
        const double delayMs = toMs(*changed - pressed);
        qInfo("volume %.2f -> %.2f heard %.1f ms after the change", from, to, delayMs);
        QVERIFY2(delayMs <= promptChangeMs + recorderSlackMs,
                 qPrintable(QStringLiteral("the new volume was heard %1 ms after the change").arg(delayMs)));
    }

    // The sound server dies mid-tone and comes back on the same socket: the
    // output finds it again by itself and plays on where it stopped; what the
    // dead server held counts as heard, and the position goes on from there.
    // Meanwhile it says it has no device.
    void reconnectsAfterServerRestart()
    {
        std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        Playback playback(440, 0.5F, true);
        const std::optional<qsizetype> onset = recorder->awaitSound(0);
        QVERIFY2(onset, "no sound reached the sink");
        QVERIFY(playback.output->deviceAvailable());
        const qsizetype played = *onset + MonitorRecorder::samples(1.0);
        QVERIFY(recorder->waitForSamples(played) >= played);

        m_pulse->kill();
        // The output noticed: no device, and nothing is queued in a server
        // that is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!playback.output->deviceAvailable(), waitMs);
        QTRY_COMPARE_WITH_TIMEOUT(playback.output->queuedFrames(), 0, waitMs);
        const std::int64_t renderedBefore = playback.tone->rendered();
        QVERIFY(playback.position() == renderedBefore);
        recorder.reset();

        QElapsedTimer restart;
        restart.start();
        startServer();
        const qint64 listeningMs = restart.elapsed();
        QElapsedTimer back;
        back.start();
        recorder = record();
        QVERIFY(recorder);
        const std::optional<qsizetype> returned = recorder->awaitSound(0);
        QVERIFY2(returned, "the tone did not come back");
        QVERIFY(playback.output->deviceAvailable());
        const double backMs = msSince(back, *recorder, *returned);
        qInfo("server listening %lld ms after its start; tone back %.1f ms after that", listeningMs, backMs);
        QVERIFY2(backMs <= serverReturnMs + recorderSlackMs,
                 qPrintable(QStringLiteral("the tone came back %1 ms after the server").arg(backMs)));
        verifyTone(*recorder, *returned, 440, 0.5, 1.0);
        if (QTest::currentTestFailed())
            return;
        verifyPositionAgainstHeard(playback, *recorder, *returned, renderedBefore);
    }

    // Without a sound server at start the output waits for one, pulling
    // nothing and saying it has no device, and plays as soon as one appears.
    void soundsWhenServerAppears()
    {
        m_pulse->kill();
        Playback playback(440, 0.5F, true);
        QTest::qWait(spell(1500));
        QCOMPARE(playback.tone->rendered(), 0);
        QCOMPARE(playback.output->queuedFrames(), 0);
        QVERIFY(!playback.output->deviceAvailable());

        startServer();
        QTRY_VERIFY_WITH_TIMEOUT(playback.output->deviceAvailable(), waitMs);
        QElapsedTimer back;
        back.start();
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        const std::optional<qsizetype> onset = recorder->awaitSound(0);
        QVERIFY2(onset, "no sound after the server appeared");
        const double backMs = msSince(back, *recorder, *onset);
        qInfo("tone %.1f ms after the server appeared", backMs);
        QVERIFY2(backMs <= serverReturnMs + recorderSlackMs,
                 qPrintable(QStringLiteral("the tone came %1 ms after the server").arg(backMs)));
        verifyTone(*recorder, *onset, 440, 0.5, 1.0);
    }

    // The stream is on no device of its own: when the server's default sink
    // changes, the tone moves to it.
    void followsTheDefaultSink()
    {
        const QString other = QStringLiteral("othersink");
        QVERIFY2(m_pulse->addNullSink(other), qPrintable(m_pulse->output()));
        const std::unique_ptr<MonitorRecorder> first = record();
        const std::unique_ptr<MonitorRecorder> second = record(other);
        QVERIFY(first && second);
        Playback playback(440, 0.5F, true);
        QVERIFY2(first->awaitSound(0), "no sound reached the default sink");
        QVERIFY(!second->firstSound(0));

        QVERIFY2(m_pulse->setDefaultSink(other), qPrintable(m_pulse->output()));
        const std::optional<qsizetype> moved = second->awaitSound(second->caughtUp());
        QVERIFY2(moved, "the tone did not follow the default sink");
        verifyTone(*second, *moved, 440, 0.5, 1.0);
        QVERIFY2(m_pulse->setDefaultSink(PulseServer::sinkName()), qPrintable(m_pulse->output()));
    }

    void wasapiUnderWine_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        // Wine's device mixes at 44.1 kHz float stereo: the platform output
        // writes its samples as they are, the other layouts go through
        // libswresample.
        QTest::newRow("the device's layout") << 44100 << 2;
        QTest::newRow("resampled from 48 kHz") << 48000 << 2;
        QTest::newRow("resampled from 22.05 kHz") << 22050 << 2;
    }

    // The Windows output, built with mingw-w64 into the check program of
    // wasapi_check/ (built by hand: see build-wasapi-check there), under
    // Wine, whose WASAPI plays into this test's PulseAudio: the tone at its
    // pitch and level, the pause heard as long as it lasted (sound back
    // within the listener's bound), a discard heard next, the position the
    // program printed at the discard against what the sink heard, and the
    // stream's volume turned down, heard within 50 ms.
    // Wine's device stalls now and then on a busy machine (see wineGapShare):
    // such gaps are reported, left out of the level and pitch, and allowed
    // for in the position. A stall just after the play lengthens the silence
    // beyond the pause, and nothing outside the output tells it from a slow
    // start of the output's own: with both cores saturated (a load of 6 and
    // more on 2 cores) that check failed in about one run in four, each
    // time with the output's buffer full; it needs a machine with a core to
    // spare, as a Windows audio engine has.
    void wasapiUnderWine()
    {
        QFETCH(int, rate);
        QFETCH(int, channels);
        const QString check = qEnvironmentVariable("MOSSGATE_WASAPI_CHECK");
        if (check.isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("MOSSGATE_WASAPI_CHECK (wasapi_check.exe) and WINEPREFIX are not set");
        const std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);

        QProcess wine;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        wine.setProcessEnvironment(environment);
        wine.start(QStringLiteral("wine"),
                   {check, QStringLiteral("--rate"), QString::number(rate), QStringLiteral("--channels"),
                    QString::number(channels)});
        QVERIFY2(wine.waitForFinished(120000), "the check program did not finish");
        const QString printed = QString::fromLocal8Bit(wine.readAllStandardOutput()).remove(QLatin1Char('\r'));
        qInfo("%s", qPrintable(printed.trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "))));
        QVERIFY2(printed.contains(QStringLiteral("\ndone")), qPrintable(printed + wine.readAllStandardError()));
        const auto value = [&](const QString &line, const QString &key) {
            const QRegularExpression pattern(QStringLiteral("^%1 .*\\b%2=([0-9.]+)").arg(line, key),
                                             QRegularExpression::MultilineOption);
            return pattern.match(printed).captured(1).toDouble();
        };
        const double pausedMs = value(QStringLiteral("paused"), QStringLiteral("ms"));
        const double positionMs = value(QStringLiteral("discarded"), QStringLiteral("position_ms"));

        const qsizetype end = recorder->caughtUp();
        const std::optional<qsizetype> onset = recorder->firstSound(0);
        QVERIFY2(onset, "no sound reached the sink");
        // The pause is the longest silence; shorter ones are Wine's gaps.
        qsizetype pauseStart = 0;
        qsizetype pauseLength = 0;
        qsizetype run = 0;
        for (qsizetype i = *onset; i < end; ++i) {
            run = std::abs(recorder->sample(i)) > MonitorRecorder::defaultThreshold ? 0 : run + 1;
            if (run > pauseLength) {
                pauseLength = run;
                pauseStart = i + 1 - run;
            }
        }
        const qsizetype resumed = pauseStart + pauseLength;
        QVERIFY2(resumed < end, "no sound after the pause");
        const std::optional<qsizetype> changed = recorder->toneStart(resumed, 880);
        QVERIFY2(changed, "the tone after the discard was not heard");

        const qsizetype before = pauseStart - *onset;
        const qsizetype after = *changed - resumed;
        const qsizetype gaps = recorder->silentSamples(*onset, before) + recorder->silentSamples(resumed, after);
        const double heardMs = toMs(before + after - gaps);
        const double pauseErrorMs = toMs(pauseLength) - pausedMs;
        qInfo("heard %.1f ms of 440 Hz (position at the discard %.1f ms: %+.1f ms), silent %.1f ms for a pause "
              "of %.1f ms (%+.1f ms), gaps %.1f ms in all",
              heardMs, positionMs, heardMs - positionMs, toMs(pauseLength), pausedMs, pauseErrorMs, toMs(gaps));
        QVERIFY2(gaps <= (before + after) * wineGapShare, "the tone was mostly gaps");
        QVERIFY2(std::abs(pauseErrorMs) <= promptSoundMs,
                 qPrintable(QStringLiteral("silent %1 ms for a pause of %2 ms").arg(toMs(pauseLength)).arg(pausedMs)));
        QVERIFY2(std::abs(heardMs - positionMs) <= positionToleranceMs + toMs(gaps),
                 qPrintable(
                     QStringLiteral("the position was %1 ms, the listener heard %2 ms").arg(positionMs).arg(heardMs)));
        // Level and pitch of each tone, gaps left out.
        const auto verifySound = [&](qsizetype from, qsizetype to, double hz) {
            from += MonitorRecorder::samples(0.02);
            const double heardHz = recorder->medianPitch(from, to - from);
            const double rms = recorder->soundRms(from, to - from);
            qInfo("%.0f Hz tone: heard %.2f Hz at rms %.4f", hz, heardHz, rms);
            QVERIFY2(std::abs(heardHz - hz) < hz * 0.005, qPrintable(QStringLiteral("heard %1 Hz").arg(heardHz)));
            QVERIFY2(std::abs(rms - 0.5 / std::numbers::sqrt2) < 0.02, qPrintable(QStringLiteral("rms %1").arg(rms)));
        };
        verifySound(*onset, pauseStart, 440);
        if (QTest::currentTestFailed())
            return;
        // The volume was turned down to a quarter `after_ms` after the
        // discard: heard within the listener's bound of when the sink had
        // played that long of the new tone.
        const qsizetype turnedDown = *changed
            + MonitorRecorder::samples(value(QStringLiteral("volume"), QStringLiteral("after_ms")) / 1000.0);
        const qsizetype window = MonitorRecorder::samples(0.005);
        const qsizetype last = recorder->lastSound(*changed, end).value_or(end);
        std::optional<qsizetype> quieter;
        for (qsizetype at = turnedDown - MonitorRecorder::samples(0.1); at + window <= last && !quieter;
             at += window / 5) {
            // Quieter, but not one of Wine's gaps.
            const double rms = recorder->soundRms(at, window);
            if (rms < 0.5 / std::numbers::sqrt2 * 0.6 && rms > 0.5 / std::numbers::sqrt2 * 0.1
                && recorder->silentSamples(at, window) == 0)
                quieter = at;
        }
        QVERIFY2(quieter, "the volume did not change");
        qInfo("volume heard %.1f ms after the change", toMs(*quieter - turnedDown));
        QVERIFY2(toMs(*quieter - turnedDown) <= promptChangeMs + toMs(gaps),
                 qPrintable(QStringLiteral("volume heard %1 ms after the change").arg(toMs(*quieter - turnedDown))));
        verifySound(*changed, *quieter, 880);
        const qsizetype quarterFrom = *quieter + MonitorRecorder::samples(0.05);
        const double quarter = recorder->soundRms(quarterFrom, last - quarterFrom);
        QVERIFY2(std::abs(quarter - 0.125 / std::numbers::sqrt2) < 0.01,
                 qPrintable(QStringLiteral("rms %1").arg(quarter)));
    }

    // The Windows output under Wine while the sound server behind Wine's
    // device dies and comes back: the tone comes back by itself.
    void wasapiUnderWineThroughOutage()
    {
        const QString check = qEnvironmentVariable("MOSSGATE_WASAPI_CHECK");
        if (check.isEmpty() || qEnvironmentVariableIsEmpty("WINEPREFIX"))
            QSKIP("MOSSGATE_WASAPI_CHECK (wasapi_check.exe) and WINEPREFIX are not set");
        std::unique_ptr<MonitorRecorder> recorder = record();
        QVERIFY(recorder);
        QProcess wine;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        environment.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        wine.setProcessEnvironment(environment);
        wine.start(QStringLiteral("wine"), {check, QStringLiteral("--steady"), QStringLiteral("8")});
        QString printed;
        QTRY_VERIFY_WITH_TIMEOUT(
            (printed += QString::fromLocal8Bit(wine.readAllStandardOutput()).remove(QLatin1Char('\r')),
             printed.contains(QStringLiteral("steady s=2 "))),
            60000);
        QVERIFY2(recorder->firstSound(0), "no sound reached the sink");

        m_pulse->kill();
        recorder.reset();
        startServer();
        QElapsedTimer back;
        back.start();
        recorder = record();
        QVERIFY(recorder);
        const std::optional<qsizetype> returned = recorder->awaitSound(0);
        QVERIFY2(returned, "the tone did not come back");
        const double backMs = msSince(back, *recorder, *returned);
        QVERIFY(wine.waitForFinished(60000));
        printed += QString::fromLocal8Bit(wine.readAllStandardOutput()).remove(QLatin1Char('\r'));
        qInfo("%s", qPrintable(printed.trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "))));
        qInfo("tone back %.1f ms after the server", backMs);
        QVERIFY2(printed.contains(QStringLiteral("\ndone")), qPrintable(printed));
        QVERIFY2(backMs <= serverReturnMs + recorderSlackMs,
                 qPrintable(QStringLiteral("the tone came back %1 ms after the server").arg(backMs)));
        // The device is there again, as the output says at the end.
        QVERIFY2(printed.contains(QRegularExpression(QStringLiteral("available=1\n(?!steady)"))), qPrintable(printed));
    }

    void survivesDestructionAtAnyMoment_data()
    {
        QTest::addColumn<QString>("moment");
        QTest::newRow("never started") << "unstarted";
        QTest::newRow("right after start") << "started";
        QTest::newRow("while playing") << "playing";
        QTest::newRow("while paused") << "paused";
        QTest::newRow("right after a discard") << "discarded";
        QTest::newRow("while no server is there") << "serverless";
        QTest::newRow("while the server comes back") << "returning";
    }

    // The output goes away cleanly whatever it is doing: no crash, no hang,
    // and its stream leaves the server.
    void survivesDestructionAtAnyMoment()
    {
        QFETCH(QString, moment);
        for (int round = 0; round < 5; ++round) {
            auto output = audio_backend::createPlatformOutput(applicationName);
            ToneRenderer tone(output->format(), 440, 0.5F);
            const auto outputFirst = qScopeGuard([&output] { output.reset(); });
            if (moment == QLatin1String("unstarted")) {
                output.reset();
                continue;
            }
            if (moment == QLatin1String("serverless") || moment == QLatin1String("returning"))
                m_pulse->kill();
            output->start(&tone, moment != QLatin1String("paused"));
            if (moment == QLatin1String("playing") || moment == QLatin1String("discarded")) {
                QTRY_VERIFY_WITH_TIMEOUT(tone.rendered() > 0, waitMs);
            } else if (moment == QLatin1String("paused")) {
                QTRY_VERIFY_WITH_TIMEOUT(tone.rendered() > 0, waitMs);
                output->setRunning(false);
            } else if (moment == QLatin1String("returning")) {
                startServer(false);
                QTest::qWait(round * 20);
            }
            if (moment == QLatin1String("discarded")) {
                // The change runs with the output's lock held; the output is
                // not destroyed from inside it, but right after it.
                output->withRenderingStopped([&] { tone.setTone(880, 0.5F); }, true);
            }
            output.reset();
            if (!m_pulse->running())
                startServer(false);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!sinkInputs().contains(QStringLiteral("Mossgate Radio test")), waitMs);
        if (moment == QLatin1String("serverless") || moment == QLatin1String("returning")) {
            // Started in haste above (nothing was recorded): settled again for what follows.
            m_pulse->stop();
            startServer();
        }
    }
};

QTEST_GUILESS_MAIN(TestPlatformOutput)
#include "tst_platform_output.moc"
