// The audio player as the playback engine uses it: the real backend (our
// HTTP, FFmpeg, the timeline) against the test HTTP server, playing into an
// output that keeps real time like a sound card and records what the
// listener hears.
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <QDir>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "audio_fixtures.h"
#include "clocked_output.h"
#include "memory_source.h"
#include "mossgate/audio_backend.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using audio::AudioPlayer;
using audio::LoopMode;
using audio::PlayerErrorEvent;
using audio::ProcessingState;
using audio::StreamSource;
using mossgate::test::AudioFormat;
using mossgate::test::MemorySource;
using mossgate::test::TestHttpServer;
using mossgate::test::Tone;
using Behaviour = TestHttpServer::Response::Behaviour;

namespace {

constexpr int sampleRate = 44100;
constexpr int waitMs = 15000;
constexpr double rampSeconds = 4.0;
constexpr double rampLow = -0.9;
constexpr double rampHigh = 0.9;

// A 16-bit mono WAV whose every sample tells its own time: a straight rise
// from rampLow to rampHigh over rampSeconds. Where the listener starts
// hearing it says where in the entry the player began.
QByteArray rampWav()
{
    const int frames = int(rampSeconds * sampleRate);
    QByteArray data;
    data.reserve(44 + frames * 2);
    const auto put32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i)
            data.append(char((v >> (8 * i)) & 0xff));
    };
    const auto put16 = [&](quint16 v) {
        data.append(char(v & 0xff));
        data.append(char(v >> 8));
    };
    data.append("RIFF");
    put32(quint32(36 + frames * 2));
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(1);
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    data.append("data");
    put32(quint32(frames * 2));
    for (int i = 0; i < frames; ++i) {
        const double value = rampLow + (rampHigh - rampLow) * i / frames;
        put16(quint16(qint16(std::lround(value * 32767))));
    }
    return data;
}

// The time in the ramp that a sample value stands for.
double rampTime(float sample)
{
    return (double(sample) - rampLow) / (rampHigh - rampLow) * rampSeconds;
}

// What the listener hears, as the test's output records it: every period,
// silence included, from the output's thread.
class SampleProbe
{
public:
    SampleProbe() = default;

    std::unique_ptr<audio_backend::AudioOutput> makeOutput()
    {
        auto output = std::make_unique<test::ClockedOutput>();
        output->setListener([this](const float *samples, std::int64_t frames) {
            std::lock_guard lock(m_mutex);
            m_samples.append(QVector<float>(samples, samples + frames));
        });
        return output;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_samples.clear();
    }
    // Everything heard since the last clear(), from its first sound to its
    // last (silence between stays).
    QVector<float> sound() const
    {
        std::lock_guard lock(m_mutex);
        qsizetype first = 0;
        while (first < m_samples.size() && std::abs(m_samples[first]) < 1e-4f)
            ++first;
        qsizetype end = m_samples.size();
        while (end > first && std::abs(m_samples[end - 1]) < 1e-4f)
            --end;
        return m_samples.mid(first, end - first);
    }
    qsizetype soundCount() const { return sound().size(); }
    // What was heard, skipping the first `skip` seconds of sound (codec
    // start-up).
    QVector<float> samples(double skip = 0.05) const
    {
        const auto all = sound();
        return all.mid(std::min<qsizetype>(all.size(), qsizetype(skip * sampleRate)));
    }
    // The first sample heard since the last clear() that is not silence.
    std::optional<float> firstSound() const
    {
        const auto all = sound();
        return all.isEmpty() ? std::nullopt : std::optional(all.first());
    }

private:
    mutable std::mutex m_mutex;
    QVector<float> m_samples;
};

double peak(const QVector<float> &samples)
{
    double highest = 0;
    for (float s : samples)
        highest = std::max(highest, double(std::abs(s)));
    return highest;
}

double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

double rms(const QVector<float> &samples)
{
    double sum = 0;
    for (float s : samples)
        sum += double(s) * s;
    return samples.isEmpty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Dominant frequency of a pure tone, from its zero crossings.
double frequency(const QVector<float> &samples)
{
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    return samples.size() < 2 ? 0 : crossings / 2.0 / (double(samples.size()) / sampleRate);
}

// The threads of this process: each open entry decodes on one of its own.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

} // namespace

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

// Waits until `seconds` of sound have been heard.
#define RECEIVES_SECONDS(probe, seconds)                                                                               \
    QTRY_VERIFY_WITH_TIMEOUT((probe).soundCount() >= qsizetype((seconds)*sampleRate), waitMs)

#define HEARS_TONE(probe, hz)                                                                                          \
    do {                                                                                                               \
        const auto heard_ = (probe).samples();                                                                         \
        QVERIFY2(rms(heard_) > 0.2, qPrintable(QStringLiteral("rms %1").arg(rms(heard_))));                            \
        QVERIFY2(std::abs(frequency(heard_) - (hz)) < (hz)*0.03,                                                       \
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(frequency(heard_)).arg(hz)));            \
    } while (false)

// The first sound heard is the ramp's sample at `seconds`, within 2 ms.
#define STARTS_AT(probe, seconds)                                                                                      \
    do {                                                                                                               \
        QTRY_VERIFY_WITH_TIMEOUT((probe).firstSound().has_value(), waitMs);                                            \
        const double at_ = rampTime(*(probe).firstSound());                                                            \
        QVERIFY2(std::abs(at_ - (seconds)) <= 0.002,                                                                   \
                 qPrintable(QStringLiteral("first sound at %1 s, expected %2 s").arg(at_).arg(seconds)));              \
    } while (false)

class TestAudioPlayer : public QObject
{
    Q_OBJECT

    // The probe outlives the player: the player stops its output first.
    struct Rig {
        SampleProbe probe;
        std::unique_ptr<AudioPlayer> player;
    };

    // `reconnectWindow`: how long a stream that met a network interruption
    // (a silent server among them) is asked for again before it fails.
    std::unique_ptr<Rig> makeRig(const QString &caFile = {}, std::chrono::seconds timeout = 15s,
                                 std::chrono::milliseconds reconnectWindow = 60s)
    {
        auto rig = std::make_unique<Rig>();
        audio_backend::PlayerOptions options;
        options.output = [probe = &rig->probe] { return probe->makeOutput(); };
        options.caFile = caFile;
        options.networkTimeout = timeout;
        options.reconnectPause = {100ms, 100ms};
        options.reconnectWindow = reconnectWindow;
        rig->player = audio_backend::createPlayer(std::move(options));
        return rig;
    }

    QString url(const char *path) const { return m_http->baseAddress() + QLatin1String(path); }
    StreamSource source(const char *path, const QString &tag = QStringLiteral("t")) const { return {url(path), tag}; }

    void serveTone(const QByteArray &path, Tone tone, bool rangeSupport = true)
    {
        m_http->serveBytes(path, test::generateTone(tone), test::contentType(tone.format), rangeSupport);
    }

    std::unique_ptr<TestHttpServer> m_http;
    std::unique_ptr<TestHttpServer> m_https;
    QByteArray m_longWav;

private Q_SLOTS:
    void initTestCase()
    {
        audio_backend::initialize();
        m_http = std::make_unique<TestHttpServer>();
        m_https = std::make_unique<TestHttpServer>(TestHttpServer::Tls::On);

        const std::pair<const char *, AudioFormat> formats[] = {
            {"/tone.wav", AudioFormat::Wav},       {"/tone.mp3", AudioFormat::Mp3},
            {"/tone.ogg", AudioFormat::OggVorbis}, {"/tone.opus", AudioFormat::Opus},
            {"/tone.flac", AudioFormat::Flac},     {"/tone.m4a", AudioFormat::M4a},
            {"/tone.aac", AudioFormat::Aac},       {"/tone.alac.m4a", AudioFormat::Alac},
        };
        for (const auto &[path, format] : formats)
            serveTone(path, Tone{.format = format, .seconds = 4});
        serveTone("/norange.mp3", Tone{.format = AudioFormat::Mp3, .seconds = 4}, false);
        serveTone("/norange.ogg", Tone{.format = AudioFormat::OggVorbis, .seconds = 4}, false);
        m_https->serveBytes("/tone.ogg", test::generateTone({.format = AudioFormat::OggVorbis, .seconds = 4}),
                            "audio/ogg");
        TestHttpServer::Response redirect = TestHttpServer::Response::withStatus(302);
        redirect.headers.append({"Location", url("/tone.wav").toUtf8()});
        m_http->setRoute("/moved.wav", {redirect});
        m_http->serveBytes("/ramp.wav", rampWav(), "audio/wav");

        serveTone("/a.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440});
        serveTone("/b.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 880});
        serveTone("/c.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 660});
        serveTone("/short-a.ogg", {.format = AudioFormat::OggVorbis, .seconds = 1, .frequency = 440});
        serveTone("/short-b.ogg", {.format = AudioFormat::OggVorbis, .seconds = 1, .frequency = 880});

        // Binary noise: no format's signature, and not text either.
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        quint32 state = 12345;
        for (char &byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        m_http->serveBytes("/garbage.mp3", noise, "audio/mpeg");
        const QByteArray m4a = test::generateTone({.format = AudioFormat::M4a, .seconds = 4});
        m_http->serveBytes("/truncated.m4a", m4a.left(m4a.size() / 2), "audio/mp4");
        m_http->serveBytes("/empty.mp3", QByteArray(), "audio/mpeg");
        m_http->serveBytes("/error-page.mp3",
                           "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head>"
                           "<body><h1>Bad Gateway</h1><p>The upstream server is down.</p></body></html>",
                           "audio/mpeg");
        TestHttpServer::Response silent;
        silent.behaviour = Behaviour::StallBeforeHead;
        m_http->setRoute("/silent", {silent});

        // Levelling: tones at known levels.
        serveTone("/level-0.5.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.5});
        serveTone("/level-0.158.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 880, .amplitude = 0.158});
        serveTone("/level-0.708.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.708});
        serveTone("/level-0.25.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.25});
        serveTone("/gapless-440.wav", {.format = AudioFormat::Wav, .seconds = 1.5, .frequency = 440, .amplitude = 0.25});
        serveTone("/gapless-880.wav", {.format = AudioFormat::Wav, .seconds = 1.5, .frequency = 880, .amplitude = 0.25});

        m_longWav = test::generateTone({.format = AudioFormat::Wav, .seconds = 6, .frequency = 440});
    }

    void playsEachFormat_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("tls");
        QTest::newRow("wav") << "/tone.wav" << false;
        QTest::newRow("mp3") << "/tone.mp3" << false;
        QTest::newRow("ogg vorbis") << "/tone.ogg" << false;
        QTest::newRow("opus") << "/tone.opus" << false;
        QTest::newRow("flac") << "/tone.flac" << false;
        QTest::newRow("aac in m4a") << "/tone.m4a" << false;
        QTest::newRow("aac in adts") << "/tone.aac" << false;
        QTest::newRow("alac in m4a") << "/tone.alac.m4a" << false;
        QTest::newRow("mp3 from a server without ranges") << "/norange.mp3" << false;
        QTest::newRow("ogg from a server without ranges") << "/norange.ogg" << false;
        QTest::newRow("ogg over https") << "/tone.ogg" << true;
        QTest::newRow("wav behind a redirect") << "/moved.wav" << false;
    }

    // Loads, sounds at the right pitch, knows its exact length, seeks exactly,
    // and every stream request carries the user agent.
    void playsEachFormat()
    {
        QFETCH(QString, address);
        QFETCH(bool, tls);
        TestHttpServer &server = tls ? *m_https : *m_http;
        server.clearRequests();
        auto rig = makeRig(tls ? server.caCertificatePath() : QString());
        AudioPlayer &player = *rig->player;

        FINISHES(player.setQueue({{server.baseAddress() + address, QStringLiteral("x")}}, 0, 0ms));
        QCOMPARE(player.currentIndex(), 0);
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        QVERIFY(!player.playing());

        player.play();
        QVERIFY(player.playing());
        RECEIVES_SECONDS(rig->probe, 0.4);
        HEARS_TONE(rig->probe, 440.0);
        // Exact from the start, or (ADTS, which carries no length) once the
        // entry has been decoded to its end.
        QTRY_VERIFY_WITH_TIMEOUT(player.duration().has_value() && std::abs((*player.duration() - 4000ms).count()) <= 50,
                                 waitMs);

        FINISHES(player.seek(2000ms));
        QVERIFY2(std::abs((player.position() - 2000ms).count()) <= 100,
                 qPrintable(QStringLiteral("position %1 ms").arg(player.position().count())));
        // What is heard from now on is the entry from 2 s on: the position
        // moves on from there with the sound.
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.5);
        HEARS_TONE(rig->probe, 440.0);
        // (The position is read every 200 ms while playing.)
        QVERIFY2(player.position() >= 2250ms && player.position() <= 3000ms,
                 qPrintable(QStringLiteral("position %1 ms after half a second").arg(player.position().count())));

        const auto requests = server.requests();
        QVERIFY(!requests.isEmpty());
        for (const auto &request : requests)
            QCOMPARE(request.header("user-agent"), QByteArray(audio_backend::streamUserAgent));
    }

    void reportsStateAndPosition()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        QSignalSpy states(&player, &AudioPlayer::playbackStateChanged);
        QSignalSpy positions(&player, &AudioPlayer::positionChanged);

        FINISHES(player.setQueue({source("/ramp.wav", QStringLiteral("a"))}, 0, 1500ms));
        QVERIFY(!states.isEmpty());
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        QVERIFY(std::abs((player.position() - 1500ms).count()) <= 100);
        QCOMPARE(player.duration(), std::optional(4000ms));
        QCOMPARE(player.speed(), 1.0);
        QCOMPARE(player.queueLength(), 1);

        states.clear();
        player.play();
        QCOMPARE(states.count(), 1);
        QVERIFY(player.playing());
        STARTS_AT(rig->probe, 1.5);

        // About five reports a second while playing, moving forwards.
        positions.clear();
        const auto before = player.position();
        QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 5, waitMs);
        QVERIFY(player.position() > before + 700ms);
        // The whole entry is fetched ahead of playback.
        QTRY_COMPARE_WITH_TIMEOUT(player.bufferedPosition(), 4000ms, waitMs);

        FINISHES(player.pause());
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Ready);

        // A stop releases the stream; play opens it again where it stopped.
        const auto stoppedAt = player.position();
        FINISHES(player.stop());
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Idle);
        QCOMPARE(player.currentIndex(), 0);
        // The position is what was heard: play resumes with the next sample.
        rig->probe.clear();
        player.play();
        STARTS_AT(rig->probe, double(stoppedAt.count()) / 1000);
        QTRY_COMPARE_WITH_TIMEOUT(player.processingState(), ProcessingState::Ready, waitMs);
    }

    // A replaced queue keeps playing when the player played and stays paused
    // when it was paused.
    void playingFlagSurvivesQueueReplacement()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setQueue({source("/a.wav")}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.2);

        FINISHES(player.setQueue({source("/c.wav"), source("/b.wav")}, 1, 0ms));
        QVERIFY(player.playing());
        QCOMPARE(player.currentIndex(), 1);
        rig->probe.clear(); // the old entry's last chunks have come in by now
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 880.0);

        FINISHES(player.pause());
        FINISHES(player.setQueue({source("/ramp.wav")}, 0, 0ms));
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        // Nothing ran while paused: sound starts at the entry's first sample.
        rig->probe.clear();
        player.play();
        STARTS_AT(rig->probe, 0.0);
    }

    // A seek while paused is shown at once (the deck and the desktop's
    // controls read the position while nothing plays), and a new queue that
    // keeps the entry, then the play, go on from there.
    void pausedSeekIsShownAndKept()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setQueue({source("/ramp.wav")}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.3);
        FINISHES(player.pause());

        QSignalSpy positions(&player, &AudioPlayer::positionChanged);
        const auto seeking = test::startTask(player.seek(3000ms));
        QCOMPARE(positions.count(), 1);
        QCOMPARE(player.position(), 3000ms);
        QTRY_VERIFY_WITH_TIMEOUT(seeking->finished, waitMs);
        QVERIFY2(!seeking->error, qPrintable(seeking->message()));
        QCOMPARE(player.position(), 3000ms);

        // The engine hands a new queue over with the position it shows.
        FINISHES(player.setQueue({source("/a.wav"), source("/ramp.wav")}, 1, player.position()));
        QCOMPARE(player.position(), 3000ms);
        rig->probe.clear();
        player.play();
        STARTS_AT(rig->probe, 3.0);
    }

    // A new queue that plays the same stream at the current index keeps the
    // open entry as it is: no new request, and the listener hears the ramp
    // on without a sample repeated, skipped or put apart by silence.
    void newQueueKeepsThePlayingEntry()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setQueue({source("/ramp.wav"), source("/a.wav")}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 1.0);
        const auto requestsBefore = m_http->requestsFor("/ramp.wav").size();

        QSignalSpy indexes(&player, &AudioPlayer::currentIndexChanged);
        FINISHES(player.setQueue({source("/b.wav"), source("/ramp.wav")}, 1, player.position()));
        QCOMPARE(player.currentIndex(), 1);
        QVERIFY(indexes.count() >= 1);
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        QTRY_COMPARE_WITH_TIMEOUT(player.processingState(), ProcessingState::Completed, waitMs);
        QCOMPARE(m_http->requestsFor("/ramp.wav").size(), requestsBefore);

        const QVector<float> heard = rig->probe.sound();
        QVERIFY2(std::abs(heard.size() - qsizetype(rampSeconds * sampleRate)) <= 2,
                 qPrintable(QStringLiteral("%1 samples heard").arg(heard.size())));
        // One 16-bit step a sample at most: a repeat, a skip or a hole jumps.
        float largestStep = 0;
        for (qsizetype i = 1; i < heard.size(); ++i)
            largestStep = std::max(largestStep, std::abs(heard[i] - heard[i - 1]));
        QVERIFY2(largestStep < 1e-3f, qPrintable(QStringLiteral("a jump of %1").arg(largestStep)));
    }

    void eachCallerLearnsItsOwnOutcome_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("a switch to a broken entry") << "switch";
        QTest::newRow("a pause while the stream reconnects") << "pause";
    }

    // A queue hand-over that waits for its entry learns its own outcome:
    // another caller's request failing meanwhile, or a pause that closes a
    // reconnecting stream, does not fail it (the queue is in place).
    void eachCallerLearnsItsOwnOutcome()
    {
        QFETCH(QString, then);
        TestHttpServer::Response away;
        away.behaviour = Behaviour::CloseWithoutAnswer;
        m_http->setRoute("/away.wav", {away});
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        if (then == QLatin1String("pause"))
            player.play();
        const auto handOver = test::startTask(player.setQueue(
            {source(then == QLatin1String("switch") ? "/silent" : "/away.wav"), source("/garbage.mp3")}, 0, 0ms));
        if (then == QLatin1String("switch")) {
            QTRY_VERIFY_WITH_TIMEOUT(!m_http->requestsFor("/silent").isEmpty(), waitMs);
            const auto switching = test::startTask(player.seek(0ms, 1));
            QTRY_VERIFY_WITH_TIMEOUT(switching->finished, waitMs);
            QVERIFY(switching->failedWith<audio::AudioPlayerError>());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(player.processingState(), ProcessingState::Buffering, waitMs);
            FINISHES(player.pause());
        }
        QTRY_VERIFY_WITH_TIMEOUT(handOver->finished, waitMs);
        QVERIFY2(!handOver->error, qPrintable(handOver->message()));
        QCOMPARE(player.queueLength(), 2);
    }

    // The player reads its entries from whatever source it is given: here
    // objects in memory, joined gaplessly, with no server asked.
    void playsFromAnyByteSource()
    {
        const QHash<QString, QByteArray> objects{
            {QStringLiteral("mem:a"), test::generateTone({.format = AudioFormat::Flac, .seconds = 1, .frequency = 440})},
            {QStringLiteral("mem:b"), test::generateTone({.format = AudioFormat::Flac, .seconds = 1, .frequency = 880})},
        };
        SampleProbe probe;
        audio_backend::PlayerOptions options;
        options.output = [&probe] { return probe.makeOutput(); };
        QStringList opened;
        options.openSource = [&](const StreamSource &entry, audio_backend::ByteSourceEvents) {
            opened << entry.uri;
            return std::make_unique<MemorySource>(objects.value(entry.uri));
        };
        const auto requestsBefore = m_http->requests().size();
        auto player = audio_backend::createPlayer(std::move(options));
        FINISHES(player->setQueue(
            {{QStringLiteral("mem:a"), QStringLiteral("a")}, {QStringLiteral("mem:b"), QStringLiteral("b")}}, 0, 0ms));
        player->play();
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Completed, waitMs);
        player.reset();
        QCOMPARE(opened, (QStringList{QStringLiteral("mem:a"), QStringLiteral("mem:b")}));
        QCOMPARE(m_http->requests().size(), requestsBefore);
        QCOMPARE(probe.soundCount(), qsizetype(2 * sampleRate));
    }

    // An object the decoder cannot seek in (a live source: no length, no
    // going back): a seek there is answered, the entry plays on from where
    // it was, shown as such, and nothing fails.
    void seekThatCannotBeCarriedOutPlaysOn()
    {
        SampleProbe probe;
        audio_backend::PlayerOptions options;
        options.output = [&probe] { return probe.makeOutput(); };
        options.openSource = [](const StreamSource &, audio_backend::ByteSourceEvents) {
            return std::make_unique<MemorySource>(rampWav(), MemorySource::Size::Unknown);
        };
        auto player = audio_backend::createPlayer(std::move(options));
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);
        FINISHES(player->setQueue({{QStringLiteral("live:ramp"), QStringLiteral("r")}}, 0, 0ms));
        player->play();
        RECEIVES_SECONDS(probe, 0.5);
        FINISHES(player->seek(3000ms));
        QVERIFY(player->playing());
        QVERIFY2(player->position() < 2000ms, qPrintable(QString::number(player->position().count())));
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Completed, waitMs);
        QVERIFY(errors.isEmpty());
        // Heard on to the ramp's end, without a jump.
        const QVector<float> heard = probe.sound();
        QVERIFY2(rampTime(heard.last()) > rampSeconds - 0.01, qPrintable(QString::number(rampTime(heard.last()))));
        QCOMPARE(heard.size(), qsizetype(rampSeconds * sampleRate));
    }

    void switchesToAnotherEntry()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        QSignalSpy indexes(&player, &AudioPlayer::currentIndexChanged);
        FINISHES(player.setQueue({source("/a.wav"), source("/b.wav"), source("/c.wav")}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 440.0);

        indexes.clear();
        FINISHES(player.seek(0ms, 2));
        QCOMPARE(player.currentIndex(), 2);
        QCOMPARE(indexes.count(), 1);
        QVERIFY(player.position() < 300ms);
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 660.0);
        QVERIFY(player.playing());
    }

    void continuesAfterTheLastEntry_data()
    {
        QTest::addColumn<LoopMode>("loop");
        QTest::newRow("loop all wraps to the first") << LoopMode::All;
        QTest::newRow("loop off completes") << LoopMode::Off;
    }

    void continuesAfterTheLastEntry()
    {
        QFETCH(LoopMode, loop);
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        QSignalSpy indexes(&player, &AudioPlayer::currentIndexChanged);
        // Gapless: the first entry is fetched while the last one still plays.
        std::optional<std::optional<int>> indexWhenFirstRequested;
        connect(m_http.get(), &TestHttpServer::requestReceived, &player, [&](const TestHttpServer::Request &request) {
            if (request.path == "/short-a.ogg" && !indexWhenFirstRequested)
                indexWhenFirstRequested = player.currentIndex();
        });
        // Set first: these entries are so short that the next one is asked
        // for while the first still opens.
        FINISHES(player.setLoopMode(loop));
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/short-b.ogg")}, 1, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.2);
        HEARS_TONE(rig->probe, 880.0);
        indexes.clear();

        if (loop == LoopMode::Off) {
            QTRY_COMPARE_WITH_TIMEOUT(player.processingState(), ProcessingState::Completed, waitMs);
            QCOMPARE(player.currentIndex(), 1);
            QVERIFY(indexes.isEmpty());
            QVERIFY(player.playing());
            // A seek brings a completed entry back.
            rig->probe.clear();
            FINISHES(player.seek(0ms));
            QCOMPARE(player.processingState(), ProcessingState::Ready);
            RECEIVES_SECONDS(rig->probe, 0.3);
            HEARS_TONE(rig->probe, 880.0);
            QVERIFY(player.position() < 700ms);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 0, waitMs);
        QCOMPARE(indexWhenFirstRequested, std::optional<std::optional<int>>(1));
        QVERIFY(player.position() < 500ms);
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 440.0);
        QCOMPARE(player.processingState(), ProcessingState::Ready);
    }

    // Radio runs for hours: an entry that has played is released, its
    // stream, decoder and thread with it. Only the entry playing and the one
    // prepared to follow it are open, each decoding on one thread.
    void releasesEveryEntryThatHasPlayed()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setLoopMode(LoopMode::All));
        const int before = threadCount();
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/short-b.ogg")}, 0, 0ms));
        m_http->clearRequests();
        int most = 0;
        QSignalSpy indexes(&player, &AudioPlayer::currentIndexChanged);
        connect(&player, &AudioPlayer::currentIndexChanged, this, [&] { most = std::max(most, threadCount()); });
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(indexes.count() >= 6, 30000);
        QVERIFY2(most <= before + 2,
                 qPrintable(QStringLiteral("%1 threads before, %2 while playing").arg(before).arg(most)));
        // Each entry was fetched once for each time it played.
        QVERIFY(m_http->requests().size() <= indexes.count() + 2);
    }

    void reportsFailedEntries_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("404") << m_http->baseAddress() + "/missing.mp3"
                             << "404";
        QTest::newRow("garbage") << m_http->baseAddress() + "/garbage.mp3"
                                 << "garbage.mp3";
        QTest::newRow("no bytes at all") << m_http->baseAddress() + "/empty.mp3"
                                         << "empty.mp3";
        QTest::newRow("an HTML error page sent as audio") << m_http->baseAddress() + "/error-page.mp3"
                                                          << "error-page.mp3";
        QTest::newRow("truncated") << m_http->baseAddress() + "/truncated.m4a"
                                   << "";
        QTest::newRow("untrusted certificate") << m_https->baseAddress() + "/tone.ogg"
                                               << "tone.ogg";
        QTest::newRow("no answer") << m_http->baseAddress() + "/silent"
                                   << "";
    }

    // The failing entry's index comes with the error, the load fails, and the
    // player is usable afterwards.
    void reportsFailedEntries()
    {
        QFETCH(QString, address);
        QFETCH(QString, message);
        // Trusts the system's authorities only; gives up on a silent server soon.
        auto rig = makeRig({}, 1s, 1500ms);
        AudioPlayer &player = *rig->player;
        QSignalSpy errors(&player, &AudioPlayer::errorOccurred);

        const auto loading = mossgate::test::startTask(
            player.setQueue({source("/a.wav"), {address, QStringLiteral("bad")}, source("/c.wav")}, 1, 0ms));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, waitMs);
        QVERIFY(loading->error);
        QVERIFY2(loading->error->contains(message), qPrintable(*loading->error));
        QCOMPARE(errors.count(), 1);
        const auto event = errors.first().first().value<PlayerErrorEvent>();
        QCOMPARE(event.index, 1);
        QCOMPARE(player.currentIndex(), 1);
        QCOMPARE(player.processingState(), ProcessingState::Idle);
        QVERIFY(player.playing()); // still wanted: the engine moves on

        FINISHES(player.seek(0ms, 2));
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 660.0);
        QCOMPARE(errors.count(), 1);
    }

    // An entry prepared for a gapless start that fails is reported as the
    // failed entry, but only once the current one has played to its end:
    // neither the queue hand-over that may still be under way (the next
    // entry of a short track is prepared while it opens) nor the current
    // track suffers from it.
    void reportsFailureOfTheNextEntry()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        QSignalSpy errors(&player, &AudioPlayer::errorOccurred);
        qsizetype heardBeforeError = -1;
        connect(&player, &AudioPlayer::errorOccurred, this, [&] { heardBeforeError = rig->probe.soundCount(); });
        player.play();
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/missing.ogg")}, 0, 0ms));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, waitMs);
        QCOMPARE(errors.first().first().value<PlayerErrorEvent>().index, 1);
        QCOMPARE(player.currentIndex(), 1);
        // The whole second of the first entry was heard.
        QVERIFY2(heardBeforeError >= qsizetype(0.95 * sampleRate),
                 qPrintable(QStringLiteral("%1 samples before the error").arg(heardBeforeError)));
        HEARS_TONE(rig->probe, 440.0);
        QCOMPARE(errors.count(), 1);
    }

    void stalledServer_data()
    {
        QTest::addColumn<bool>("stallsOnce");
        QTest::newRow("stalls once, then serves again") << true;
        QTest::newRow("stalls every time") << false;
    }

    // A stream that stops arriving makes the player buffer, then either
    // resume or report an error; it never just sits there.
    void stalledServer()
    {
        QFETCH(bool, stallsOnce);
        const qsizetype stallAfter = 44 + qsizetype(1.5 * sampleRate * 2); // 1.5 s of 16-bit mono
        const QByteArray path = stallsOnce ? "/stall-once.wav" : "/stall-always.wav";
        if (stallsOnce) {
            m_http->serveBytes(path, m_longWav, "audio/wav");
            m_http->interruptNext(path, Behaviour::StallInBody, stallAfter);
        } else {
            TestHttpServer::Response stalling;
            stalling.headers = {{"Content-Type", "audio/wav"}};
            stalling.body = m_longWav;
            stalling.behaviour = Behaviour::StallInBody;
            stalling.stallAfterBytes = stallAfter;
            m_http->setRoute(path, {stalling});
        }
        auto rig = makeRig({}, 1s, 1500ms);
        AudioPlayer &player = *rig->player;
        QSignalSpy errors(&player, &AudioPlayer::errorOccurred);
        QList<ProcessingState> seen;
        connect(&player, &AudioPlayer::playbackStateChanged, this, [&] { seen.append(player.processingState()); });

        const auto loading = mossgate::test::startTask(player.setQueue({source(path.constData())}, 0, 0ms));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, 30000);
        if (stallsOnce) {
            QVERIFY2(!loading->error, qPrintable(loading->error.value_or(QString())));
            QTRY_VERIFY_WITH_TIMEOUT(player.position() > 3000ms, 30000);
            QVERIFY(errors.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
            QCOMPARE(errors.first().first().value<PlayerErrorEvent>().index, 0);
            QCOMPARE(player.processingState(), ProcessingState::Idle);
        }
        QVERIFY2(seen.contains(ProcessingState::Buffering), "never reported buffering");
        m_http->dropConnections();
    }

    void volumeScalesSamples()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setQueue({source("/a.wav")}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.4);
        const double full = rms(rig->probe.samples());

        FINISHES(player.setVolume(0.5));
        QCOMPARE(player.volume(), 0.5);
        // Buffers already past the volume stage still play at the old level.
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.8);
        const double half = rms(rig->probe.samples(0.4));
        QVERIFY2(std::abs(half / full - 0.5) < 0.02, qPrintable(QStringLiteral("%1 -> %2").arg(full).arg(half)));
    }

    void levellingGain_data()
    {
        QTest::addColumn<std::optional<audio::Loudness>>("loudness");
        QTest::addColumn<double>("gain");
        using L = audio::Loudness;
        QTest::newRow("no figures: unity") << std::optional<L>() << 0.0;
        QTest::newRow("at the target") << std::optional(L{-16.0, -3.0}) << 0.0;
        QTest::newRow("loud: turned down") << std::optional(L{-9.0, -0.5}) << -7.0;
        QTest::newRow("quiet: turned up") << std::optional(L{-26.0, -20.0}) << 10.0;
        QTest::newRow("up only as far as the peak allows") << std::optional(L{-26.0, -3.0}) << 2.0;
        QTest::newRow("a peak above the ceiling turns down") << std::optional(L{-16.0, 0.5}) << -1.5;
        QTest::newRow("without a peak, down") << std::optional(L{-10.0, std::nullopt}) << -6.0;
        QTest::newRow("without a peak, never up") << std::optional(L{-30.0, std::nullopt}) << 0.0;
        QTest::newRow("the lift has a bound") << std::optional(L{-60.0, -50.0}) << 20.0;
    }
    void levellingGain()
    {
        QFETCH(std::optional<audio::Loudness>, loudness);
        QFETCH(double, gain);
        QCOMPARE(audio::levellingGainDb(loudness), gain);
    }

    void levelsEachEntry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<std::optional<audio::Loudness>>("loudness");
        QTest::addColumn<double>("gainDb");
        using L = audio::Loudness;
        QTest::newRow("loud, turned down") << "/level-0.5.wav" << 0.5 << std::optional(L{-6.7, -6.0}) << -9.3;
        QTest::newRow("quiet, turned up") << "/level-0.158.wav" << 0.158 << std::optional(L{-16.7, -16.0}) << 0.7;
        // 10 dB wanted; the true peak of -3 dBTP allows 2 dB.
        QTest::newRow("lifted up to the true-peak ceiling")
            << "/level-0.708.wav" << 0.708 << std::optional(L{-26.0, -3.0}) << 2.0;
        QTest::newRow("without figures, as it is") << "/level-0.5.wav" << 0.5 << std::optional<L>() << 0.0;
        QTest::newRow("without a true peak, not lifted")
            << "/level-0.25.wav" << 0.25 << std::optional(L{-30.0, std::nullopt}) << 0.0;
    }

    // What reaches the output is the entry at its levelling gain; the
    // listener's volume applies on top and is not changed by it.
    void levelsEachEntry()
    {
        QFETCH(QString, address);
        QFETCH(double, amplitude);
        QFETCH(std::optional<audio::Loudness>, loudness);
        QFETCH(double, gainDb);
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setVolume(0.5));
        FINISHES(player.setQueue({{url(qPrintable(address)), QStringLiteral("t"), loudness}}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.6);
        const double heard = peak(rig->probe.samples(0.1));
        const double expected = amplitude * std::pow(10.0, gainDb / 20) * 0.5;
        QVERIFY2(std::abs(decibels(heard / expected)) < 0.2,
                 qPrintable(QStringLiteral("peak %1, expected %2").arg(heard).arg(expected)));
        // Never above the ceiling, listener's volume aside.
        QVERIFY(heard / 0.5 <= std::pow(10.0, audio::levellingPeakCeilingDbtp / 20) * 1.01);
        QCOMPARE(player.volume(), 0.5);
    }

    // Two tones 10 LU apart, by their figures, play at one level: loud one,
    // then, after a switch, the quiet one.
    void tonesTenLuApartPlayAlike()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setQueue({{url("/level-0.5.wav"), QStringLiteral("loud"), audio::Loudness{-6.7, -6.0}},
                                  {url("/level-0.158.wav"), QStringLiteral("quiet"), audio::Loudness{-16.7, -16.0}}},
                                 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.6);
        const auto loudSamples = rig->probe.samples(0.1);
        QVERIFY(std::abs(frequency(loudSamples) - 440.0) < 440.0 * 0.03);
        const double loud = rms(loudSamples);

        FINISHES(player.seek(0ms, 1));
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.6);
        const auto quietSamples = rig->probe.samples(0.1);
        QVERIFY(std::abs(frequency(quietSamples) - 880.0) < 880.0 * 0.03);
        const double quiet = rms(quietSamples);
        // As sent, they are 10 dB apart.
        QVERIFY2(std::abs(decibels(loud / quiet)) < 1.0,
                 qPrintable(QStringLiteral("loud %1 dBFS, quiet %2 dBFS").arg(decibels(loud)).arg(decibels(quiet))));
    }

    // In a gapless hand-over the last buffer of one entry plays at its gain
    // and the first buffer of the next at the next one's: the switch is at
    // the boundary, neither before nor after.
    void gaplessHandOverSwitchesGainAtTheBoundary()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        std::optional<std::optional<int>> indexWhenNextRequested;
        connect(m_http.get(), &TestHttpServer::requestReceived, &player, [&](const TestHttpServer::Request &request) {
            if (request.path == "/gapless-880.wav" && !indexWhenNextRequested)
                indexWhenNextRequested = player.currentIndex();
        });
        // Both sent at 0.25: the first plays at unity, the second 6 dB up.
        FINISHES(player.setQueue({{url("/gapless-440.wav"), QStringLiteral("a"), audio::Loudness{-16.0, -13.0}},
                                  {url("/gapless-880.wav"), QStringLiteral("b"), audio::Loudness{-22.0, -13.0}}},
                                 0, 0ms));
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 1, waitMs);
        QCOMPARE(indexWhenNextRequested, std::optional<std::optional<int>>(0)); // joined, not reopened
        RECEIVES_SECONDS(rig->probe, 2.5);

        // The second entry is the only sound above the first one's peak.
        const auto heard = rig->probe.sound();
        const double first = 0.25;
        const double second = 0.25 * std::pow(10.0, 6.0 / 20);
        qsizetype boundary = 0;
        while (boundary < heard.size() && std::abs(heard[boundary]) < (first + second) / 2)
            ++boundary;
        QVERIFY2(boundary < heard.size(), "no second entry in the output");
        // Its first loud sample is within one period of 880 Hz of the join.
        const qsizetype join = boundary - sampleRate / 880;
        QVERIFY2(std::abs(join - qsizetype(1.5 * sampleRate)) <= sampleRate / 880 + 2,
                 qPrintable(QStringLiteral("second entry from sample %1, expected %2").arg(join).arg(1.5 * sampleRate)));
        // Every 10 ms on either side plays at its own entry's gain: the
        // switch is at the join, neither before nor after, and there is no
        // silence between.
        const qsizetype window = sampleRate / 100;
        QStringList wrong;
        for (qsizetype at = window; at + window <= heard.size(); at += window) {
            if (at < join && at + window > join - window)
                continue; // straddles the join
            const double expected = at < join ? first : second;
            const double level = peak(heard.mid(at, window));
            if (std::abs(decibels(level / expected)) > 0.5)
                wrong << QStringLiteral("%1 ms: peak %2 for %3").arg(at * 1000 / sampleRate).arg(level).arg(expected);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        QVERIFY(std::abs(frequency(heard.mid(join - 4 * window, 3 * window)) - 440.0) < 20);
        QVERIFY(std::abs(frequency(heard.mid(join + window, 3 * window)) - 880.0) < 30);
    }
};

QTEST_GUILESS_MAIN(TestAudioPlayer)
#include "tst_audio_player.moc"
