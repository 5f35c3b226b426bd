/*
 * Drives the GStreamer audio backend's player against local HTTP and HTTPS test servers. It checks
 * what actually reaches the output, not just the state the player reports. Each test builds a Rig
 * whose SampleProbe appsink stands in as the audio sink. Decoded mono float samples at 44.1 kHz
 * are copied off the streaming thread and queued onto the test thread as chunks tagged with their
 * stream time. Helpers turn those chunks into peak, RMS and zero-crossing pitch figures, and the
 * macros compare these with the tones that initTestCase serves. The tests cover formats, seeking,
 * state and position reports, queue replacement, looping and gapless hand-over, source release,
 * error reporting, stalls, volume and loudness levelling.
 */
#include <QSignalSpy>
#include <QTest>

#include <QCoroTask>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cmath>
#include <memory>

#include "audio_fixtures.h"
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
using mossgate::test::TestHttpServer;
using mossgate::test::Tone;
using Behaviour = TestHttpServer::Response::Behaviour;

namespace {

// Matches the rate fixed in the probe's caps, so a count of samples divided by it gives seconds:
// 0.4 s is 17640 samples.
constexpr int sampleRate = 44100;
// Shared timeout in milliseconds for the QTRY waits and for FINISHES; the slower steps in
// stalledServer use 30000 instead.
constexpr int waitMs = 15000;

// Decoded audio as it reaches the output: an appsink that keeps real time
// and hands every buffer to the test's thread.
class SampleProbe : public QObject
{
    Q_OBJECT
public:
    // One buffer as pulled from the appsink; streamTime stays 0 when the sample has no segment or
    // the buffer has no valid timestamp.
    struct Chunk {
        double streamTime = 0; // seconds into the entry
        QVector<float> samples;
    };

    SampleProbe()
    {
        m_sink = gst_element_factory_make("appsink", nullptr);
        // The factory hands back a floating reference; ref_sink turns it into the probe's own
        // reference, which the destructor drops.
        gst_object_ref_sink(m_sink);
        // Fixing interleaved F32LE mono at sampleRate forces the output into exactly the layout
        // that onNewSample and the helpers read, one float per sample.
        GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                            "interleaved", "channels", G_TYPE_INT, 1, "rate", G_TYPE_INT, sampleRate,
                                            nullptr);
        // With sync on, the sink waits on the clock for each buffer, so samples arrive at playback
        // speed and seconds received track real playing time.
        g_object_set(m_sink, "caps", caps, "sync", TRUE, nullptr);
        gst_caps_unref(caps);
        // Zero-initialised so that only new_sample is set; the probe is the user data and no
        // destroy notify is given, so the probe has to outlive the sink's callbacks.
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &SampleProbe::onNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(m_sink), &callbacks, this, nullptr);
    }
    // Drops only the probe's own reference; a player holding the reference from sink() keeps the
    // element alive until it lets go.
    ~SampleProbe() override { gst_object_unref(m_sink); }

    // A new reference for the player to take over.
    GstElement *sink() const { return GST_ELEMENT(gst_object_ref(m_sink)); }
    // The sink itself, where the player placed it.
    GstObject *element() const { return GST_OBJECT(m_sink); }

    // Drops the chunks delivered so far, but chunks still queued from the streaming thread arrive
    // afterwards, which is why several tests filter by streamTime or skip leading samples.
    void clear() { m_chunks.clear(); }
    const QList<Chunk> &chunks() const { return m_chunks; }
    // Total samples over all chunks, the measure RECEIVES_SECONDS polls.
    qsizetype sampleCount() const
    {
        qsizetype count = 0;
        for (const Chunk &chunk : m_chunks)
            count += chunk.samples.size();
        return count;
    }
    // Samples received since the last clear(), skipping the first `skip`
    // seconds (codec start-up).
    QVector<float> samples(double skip = 0.05) const
    {
        QVector<float> all;
        for (const Chunk &chunk : m_chunks)
            all += chunk.samples;
        // The skip is clamped to what arrived: the default 0.05 s drops 2205 samples, and fewer
        // than that yields an empty vector, whose rms is 0.
        const auto first = std::min<qsizetype>(all.size(), qsizetype(skip * sampleRate));
        return all.mid(first);
    }

Q_SIGNALS:
    void chunkArrived();

private:
    // Runs on a GStreamer streaming thread, so it copies the data out and touches m_chunks only
    // through a queued call onto the probe's thread.
    static GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
    {
        auto *self = static_cast<SampleProbe *>(data);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        // With no sample there is nothing to record, and returning OK keeps the sink running
        // rather than halting the flow.
        if (!sample)
            return GST_FLOW_OK;
        Chunk chunk;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        const GstSegment *segment = gst_sample_get_segment(sample);
        // The PTS is mapped through the segment to stream time, which after a seek reads as the
        // position in the entry (2.0 for a seek to 2 s) and starts again near 0 for the next entry
        // of a gapless hand-over.
        if (segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
            const guint64 time = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            if (GST_CLOCK_TIME_IS_VALID(time))
                chunk.streamTime = double(time) / GST_SECOND;
        }
        GstMapInfo map;
        // If mapping fails, the chunk still goes out with its time but no samples.
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // Integer division drops trailing bytes that do not form a whole float; 4096 bytes
            // give 1024 samples.
            chunk.samples.resize(qsizetype(map.size / sizeof(float)));
            std::memcpy(chunk.samples.data(), map.data, size_t(chunk.samples.size()) * sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        // The samples were copied, so the sample can be released before the chunk leaves this
        // thread.
        gst_sample_unref(sample);
        // The append and chunkArrived run only while the probe thread's event loop turns, as it
        // does inside the QTRY macros.
        QMetaObject::invokeMethod(
            self,
            [self, chunk = std::move(chunk)] {
                self->m_chunks.append(chunk);
                Q_EMIT self->chunkArrived();
            },
            Qt::QueuedConnection);
        return GST_FLOW_OK;
    }

    // Reference owned by the probe, taken in the constructor.
    GstElement *m_sink = nullptr;
    // Written only on the probe's thread, by the queued lambda.
    QList<Chunk> m_chunks;
};

// Largest absolute sample, 0 for an empty vector; used to compare output levels with a tone's
// amplitude.
double peak(const QVector<float> &samples)
{
    double highest = 0;
    for (float s : samples)
        highest = std::max(highest, double(std::abs(s)));
    return highest;
}

// Amplitude ratio in dB: 0.5 gives about -6.02 and 2 about +6.02; a ratio of 0 gives negative
// infinity.
double decibels(double ratio)
{
    return 20 * std::log10(ratio);
}

// Root mean square, 0 when empty; for a sine it is the amplitude over √2, so a 0.5 tone gives
// about 0.354.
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
    // A crossing counts whenever the sign changes between neighbours, with 0 treated as positive.
    int crossings = 0;
    for (qsizetype i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0))
            ++crossings;
    }
    // Each period crosses twice: 0.35 s of a 440 Hz tone is 15435 samples with about 308
    // crossings, and 308 / 2 / 0.35 = 440. Fewer than two samples give 0.
    return samples.size() < 2 ? 0 : crossings / 2.0 / (double(samples.size()) / sampleRate);
}

} // namespace

// Passes the shared waitMs bound to MG_VERIFY_FINISHES for each awaited player call.
#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

// Waits until `seconds` of audio have arrived at the probe.
#define RECEIVES_SECONDS(probe, seconds)                                                                               \
    QTRY_VERIFY_WITH_TIMEOUT((probe).sampleCount() >= qsizetype((seconds)*sampleRate), waitMs)

// Reads the probe's samples after the default 0.05 s skip: an rms above 0.2 rules out silence, and
// a pitch within 3 % of hz (440 ± 13.2 Hz) rules out the wrong entry.
#define HEARS_TONE(probe, hz)                                                                                          \
    do {                                                                                                               \
        const auto heard_ = (probe).samples();                                                                         \
        QVERIFY2(rms(heard_) > 0.2, qPrintable(QStringLiteral("rms %1").arg(rms(heard_))));                            \
        QVERIFY2(std::abs(frequency(heard_) - (hz)) < (hz)*0.03,                                                       \
                 qPrintable(QStringLiteral("heard %1 Hz, expected %2 Hz").arg(frequency(heard_)).arg(hz)));            \
    } while (false)

// Each test builds its own Rig and player, while all of them share the servers and bodies set up
// in initTestCase.
class TestGstAudioPlayer : public QObject
{
    Q_OBJECT

    // The probe outlives the player: the player stops its threads first.
    struct Rig {
        // Declared before player, and members are destroyed in reverse order, so the player goes
        // first.
        SampleProbe probe;
        std::unique_ptr<AudioPlayer> player;
    };

    // `reconnectWindow`: how long a stream that met a network interruption
    // (a silent server among them) is reopened before it fails.
    std::unique_ptr<Rig> makeRig(const QString &caFile = {}, std::chrono::seconds timeout = 15s,
                                 std::chrono::milliseconds reconnectWindow = 60s)
    {
        auto rig = std::make_unique<Rig>();
        audio_backend::PlayerOptions options;
        // The player gets its own reference to the probe's appsink as its output, so every sample
        // it plays passes through the probe.
        options.audioSinkElement = rig->probe.sink();
        // An empty caFile is what reportsFailedEntries uses to make the HTTPS server's certificate
        // untrusted.
        options.caFile = caFile;
        options.networkTimeout = timeout;
        // Both pause values are 100 ms, keeping reopen attempts close together within the
        // reconnect window.
        options.reconnectPause = {100ms, 100ms};
        options.reconnectWindow = reconnectWindow;
        rig->player = audio_backend::createPlayer(std::move(options));
        return rig;
    }

    // Prefixes a path with the plain HTTP server's address; HTTPS addresses are built from m_https
    // directly.
    QString url(const char *path) const { return m_http->baseAddress() + QLatin1String(path); }
    // The tag defaults to "t"; tests that need to tell entries apart in their reports pass their
    // own.
    StreamSource source(const char *path, const QString &tag = QStringLiteral("t")) const { return {url(path), tag}; }

    // Passing false for rangeSupport serves the same generated tone from a server without range
    // support, the case the norange rows check.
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
        // The backend is initialised once, before any server or player exists.
        audio_backend::initialize();
        m_http = std::make_unique<TestHttpServer>();
        m_https = std::make_unique<TestHttpServer>(TestHttpServer::Tls::On);

        const std::pair<const char *, AudioFormat> formats[] = {
            {"/tone.wav", AudioFormat::Wav},   {"/tone.mp3", AudioFormat::Mp3},   {"/tone.ogg", AudioFormat::OggVorbis},
            {"/tone.opus", AudioFormat::Opus}, {"/tone.flac", AudioFormat::Flac}, {"/tone.m4a", AudioFormat::M4a},
        };
        // Every format gets a 4 s tone with default settings, so playsEachFormat expects 440 Hz
        // and a 4000 ms duration from each.
        for (const auto &[path, format] : formats)
            serveTone(path, Tone{.format = format, .seconds = 4});
        serveTone("/norange.mp3", Tone{.format = AudioFormat::Mp3, .seconds = 4}, false);
        serveTone("/norange.ogg", Tone{.format = AudioFormat::OggVorbis, .seconds = 4}, false);
        // The HTTPS server carries only this route; reaching it needs the CA path from
        // caCertificatePath().
        m_https->serveBytes("/tone.ogg", test::generateTone({.format = AudioFormat::OggVorbis, .seconds = 4}),
                            "audio/ogg");
        // /moved.wav answers only with a 302 pointing at /tone.wav, so the player has to follow
        // the redirect to sound.
        TestHttpServer::Response redirect = TestHttpServer::Response::withStatus(302);
        redirect.headers.append({"Location", url("/tone.wav").toUtf8()});
        m_http->setRoute("/moved.wav", {redirect});

        // Distinct pitches tell entries apart at the output: a is 440, b 880 and c 660. The short
        // Ogg pair lasts 1 s, so hand-overs come quickly.
        serveTone("/a.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440});
        serveTone("/b.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 880});
        serveTone("/c.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 660});
        serveTone("/short-a.ogg", {.format = AudioFormat::OggVorbis, .seconds = 1, .frequency = 440});
        serveTone("/short-b.ogg", {.format = AudioFormat::OggVorbis, .seconds = 1, .frequency = 880});

        // Binary noise: no format's signature, and not text either.
        QByteArray noise(64 * 1024, Qt::Uninitialized);
        // A fixed seed and linear congruential step give the same 64 KiB on every run; the top
        // byte of each state is used because the low bits of such a generator cycle quickly.
        quint32 state = 12345;
        for (char &byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        // Served as audio/mpeg, so the content type does not give the noise away and the failure
        // has to come from the bytes themselves.
        m_http->serveBytes("/garbage.mp3", noise, "audio/mpeg");
        const QByteArray m4a = test::generateTone({.format = AudioFormat::M4a, .seconds = 4});
        // Half of a real M4A file: it starts like one but ends early.
        m_http->serveBytes("/truncated.m4a", m4a.left(m4a.size() / 2), "audio/mp4");
        TestHttpServer::Response silent;
        silent.behaviour = Behaviour::StallBeforeHead;
        m_http->setRoute("/silent", {silent});

        // Levelling: tones at known levels.
        serveTone("/level-0.5.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.5});
        // Amplitudes pair with the loudness figures in the levelling tests: 0.5 peaks near -6
        // dBFS, 0.158 near -16 and 0.708 near -3.
        serveTone("/level-0.158.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 880, .amplitude = 0.158});
        serveTone("/level-0.708.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.708});
        serveTone("/level-0.25.wav", {.format = AudioFormat::Wav, .seconds = 4, .frequency = 440, .amplitude = 0.25});
        // The gapless pair lasts 1.5 s each at 0.25, so the hand-over falls inside the 2.2 s that
        // test waits for.
        serveTone("/gapless-440.wav", {.format = AudioFormat::Wav, .seconds = 1.5, .frequency = 440, .amplitude = 0.25});
        serveTone("/gapless-880.wav", {.format = AudioFormat::Wav, .seconds = 1.5, .frequency = 880, .amplitude = 0.25});

        // Kept as bytes so stalledServer can install stalling routes with the same 6 s body.
        m_longWav = test::generateTone({.format = AudioFormat::Wav, .seconds = 6, .frequency = 440});
        m_http->serveBytes("/long.wav", m_longWav, "audio/wav");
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
        // The tls flag switches both the server and the CA file, so the test server's certificate
        // is trusted only in that row.
        TestHttpServer &server = tls ? *m_https : *m_http;
        // Cleared for each row, so the user-agent check below sees only this row's requests.
        server.clearRequests();
        auto rig = makeRig(tls ? server.caCertificatePath() : QString());
        AudioPlayer &player = *rig->player;

        // Loading at index 0 and position 0 returns with the entry ready but not playing.
        FINISHES(player.setQueue({{server.baseAddress() + address, QStringLiteral("x")}}, 0, 0ms));
        QCOMPARE(player.currentIndex(), 0);
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        QVERIFY(!player.playing());

        player.play();
        QVERIFY(player.playing());
        RECEIVES_SECONDS(rig->probe, 0.4);
        HEARS_TONE(rig->probe, 440.0);
        // The duration may become known only after decoding starts; it then has to be within 50 ms
        // of the 4 s served.
        QTRY_VERIFY_WITH_TIMEOUT(player.duration().has_value(), waitMs);
        QVERIFY2(std::abs((*player.duration() - 4000ms).count()) <= 50,
                 qPrintable(QStringLiteral("duration %1 ms").arg(player.duration()->count())));

        // Cleared before seeking; anything arriving later with a stream time near the old position
        // is filtered out below.
        rig->probe.clear();
        FINISHES(player.seek(2000ms));
        QVERIFY2(std::abs((player.position() - 2000ms).count()) <= 100,
                 qPrintable(QStringLiteral("position %1 ms").arg(player.position().count())));
        // Chunks from before the seek (near 0.5 s) may still come in first.
        const auto afterSeek = [&] {
            // The 1.0 s threshold splits chunks from before the seek, around 0.5 s, from those
            // after the seek to 2 s; the first above it has to be within 0.1 s of 2.0.
            for (const auto &chunk : rig->probe.chunks()) {
                if (chunk.streamTime > 1.0)
                    return std::optional(chunk.streamTime);
            }
            return std::optional<double>();
        };
        QTRY_VERIFY_WITH_TIMEOUT(afterSeek(), waitMs);
        QVERIFY2(std::abs(*afterSeek() - 2.0) <= 0.1,
                 qPrintable(QStringLiteral("first sample at %1 s").arg(*afterSeek())));
        // Cleared again, so the pitch check uses only audio from after the seek.
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 440.0);

        // Every request has to carry the agent, including the redirect's first hop and any request
        // made for the seek.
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

        // Loading at 1500 ms places the position there before play, and the duration of /a.wav is
        // exactly 4000 ms.
        FINISHES(player.setQueue({source("/a.wav", QStringLiteral("a"))}, 0, 1500ms));
        QVERIFY(!states.isEmpty());
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        QVERIFY(std::abs((player.position() - 1500ms).count()) <= 100);
        QCOMPARE(player.duration(), std::optional(4000ms));
        QCOMPARE(player.speed(), 1.0);
        QCOMPARE(player.queueLength(), 1);

        states.clear();
        player.play();
        // play() reports its state change synchronously: exactly one signal before it returns.
        QCOMPARE(states.count(), 1);
        QVERIFY(player.playing());
        QTRY_VERIFY_WITH_TIMEOUT(!rig->probe.chunks().isEmpty(), waitMs);
        // The first chunk's stream time proves playback really began at the loaded position, not
        // only that position() said so.
        QVERIFY2(std::abs(rig->probe.chunks().first().streamTime - 1.5) <= 0.1, "did not start at 1.5 s");

        // About five reports a second while playing, moving forwards.
        positions.clear();
        const auto before = player.position();
        // At least five reports and over 0.7 s of movement; at about five reports a second, this
        // takes around a second.
        QTRY_VERIFY_WITH_TIMEOUT(positions.count() >= 5, waitMs);
        QVERIFY(player.position() > before + 700ms);
        // The whole entry is fetched ahead of playback.
        QTRY_COMPARE_WITH_TIMEOUT(player.bufferedPosition(), 4000ms, waitMs);

        // Pause keeps the stream open, so processing stays Ready, unlike the stop below.
        FINISHES(player.pause());
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Ready);

        // A stop releases the stream; play opens it again where it stopped.
        const auto stoppedAt = player.position();
        FINISHES(player.stop());
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Idle);
        QCOMPARE(player.currentIndex(), 0);
        rig->probe.clear();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->probe.chunks().isEmpty(), waitMs);
        // stoppedAt is in ms and streamTime in s, hence the division by 1000 below; stopped at
        // 2600 ms, the first chunk has to fall between 2.5 and 2.7 s.
        const double resumedAt = rig->probe.chunks().first().streamTime;
        QVERIFY2(std::abs(resumedAt - double(stoppedAt.count()) / 1000) <= 0.1,
                 qPrintable(QStringLiteral("stopped at %1 ms, resumed at %2 s").arg(stoppedAt.count()).arg(resumedAt)));
        // Reopening after the stop ends in Ready again.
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

        // Replaced while playing and started at index 1 of the new queue, so the 880 Hz /b.wav has
        // to sound.
        FINISHES(player.setQueue({source("/c.wav"), source("/b.wav")}, 1, 0ms));
        QVERIFY(player.playing());
        QCOMPARE(player.currentIndex(), 1);
        rig->probe.clear(); // the old entry's last chunks have come in by now
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 880.0);

        FINISHES(player.pause());
        // Replaced while paused: the playing flag stays false and the entry is ready but not
        // started.
        FINISHES(player.setQueue({source("/a.wav")}, 0, 0ms));
        QVERIFY(!player.playing());
        QCOMPARE(player.processingState(), ProcessingState::Ready);
        // Nothing ran while paused: sound starts at the entry's beginning.
        rig->probe.clear();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(!rig->probe.chunks().isEmpty(), waitMs);
        // A first stream time under 0.05 s shows that no audio was consumed while paused.
        QVERIFY(rig->probe.chunks().first().streamTime < 0.05);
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
        // A seek with an index jumps between entries: exactly one currentIndexChanged follows, and
        // the position starts near 0.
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
        // Starting at index 1 makes the last entry play first, so the wrap-around or the
        // completion comes after only about 1 s.
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/short-b.ogg")}, 1, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.2);
        HEARS_TONE(rig->probe, 880.0);
        indexes.clear();

        if (loop == LoopMode::Off) {
            // With looping off, the player completes on the last entry, keeps index 1 with no
            // index signal and still reports playing.
            QTRY_COMPARE_WITH_TIMEOUT(player.processingState(), ProcessingState::Completed, waitMs);
            QCOMPARE(player.currentIndex(), 1);
            QVERIFY(indexes.isEmpty());
            QVERIFY(player.playing());
            // A seek brings a completed entry back.
            rig->probe.clear();
            // Seeking a completed entry returns it to Ready and plays it from its start, at 880 Hz
            // again.
            FINISHES(player.seek(0ms));
            QCOMPARE(player.processingState(), ProcessingState::Ready);
            RECEIVES_SECONDS(rig->probe, 0.3);
            HEARS_TONE(rig->probe, 880.0);
            QVERIFY(rig->probe.chunks().first().streamTime < 0.1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(player.currentIndex(), 0, waitMs);
        // Index 1 at the first request of /short-a.ogg shows it was prepared while the last entry
        // played, not reopened after the wrap.
        QCOMPARE(indexWhenFirstRequested, std::optional<std::optional<int>>(1));
        QVERIFY(player.position() < 500ms);
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.3);
        HEARS_TONE(rig->probe, 440.0);
        QCOMPARE(player.processingState(), ProcessingState::Ready);
    }

    // Radio runs for hours: an entry that has played is released, its
    // decoding chain with it (download buffer, parser index, buffers). Only
    // the entry playing and the one prepared to follow may hold a source.
    void releasesEveryEntryThatHasPlayed()
    {
        struct Sources {
            // Atomic because source-setup and the weak-ref notify can fire on GStreamer threads,
            // not only on the test thread.
            std::atomic<int> opened = 0;
            std::atomic<int> released = 0;
        } sources; // outlives the rig: the player's teardown releases the last ones
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        FINISHES(player.setLoopMode(LoopMode::All));
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/short-b.ogg")}, 0, 0ms));

        // The pipeline is the probe's outermost container once the entry is open.
        auto *pipeline = GST_OBJECT(gst_object_ref(rig->probe.element()));
        while (GstObject *parent = gst_object_get_parent(pipeline)) {
            gst_object_unref(pipeline);
            pipeline = parent;
        }
        // The unary plus turns the capture-free lambda into a plain function pointer that
        // G_CALLBACK can cast.
        const auto onSource = +[](GstElement *, GstElement *source, gpointer data) {
            auto *counts = static_cast<Sources *>(data);
            ++counts->opened;
            // The weak ref fires when the source is finalised, so released counts sources actually
            // freed, not merely detached.
            g_object_weak_ref(
                G_OBJECT(source), [](gpointer released, GObject *) { ++static_cast<Sources *>(released)->released; },
                counts);
        };
        g_signal_connect(pipeline, "source-setup", G_CALLBACK(onSource), &sources);
        gst_object_unref(pipeline);

        player.play();
        // Six sources mean at least three passes through the two-entry loop.
        QTRY_VERIFY_WITH_TIMEOUT(sources.opened >= 6, waitMs);
        // At most two are alive: the entry playing and the one prepared next. Entries never freed
        // would push the difference up with every pass.
        QTRY_VERIFY2_WITH_TIMEOUT(sources.opened - sources.released <= 2,
                                  qPrintable(QStringLiteral("%1 of %2 sources still held")
                                                 .arg(sources.opened - sources.released)
                                                 .arg(sources.opened.load())),
                                  waitMs);
    }

    void reportsFailedEntries_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        // No route serves /missing.mp3, so the server answers 404.
        QTest::newRow("404") << m_http->baseAddress() + "/missing.mp3"
                             << "Not Found";
        QTest::newRow("garbage") << m_http->baseAddress() + "/garbage.mp3"
                                 << "type of stream";
        // An empty message matches any text, since every QString contains the empty string; these
        // rows require only that some error arrives.
        QTest::newRow("truncated") << m_http->baseAddress() + "/truncated.m4a"
                                   << "";
        QTest::newRow("untrusted certificate") << m_https->baseAddress() + "/tone.ogg"
                                               << "Secure connection";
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

        // startTask runs setQueue without waiting on it, so play() is called while the failing
        // entry still loads.
        const auto loading = mossgate::test::startTask(
            player.setQueue({source("/a.wav"), {address, QStringLiteral("bad")}, source("/c.wav")}, 1, 0ms));
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, waitMs);
        QVERIFY(loading->error);
        QVERIFY2(loading->error->contains(message), qPrintable(*loading->error));
        QCOMPARE(errors.count(), 1);
        const auto event = errors.first().first().value<PlayerErrorEvent>();
        // The error names the failing entry, index 1, and the player stays on it in Idle.
        QCOMPARE(event.index, 1);
        QCOMPARE(player.currentIndex(), 1);
        QCOMPARE(player.processingState(), ProcessingState::Idle);
        QVERIFY(player.playing()); // still wanted: the engine moves on

        // Seeking to index 2 recovers: /c.wav plays at 660 Hz, and no second error is raised.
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
        // Records how many samples had been heard when the error came, to show the report waited
        // for the first entry's end.
        connect(&player, &AudioPlayer::errorOccurred, this, [&] { heardBeforeError = rig->probe.sampleCount(); });
        // play() comes before setQueue here, so the first entry starts as soon as it is loaded,
        // and the next is prepared while it opens.
        player.play();
        FINISHES(player.setQueue({source("/short-a.ogg"), source("/missing.ogg")}, 0, 0ms));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, waitMs);
        QCOMPARE(errors.first().first().value<PlayerErrorEvent>().index, 1);
        QCOMPARE(player.currentIndex(), 1);
        // The whole second of the first entry was heard.
        QVERIFY2(heardBeforeError >= qsizetype(0.95 * sampleRate),
                 qPrintable(QStringLiteral("%1 samples before the error").arg(heardBeforeError)));
        // The probe is never cleared here, so its samples still hold the first entry's 440 Hz
        // tone.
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
        // For 16-bit mono at 44.1 kHz, 1.5 s is 132300 bytes; with 44 more ahead of them, the
        // stall hits at byte 132344.
        const qsizetype stallAfter = 44 + qsizetype(1.5 * sampleRate * 2); // 1.5 s of 16-bit mono
        const QByteArray path = stallsOnce ? "/stall-once.wav" : "/stall-always.wav";
        if (stallsOnce) {
            m_http->serveBytes(path, m_longWav, "audio/wav");
            // Only the next request to this path stalls; the reopen after it gets the whole body.
            m_http->interruptNext(path, Behaviour::StallInBody, stallAfter);
        } else {
            // Every request stalls at the same byte, so reopening never gets past it and the
            // window runs out.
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
        // Records the processing state at each playback state change, so the test can check that
        // Buffering appeared at some point.
        connect(&player, &AudioPlayer::playbackStateChanged, this, [&] { seen.append(player.processingState()); });

        const auto loading = mossgate::test::startTask(player.setQueue({source(path.constData())}, 0, 0ms));
        player.play();
        // The 30 s waits leave room for the timeouts and the reopen attempts.
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, 30000);
        if (stallsOnce) {
            QVERIFY2(!loading->error, qPrintable(loading->error.value_or(QString())));
            // A position past 3 s, beyond the 1.5 s stall point, shows that playback resumed after
            // reopening.
            QTRY_VERIFY_WITH_TIMEOUT(player.position() > 3000ms, 30000);
            QVERIFY(errors.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, 30000);
            // The error belongs to the only entry, index 0, and the player ends in Idle.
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
        // The level at unit volume, taken from the first 0.4 s after the default 0.05 s skip.
        const double full = rms(rig->probe.samples());

        FINISHES(player.setVolume(0.5));
        QCOMPARE(player.volume(), 0.5);
        // Buffers already past the volume stage still play at the old level.
        rig->probe.clear();
        RECEIVES_SECONDS(rig->probe, 0.8);
        // Skipping 0.4 s of the 0.8 s after the change leaves only audio processed at the new
        // volume; half volume has to give half the rms, within 0.02.
        const double half = rms(rig->probe.samples(0.4));
        QVERIFY2(std::abs(half / full - 0.5) < 0.02, qPrintable(QStringLiteral("%1 -> %2").arg(full).arg(half)));
    }

    void levellingGain_data()
    {
        // The first figure is the loudness, the second the true peak in dBTP, which may be absent;
        // an empty optional means no figures at all.
        QTest::addColumn<std::optional<audio::Loudness>>("loudness");
        QTest::addColumn<double>("gain");
        using L = audio::Loudness;
        QTest::newRow("no figures: unity") << std::optional<L>() << 0.0;
        // Together the rows fix the rule. -9 turned down by 7 and -26 turned up by 10 both land on
        // -16. A lift stops where the peak reaches -1 (-3 + 2, 0.5 - 1.5). Without a peak only
        // cuts apply. -60 would want 44 dB but is capped at 20.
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
        // QCOMPARE compares doubles fuzzily, so the gain has to match to within rounding.
        QCOMPARE(audio::levellingGainDb(loudness), gain);
    }

    void levelsEachEntry_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<double>("amplitude");
        QTest::addColumn<std::optional<audio::Loudness>>("loudness");
        QTest::addColumn<double>("gainDb");
        using L = audio::Loudness;
        // -6.7 - 9.3 and -16.7 + 0.7 both give -16, and the peak figures match the amplitudes, 0.5
        // being about -6 dBFS.
        QTest::newRow("loud, turned down") << "/level-0.5.wav" << 0.5 << std::optional(L{-6.7, -6.0}) << -9.3;
        QTest::newRow("quiet, turned up") << "/level-0.158.wav" << 0.158 << std::optional(L{-16.7, -16.0}) << 0.7;
        // 10 dB wanted; the true peak of -3 dBTP allows 2 dB.
        QTest::newRow("lifted up to the true-peak ceiling")
            << "/level-0.708.wav" << 0.708 << std::optional(L{-26.0, -3.0}) << 2.0;
        QTest::newRow("without figures, as it is") << "/level-0.5.wav" << 0.5 << std::optional<L>() << 0.0;
        // Without a true peak, a quiet entry gets 0 dB rather than the 14 dB it would need.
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
        // Volume 0.5 is set before loading, so every expected level below carries a factor of 0.5.
        FINISHES(player.setVolume(0.5));
        // The third field of the source carries this entry's loudness figures.
        FINISHES(player.setQueue({{url(qPrintable(address)), QStringLiteral("t"), loudness}}, 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.6);
        // Skipping 0.1 s avoids start-up; the peak of a clean sine is its amplitude times the
        // gain.
        const double heard = peak(rig->probe.samples(0.1));
        // For the loud row: 0.5 × 10^(-9.3/20) × 0.5 ≈ 0.5 × 0.343 × 0.5 ≈ 0.086; within 0.2 dB
        // means within about 2.3 %.
        const double expected = amplitude * std::pow(10.0, gainDb / 20) * 0.5;
        QVERIFY2(std::abs(decibels(heard / expected)) < 0.2,
                 qPrintable(QStringLiteral("peak %1, expected %2").arg(heard).arg(expected)));
        // Never above the ceiling, listener's volume aside.
        QVERIFY(heard / 0.5 <= std::pow(10.0, audio::levellingPeakCeilingDbtp / 20) * 1.01);
        // Levelling must not alter the listener's volume setting.
        QCOMPARE(player.volume(), 0.5);
    }

    // Two tones 10 LU apart, by their figures, play at one level: loud one,
    // then, after a switch, the quiet one.
    void tonesTenLuApartPlayAlike()
    {
        auto rig = makeRig();
        AudioPlayer &player = *rig->player;
        // Gains of -9.3 and +0.7 dB bring both to a peak of about 0.171: 0.5 × 0.343 and 0.158 ×
        // 1.084.
        FINISHES(player.setQueue({{url("/level-0.5.wav"), QStringLiteral("loud"), audio::Loudness{-6.7, -6.0}},
                                  {url("/level-0.158.wav"), QStringLiteral("quiet"), audio::Loudness{-16.7, -16.0}}},
                                 0, 0ms));
        player.play();
        RECEIVES_SECONDS(rig->probe, 0.6);
        const auto loudSamples = rig->probe.samples(0.1);
        // The pitch confirms which entry the level belongs to.
        QVERIFY(std::abs(frequency(loudSamples) - 440.0) < 440.0 * 0.03);
        const double loud = rms(loudSamples);

        // Switching to index 1 by a seek and then clearing leaves mostly the quiet entry's output,
        // and samples(0.1) skips what remains from before.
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
        // Same scheme as in continuesAfterTheLastEntry: 0 here means the second entry was fetched
        // while the first still played.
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
        QCOMPARE(indexWhenNextRequested, std::optional<std::optional<int>>(0)); // gapless, not reopened
        // 2.2 s covers the 1.5 s first entry and 0.7 s of the second.
        RECEIVES_SECONDS(rig->probe, 2.2);

        // The entries follow each other in one stream of buffers; the
        // second's restart its stream time.
        const auto &chunks = rig->probe.chunks();
        qsizetype boundary = -1;
        // The boundary is the first chunk whose stream time falls by more than 0.5 s, such as 1.48
        // followed by 0.0, since only the second entry's times start over.
        for (qsizetype i = 1; i < chunks.size() && boundary < 0; ++i) {
            if (chunks[i].streamTime + 0.5 < chunks[i - 1].streamTime)
                boundary = i;
        }
        QVERIFY2(boundary > 0, "no second entry in the output");
        const double first = 0.25;
        // 0.25 × 10^(6/20) ≈ 0.499.
        const double second = 0.25 * std::pow(10.0, 6.0 / 20);
        QStringList wrong;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            const auto &samples = chunks[i].samples;
            if (samples.size() < 64 || (i < boundary && chunks[i].streamTime < 0.05))
                continue; // too short to hold a peak, or the first entry's start
            const double expected = i < boundary ? first : second;
            const double heard = peak(samples);
            // The tolerance is 0.5 dB, about 6 %; each chunk is checked on its own, so a single
            // chunk at the wrong gain beside the boundary fails the test.
            if (std::abs(decibels(heard / expected)) > 0.5)
                wrong << QStringLiteral("%1 %2 @%3 s: peak %4 for %5")
                             .arg(i < boundary ? "first" : "second")
                             .arg(i)
                             .arg(chunks[i].streamTime)
                             .arg(heard)
                             .arg(expected);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        // The buffers on either side of the boundary are the two tones.
        QVERIFY(std::abs(frequency(chunks[boundary - 1].samples) - 440.0) < 100);
        QVERIFY(std::abs(frequency(chunks[boundary].samples) - 880.0) < 150);
    }
};

// No GUI is needed, but an event loop runs, and the queued chunk delivery and the player's signals
// depend on it.
QTEST_GUILESS_MAIN(TestGstAudioPlayer)
#include "tst_gst_audio_player.moc"
