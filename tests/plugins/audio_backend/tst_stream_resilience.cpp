// Streams that meet network trouble: interruptions are bridged by reopening
// the entry where it was, broken entries fail at once, and the playback
// engine takes over only when the network stays away.
#include <QElapsedTimer>
#include <QHash>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <memory>

#include "audio_fixtures.h"
#include "clocked_output.h"
#include "mossgate/audio_backend.h"
#include "playback/audio_focus.h"
#include "playback/radio_audio_handler.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using audio::AudioPlayer;
using audio::Duration;
using audio::PlayerErrorEvent;
using audio::ProcessingState;
using audio::StreamQueue;
using audio::StreamSource;
using mossgate::test::AudioFormat;
using mossgate::test::TestHttpServer;
using Behaviour = TestHttpServer::Response::Behaviour;

namespace {

constexpr int waitMs = 15000;
constexpr int sampleRate = 44100;

// Byte offset of `seconds` into a 16-bit mono WAV made by the fixtures.
qsizetype wavOffset(double seconds)
{
    return 44 + qsizetype(seconds * sampleRate) * 2;
}

// The playback engine streams from the catalog's address; this hands its
// queue to a real player with the test servers' addresses in its place.
class AddressMappingPlayer final : public AudioPlayer
{
public:
    AddressMappingPlayer(std::unique_ptr<AudioPlayer> inner, QHash<QString, QString> addressByTag)
        : m_inner(std::move(inner)), m_addressByTag(std::move(addressByTag))
    {
        AudioPlayer *inner_ = m_inner.get();
        connect(inner_, &AudioPlayer::currentIndexChanged, this, &AudioPlayer::currentIndexChanged);
        connect(inner_, &AudioPlayer::playbackStateChanged, this, &AudioPlayer::playbackStateChanged);
        connect(inner_, &AudioPlayer::positionChanged, this, &AudioPlayer::positionChanged);
        connect(inner_, &AudioPlayer::bufferedPositionChanged, this, &AudioPlayer::bufferedPositionChanged);
        connect(inner_, &AudioPlayer::durationChanged, this, &AudioPlayer::durationChanged);
        connect(inner_, &AudioPlayer::errorOccurred, this, &AudioPlayer::errorOccurred);
    }

    QCoro::Task<> setStreamQueue(std::shared_ptr<const StreamQueue> queue, int initialIndex,
                                 Duration initialPosition) override
    {
        QList<StreamSource> sources;
        for (int i = 0; i < queue->size(); ++i) {
            StreamSource source = queue->at(i);
            source.uri = m_addressByTag.value(source.tag, source.uri);
            sources << source;
        }
        return m_inner->setQueue(std::move(sources), initialIndex, initialPosition);
    }
    QCoro::Task<> setLoopMode(audio::LoopMode mode) override { return m_inner->setLoopMode(mode); }
    void play() override { m_inner->play(); }
    QCoro::Task<> pause() override { return m_inner->pause(); }
    QCoro::Task<> stop() override { return m_inner->stop(); }
    QCoro::Task<> setVolume(double volume) override { return m_inner->setVolume(volume); }
    QCoro::Task<> seek(Duration position, std::optional<int> index) override { return m_inner->seek(position, index); }
    std::optional<int> currentIndex() const override { return m_inner->currentIndex(); }
    bool playing() const override { return m_inner->playing(); }
    ProcessingState processingState() const override { return m_inner->processingState(); }
    Duration position() const override { return m_inner->position(); }
    Duration bufferedPosition() const override { return m_inner->bufferedPosition(); }
    std::optional<Duration> duration() const override { return m_inner->duration(); }
    double speed() const override { return m_inner->speed(); }
    double volume() const override { return m_inner->volume(); }
    audio::LoopMode loopMode() const override { return m_inner->loopMode(); }
    int queueLength() const override { return m_inner->queueLength(); }

private:
    std::unique_ptr<AudioPlayer> m_inner;
    QHash<QString, QString> m_addressByTag;
};

} // namespace

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

class TestStreamResilience : public QObject
{
    Q_OBJECT

    // Decoded audio goes to an output that keeps real time, so that positions
    // advance as they would for a listener.
    static std::unique_ptr<AudioPlayer> makePlayer(audio_backend::PlayerOptions options = {})
    {
        options.output = [] { return std::make_unique<test::ClockedOutput>(); };
        return audio_backend::createPlayer(std::move(options));
    }

    static audio_backend::PlayerOptions quickRetries(std::chrono::milliseconds window = 60s)
    {
        audio_backend::PlayerOptions options;
        options.reconnectPause = {50ms, 100ms};
        options.reconnectWindow = window;
        return options;
    }

    QString url(const QByteArray &path) const { return m_http->baseAddress() + QString::fromUtf8(path); }

    std::unique_ptr<TestHttpServer> m_http;
    std::unique_ptr<TestHttpServer> m_https;
    QByteArray m_longWav;

    // The playback engine on a real player whose tracks (id = tag) stream
    // from this test's HTTP server under the given paths.
    struct EngineRig {
        AudioPlayer *player = nullptr; // the real one, owned by the engine
        QStringList debugLines;
        std::unique_ptr<MossgateAudioHandler> engine;
        QList<RadioTrack> tracks;
        QList<SessionPlaybackState> published;
    };
    std::unique_ptr<EngineRig> makeEngine(const QList<std::pair<QString, QByteArray>> &pathById,
                                          audio_backend::PlayerOptions options, PlaybackTimings timings)
    {
        auto rig = std::make_unique<EngineRig>();
        QHash<QString, QString> addressByTag;
        for (const auto &[id, path] : pathById) {
            addressByTag.insert(id, url(path));
            rig->tracks.append({id, id, QStringLiteral("Artist"), id + QStringLiteral(".wav")});
        }
        auto inner = makePlayer(std::move(options));
        rig->player = inner.get();
        auto mapped = std::make_unique<AddressMappingPlayer>(std::move(inner), addressByTag);
        EngineRig *raw = rig.get();
        rig->engine = std::make_unique<MossgateAudioHandler>(std::move(mapped),
                                                             std::make_shared<DesktopAudioFocusService>(), timings,
                                                             [raw](const QString &line) { raw->debugLines << line; });
        rig->engine->sessionPlaybackState().subscribe(
            [raw](const SessionPlaybackState &state) { raw->published.append(state); });
        return rig;
    }

private Q_SLOTS:
    void initTestCase()
    {
        audio_backend::initialize();
        m_http = std::make_unique<TestHttpServer>();
        m_https = std::make_unique<TestHttpServer>(TestHttpServer::Tls::On);
        m_longWav = test::generateTone({.format = AudioFormat::Wav, .seconds = 8, .frequency = 440});
        m_http->serveBytes("/a.wav", test::generateTone({.format = AudioFormat::Wav, .seconds = 4}), "audio/wav");
        m_http->serveBytes("/short.wav", test::generateTone({.format = AudioFormat::Wav, .seconds = 1}), "audio/wav");
        m_https->serveBytes("/a.wav", test::generateTone({.format = AudioFormat::Wav, .seconds = 4}), "audio/wav");
        TestHttpServer::Response busy = TestHttpServer::Response::withStatus(503);
        m_http->setRoute("/busy.wav", {busy});

        QByteArray noise(64 * 1024, Qt::Uninitialized);
        quint32 state = 7;
        for (char &byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        m_http->serveBytes("/garbage.mp3", noise, "audio/mpeg");
        const QByteArray m4a = test::generateTone({.format = AudioFormat::M4a, .seconds = 4});
        m_http->serveBytes("/truncated.m4a", m4a.left(m4a.size() / 2), "audio/mp4");
    }

    // The server goes away in the middle of a track and comes back after
    // 3 s: the track plays on from what was downloaded, waits where that
    // ends, and goes on from there soon after the server's return, with the
    // player's own pauses between attempts: nothing skipped, nothing
    // repeated.
    void resumesWhereItWasWhenTheServerComesBack()
    {
        const QByteArray path = "/drop.wav";
        m_http->serveBytes(path, m_longWav, "audio/wav");
        // The download holds at 4 s, so the track still needs the network
        // when the server goes.
        m_http->interruptNext(path, Behaviour::StallInBody, wavOffset(4.0));
        auto player = makePlayer();
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);
        QList<ProcessingState> seen;
        std::optional<qint64> resumedAfterMs;
        Duration resumedAt{0};
        std::optional<Duration> waitedAt;
        QElapsedTimer sinceReturn;
        connect(player.get(), &AudioPlayer::playbackStateChanged, this, [&] {
            seen.append(player->processingState());
            if (!waitedAt && player->processingState() == ProcessingState::Buffering)
                waitedAt = player->position();
            if (sinceReturn.isValid() && !resumedAfterMs && player->processingState() == ProcessingState::Ready) {
                resumedAfterMs = sinceReturn.elapsed();
                resumedAt = player->position();
            }
        });

        FINISHES(player->setQueue({{url(path), QStringLiteral("drop")}}, 0, 0ms));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 1500ms, waitMs);
        m_http->setRefusingConnections(true);
        QTimer::singleShot(3000, this, [&] {
            m_http->setRefusingConnections(false);
            sinceReturn.start();
        });
        // What was downloaded plays out first.
        QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Buffering, waitMs);

        QTRY_VERIFY_WITH_TIMEOUT(resumedAfterMs.has_value(), waitMs);
        qInfo("waited at %lld ms; resumed at %lld ms, %lld ms after the server's return", qlonglong(waitedAt->count()),
              qlonglong(resumedAt.count()), *resumedAfterMs);
        QVERIFY2(*resumedAfterMs <= 1500,
                 qPrintable(QStringLiteral("resumed %1 ms after the server's return").arg(*resumedAfterMs)));
        QVERIFY2(std::abs((resumedAt - *waitedAt).count()) <= 500,
                 qPrintable(
                     QStringLiteral("waited at %1 ms, resumed at %2 ms").arg(waitedAt->count()).arg(resumedAt.count())));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > resumedAt + 500ms, waitMs);
        QVERIFY(errors.isEmpty());
        QCOMPARE(player->currentIndex(), 0);
        QVERIFY(player->playing());
        QVERIFY(!seen.contains(ProcessingState::Idle));
    }

    // A 5 s outage in which every connection is closed and every new
    // request is closed unanswered: the same track goes on within 1 s of the
    // server's return, and every request after the first asks for the rest
    // of the object from the byte already reached, so nothing is fetched
    // twice.
    void outageResumesFromTheByteReached()
    {
        const QByteArray path = "/outage.wav";
        m_http->serveBytes(path, m_longWav, "audio/wav");
        m_http->interruptNext(path, Behaviour::StallInBody, wavOffset(3.0));
        m_http->clearRequests();
        auto player = makePlayer(quickRetries());
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);
        FINISHES(player->setQueue({{url(path), QStringLiteral("outage")}}, 0, 0ms));
        player->play();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 1000ms, waitMs);

        m_http->setClosingUnanswered(true);
        // The outage itself is the condition under test.
        QTest::qWait(5000);
        QCOMPARE(player->processingState(), ProcessingState::Buffering);
        const Duration waitedAt = player->position();
        m_http->setClosingUnanswered(false);
        QElapsedTimer sinceReturn;
        sinceReturn.start();
        QTRY_VERIFY_WITH_TIMEOUT(player->processingState() == ProcessingState::Ready && player->position() > waitedAt,
                                 waitMs);
        qInfo("sound again %lld ms after the server's return, from %lld ms", sinceReturn.elapsed(),
              qlonglong(waitedAt.count()));
        QVERIFY2(sinceReturn.elapsed() <= 1000, qPrintable(QString::number(sinceReturn.elapsed())));
        QVERIFY2(std::abs((waitedAt - 3000ms).count()) <= 300, qPrintable(QString::number(waitedAt.count())));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 4500ms, waitMs);
        QCOMPARE(player->currentIndex(), 0);
        QVERIFY(errors.isEmpty());

        const auto requests = m_http->requestsFor(path);
        QVERIFY2(requests.size() >= 3, qPrintable(QString::number(requests.size())));
        QVERIFY(requests.first().header("range").isEmpty() || requests.first().header("range") == "bytes=0-");
        const QByteArray rest = "bytes=" + QByteArray::number(wavOffset(3.0)) + "-";
        for (qsizetype i = 1; i < requests.size(); ++i)
            QVERIFY2(requests[i].header("range") == rest,
                     qPrintable(QStringLiteral("request %1 asked for %2")
                                    .arg(i)
                                    .arg(QString::fromUtf8(requests[i].header("range")))));
        qInfo("%lld reconnection requests, each for %s", qlonglong(requests.size() - 1), rest.constData());
    }

    // A server that accepts the connection and then says nothing is an
    // interruption too, once the time-out has passed.
    void stallWithoutDataIsAnInterruption()
    {
        const QByteArray path = "/stall-head.wav";
        m_http->serveBytes(path, m_longWav, "audio/wav");
        m_http->interruptNext(path, Behaviour::StallBeforeHead, 0);
        auto options = quickRetries();
        options.networkTimeout = 1s;
        auto player = makePlayer(options);
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);

        player->play();
        FINISHES(player->setQueue({{url(path), QStringLiteral("s")}}, 0, 0ms));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 500ms, waitMs);
        QVERIFY(errors.isEmpty());
        QVERIFY(m_http->requestsFor(path).size() >= 2);
        m_http->dropConnections();
    }

    void brokenEntryFailsAtOnce_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("path");
        QTest::newRow("not found") << false << QByteArray("/missing.wav");
        QTest::newRow("not decodable") << false << QByteArray("/garbage.mp3");
        QTest::newRow("truncated") << false << QByteArray("/truncated.m4a");
        QTest::newRow("untrusted certificate") << true << QByteArray("/a.wav");
    }

    // Reported at once, with the full retry window still ahead, and with
    // no second request. An entry that is all here and still does not play
    // is broken too, once the time-out has passed.
    void brokenEntryFailsAtOnce()
    {
        QFETCH(bool, tls);
        QFETCH(QByteArray, path);
        TestHttpServer &server = tls ? *m_https : *m_http;
        server.clearRequests();
        audio_backend::PlayerOptions options;
        options.networkTimeout = 2s;
        auto player = makePlayer(options);
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);
        QList<ProcessingState> seen;
        connect(player.get(), &AudioPlayer::playbackStateChanged, this, [&] { seen.append(player->processingState()); });

        player->play();
        const auto loading = mossgate::test::startTask(
            player->setQueue({{server.baseAddress() + QString::fromUtf8(path), QStringLiteral("x")}}, 0, 0ms));
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, waitMs);
        QCOMPARE(errors.first().first().value<PlayerErrorEvent>().index, 0);
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, waitMs);
        QVERIFY(loading->error);
        QVERIFY(!seen.contains(ProcessingState::Buffering));
        QCOMPARE(player->processingState(), ProcessingState::Idle);
        QVERIFY(server.requestsFor(path).size() <= 1);
    }

    void serverErrorsAreBridged_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("500 internal server error") << 500;
        QTest::newRow("503 service unavailable") << 503;
        QTest::newRow("429 too many requests") << 429;
    }

    // A server that fails for a moment (the catalog server answers 500 when
    // its storage does) is asked again: the entry plays once it answers,
    // and nothing is reported as failed.
    void serverErrorsAreBridged()
    {
        QFETCH(int, status);
        const QByteArray path = "/flaky-" + QByteArray::number(status) + ".wav";
        TestHttpServer::Response entry;
        entry.headers = {{"Content-Type", "audio/wav"}};
        entry.body = test::generateTone({.format = AudioFormat::Wav, .seconds = 2});
        m_http->setRoute(
            path, {TestHttpServer::Response::withStatus(status), TestHttpServer::Response::withStatus(status), entry});
        auto player = makePlayer(quickRetries());
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);

        player->play();
        FINISHES(player->setQueue({{url(path), QStringLiteral("flaky")}}, 0, 0ms));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 300ms, waitMs);
        QVERIFY(m_http->requestsFor(path).size() >= 3);
        QVERIFY2(errors.isEmpty(),
                 qPrintable(errors.isEmpty() ? QString() : errors.first().first().value<PlayerErrorEvent>().message));
    }

    void cancellingStopsTheRetries_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("pause") << "pause";
        QTest::newRow("stop") << "stop";
        QTest::newRow("switch") << "switch";
        QTest::newRow("new queue") << "queue";
    }

    // While the server answers "503 Service Unavailable" the player keeps
    // asking; pause, stop, a switch or a new queue end that at once.
    void cancellingStopsTheRetries()
    {
        QFETCH(QString, how);
        m_http->clearRequests();
        auto player = makePlayer(quickRetries());
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);

        player->play();
        const auto loading = mossgate::test::startTask(player->setQueue(
            {{url("/busy.wav"), QStringLiteral("busy")}, {url("/a.wav"), QStringLiteral("a")}}, 0, 0ms));
        QTRY_VERIFY_WITH_TIMEOUT(m_http->requestsFor("/busy.wav").size() >= 3, waitMs);
        QCOMPARE(player->processingState(), ProcessingState::Buffering);
        QVERIFY(player->playing());
        QVERIFY(!loading->finished);

        if (how == "pause") {
            FINISHES(player->pause());
            QCOMPARE(player->processingState(), ProcessingState::Idle);
            QCOMPARE(player->currentIndex(), 0);
        } else if (how == "stop") {
            FINISHES(player->stop());
            QCOMPARE(player->processingState(), ProcessingState::Idle);
        } else if (how == "switch") {
            FINISHES(player->seek(0ms, 1));
            QCOMPARE(player->currentIndex(), 1);
        } else {
            FINISHES(player->setQueue({{url("/a.wav"), QStringLiteral("a")}}, 0, 0ms));
            QCOMPARE(player->currentIndex(), 0);
            QCOMPARE(player->queueLength(), 1);
        }
        // The wait for the first load ends, and not as failed: the queue is
        // in place, and the entry was closed by the listener, not broken.
        QTRY_VERIFY_WITH_TIMEOUT(loading->finished, waitMs);
        QVERIFY2(!loading->error, qPrintable(loading->message()));

        const qsizetype asked = m_http->requestsFor("/busy.wav").size();
        QSignalSpy requests(m_http.get(), &TestHttpServer::requestReceived);
        // Many times the pause between attempts.
        while (requests.wait(1000)) {
            // Requests for the other entry are expected; only the busy one counts.
        }
        QCOMPARE(m_http->requestsFor("/busy.wav").size(), asked);
        QVERIFY(errors.isEmpty());

        if (how == "pause") {
            // Play asks again, from where the entry was.
            player->play();
            QTRY_VERIFY_WITH_TIMEOUT(m_http->requestsFor("/busy.wav").size() > asked, waitMs);
            QTRY_COMPARE_WITH_TIMEOUT(player->processingState(), ProcessingState::Buffering, waitMs);
        }
    }

    // The server closes the connection cleanly in the middle of the body
    // (the body ends short of its Content-Length) and then, for a while,
    // closes every request without an answer. That is a network
    // interruption: the same entry goes on where it was once the server
    // answers again, asked for with a Range request, and nothing is
    // reported as failed. The body is cut 1 s in and the server stays away
    // for 2.5 s, so the listener reaches the cut while it is away and hears
    // the player wait (buffering), however early or late the player saw
    // the cut.
    void bodyEndingShortIsAnInterruption()
    {
        const QByteArray path = "/cut.wav";
        m_http->serveBytes(path, m_longWav, "audio/wav");
        m_http->clearRequests();
        m_http->interruptNext(path, Behaviour::CloseInBody, wavOffset(1.0));
        const auto back = qScopeGuard([this] {
            m_http->setClosingUnanswered(false);
            disconnect(m_http.get(), &TestHttpServer::requestReceived, this, nullptr);
        });
        bool awayOnce = false;
        QElapsedTimer sinceReturn;
        connect(m_http.get(), &TestHttpServer::requestReceived, this, [&](const TestHttpServer::Request &request) {
            if (request.path != path || awayOnce)
                return;
            awayOnce = true;
            // After this request's answer has been cut short.
            QTimer::singleShot(0, this, [&] { m_http->setClosingUnanswered(true); });
            QTimer::singleShot(2500, this, [&] {
                m_http->setClosingUnanswered(false);
                sinceReturn.start();
            });
        });
        auto player = makePlayer(quickRetries());
        QSignalSpy errors(player.get(), &AudioPlayer::errorOccurred);
        QList<ProcessingState> seen;
        connect(player.get(), &AudioPlayer::playbackStateChanged, this, [&] { seen.append(player->processingState()); });

        player->play();
        FINISHES(player->setQueue({{url(path), QStringLiteral("cut")}}, 0, 0ms));
        QTRY_VERIFY_WITH_TIMEOUT(sinceReturn.isValid(), waitMs);
        QVERIFY(seen.contains(ProcessingState::Buffering));
        const qsizetype whileAway = m_http->requestsFor(path).size();
        QVERIFY2(whileAway >= 2, qPrintable(QString::number(whileAway)));

        QTRY_VERIFY_WITH_TIMEOUT(player->processingState() == ProcessingState::Ready && player->position() > 1500ms,
                                 waitMs);
        QVERIFY2(errors.isEmpty(),
                 qPrintable(errors.isEmpty() ? QString() : errors.first().first().value<PlayerErrorEvent>().message));
        QCOMPARE(player->currentIndex(), 0);
        QVERIFY(player->playing());
        bool ranged = false;
        for (const auto &request : m_http->requestsFor(path)) {
            if (request.receivedAtMs >= 0 && request.header("range").startsWith("bytes=")
                && !request.header("range").startsWith("bytes=0-"))
                ranged = true;
        }
        QVERIFY2(ranged, "no request asked for the rest of the body");
    }

    // Two adjacent entries answer 404: the engine passes both and plays the
    // one after them, with the session saying buffering, not an idle
    // "playing", while it does.
    void engineSkipsAdjacentBrokenEntries()
    {
        m_http->clearRequests();
        PlaybackTimings timings;
        timings.failedTrackSkipDelay = 100ms;
        auto rig = makeEngine(
            {{"ident", "/short.wav"}, {"gone1", "/gone1.wav"}, {"gone2", "/gone2.wav"}, {"song", "/a.wav"}},
            quickRetries(), timings);
        MossgateAudioHandler &engine = *rig->engine;
        FINISHES(engine.loadCatalog(rig->tracks, true, {}));
        QTRY_VERIFY_WITH_TIMEOUT(engine.snapshot().value().position > 200ms, waitMs);

        rig->published.clear();
        FINISHES(engine.skipToNext());
        QTRY_COMPARE_WITH_TIMEOUT(engine.snapshot().value().currentIndex, std::optional(3), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(engine.snapshot().value().position > 300ms, waitMs);
        QCOMPARE(rig->player->processingState(), ProcessingState::Ready);
        // The first broken entry was also asked for (by playbin, a few
        // times) as the one to follow the ident; the second is opened once,
        // when its turn comes.
        QVERIFY(!m_http->requestsFor("/gone1.wav").isEmpty());
        QCOMPARE(m_http->requestsFor("/gone2.wav").size(), 1);
        QVERIFY(engine.snapshot().value().playing);
        for (const SessionPlaybackState &state : std::as_const(rig->published))
            QVERIFY(!(state.playing && state.processingState == SessionProcessingState::Idle && engine.recovering()));
        bool buffered = false;
        for (const SessionPlaybackState &state : std::as_const(rig->published))
            buffered = buffered || state.processingState == SessionProcessingState::Buffering;
        QVERIFY(buffered);
        QCOMPARE(engine.sessionPlaybackState().value().processingState, SessionProcessingState::Ready);
    }

    // A catalog whose first entry answers 404 is handed over all the same;
    // play then passes the broken entry and plays the second track.
    void catalogWithABrokenFirstEntryPlaysItsSecond()
    {
        m_http->clearRequests();
        PlaybackTimings timings;
        timings.failedTrackSkipDelay = 100ms;
        auto rig = makeEngine({{"gone", "/gone-first.wav"}, {"song", "/a.wav"}}, quickRetries(), timings);
        MossgateAudioHandler &engine = *rig->engine;
        FINISHES(engine.loadCatalog(rig->tracks, false, {}));
        QCOMPARE(engine.snapshot().value().queue.size(), 2);
        QCOMPARE(engine.snapshot().value().currentIndex, std::optional(0));
        QCOMPARE(rig->player->loopMode(), audio::LoopMode::All);

        FINISHES(engine.play());
        QTRY_COMPARE_WITH_TIMEOUT(engine.snapshot().value().currentIndex, std::optional(1), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(engine.snapshot().value().position > 300ms, waitMs);
        QCOMPARE(engine.snapshot().value().currentTrack->id, QString("song"));
        QVERIFY(m_http->requestsFor("/gone-first.wav").size() >= 1);
    }

    // The server goes away (every request closed unanswered) for longer
    // than the player's reconnection window: the engine keeps going round
    // the queue with growing pauses, asking a bounded number of times, and
    // the music comes back by itself when the server does.
    void radioOutlastsALongOutage()
    {
        m_http->clearRequests();
        PlaybackTimings timings;
        timings.failedTrackSkipDelay = 50ms;
        timings.queueRetryPause = 300ms;
        timings.queueRetryPauseCap = 600ms;
        auto rig = makeEngine({{"one", "/short.wav"}, {"two", "/short.wav?2"}, {"three", "/short.wav?3"}},
                              quickRetries(400ms), timings);
        MossgateAudioHandler &engine = *rig->engine;
        FINISHES(engine.loadCatalog(rig->tracks, true, {}));
        QTRY_VERIFY_WITH_TIMEOUT(engine.snapshot().value().position > 200ms, waitMs);

        m_http->setClosingUnanswered(true);
        const auto back = qScopeGuard([this] { m_http->setClosingUnanswered(false); });
        const qsizetype before = m_http->requestsFor("/short.wav").size();
        QElapsedTimer away;
        away.start();
        // Several rounds through the queue, each entry given up after the
        // window.
        QTRY_VERIFY_WITH_TIMEOUT(away.elapsed() > 5000, 10000);
        const qsizetype asked = m_http->requestsFor("/short.wav").size() - before;
        qInfo("%lld requests in %lld ms while the server was away", qlonglong(asked), away.elapsed());
        // Without the pauses it would be hundreds; with them, a handful per
        // entry and round.
        QVERIFY2(asked >= 6 && asked <= 80, qPrintable(QString::number(asked)));
        QVERIFY(engine.playbackWanted());
        QVERIFY(engine.snapshot().value().playing);
        QCOMPARE(engine.sessionPlaybackState().value().processingState, SessionProcessingState::Buffering);

        m_http->setClosingUnanswered(false);
        QTRY_VERIFY_WITH_TIMEOUT(rig->player->processingState() == ProcessingState::Ready
                                     && engine.snapshot().value().position > 300ms,
                                 waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!engine.recovering(), waitMs);
        QVERIFY(engine.snapshot().value().playing);
        QCOMPARE(engine.sessionPlaybackState().value().processingState, SessionProcessingState::Ready);
    }

    // The server of the next track never comes back: one error event when
    // the retry window has passed, and the engine moves on to the track
    // after it.
    void engineSkipsWhenTheNetworkStaysAway()
    {
        TestHttpServer away;
        away.setRefusingConnections(true);
        constexpr auto window = 1200ms;
        auto inner = makePlayer(quickRetries(window));
        AudioPlayer *real = inner.get();
        auto mapped = std::make_unique<AddressMappingPlayer>(
            std::move(inner),
            QHash<QString, QString>{
                {"one", url("/short.wav")}, {"two", away.baseAddress() + "/two.wav"}, {"three", url("/a.wav")}});
        QSignalSpy errors(real, &AudioPlayer::errorOccurred);
        QElapsedTimer sinceInterruption;
        QList<ProcessingState> seenOnTwo;
        connect(real, &AudioPlayer::currentIndexChanged, this, [&] {
            if (real->currentIndex() == 1 && !sinceInterruption.isValid())
                sinceInterruption.start();
        });
        connect(real, &AudioPlayer::playbackStateChanged, this, [&] {
            if (real->currentIndex() == 1)
                seenOnTwo.append(real->processingState());
        });
        qint64 errorAfterMs = -1;
        connect(real, &AudioPlayer::errorOccurred, this, [&] { errorAfterMs = sinceInterruption.elapsed(); });

        PlaybackTimings timings;
        timings.failedTrackSkipDelay = 50ms;
        QStringList debugLines;
        MossgateAudioHandler engine(std::move(mapped), std::make_shared<DesktopAudioFocusService>(), timings,
                                    [&](const QString &line) { debugLines << line; });
        const QList<RadioTrack> tracks{
            {"one", "One", "A", "one.wav"}, {"two", "Two", "A", "two.wav"}, {"three", "Three", "A", "three.wav"}};
        FINISHES(engine.loadCatalog(tracks, true, {}));

        QTRY_COMPARE_WITH_TIMEOUT(engine.snapshot().value().currentIndex, std::optional(1), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(seenOnTwo.contains(ProcessingState::Buffering), waitMs);
        QVERIFY(engine.snapshot().value().playing);

        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), 1, waitMs);
        QCOMPARE(errors.first().first().value<PlayerErrorEvent>().index, 1);
        QVERIFY2(errorAfterMs >= window.count(), qPrintable(QStringLiteral("error after %1 ms").arg(errorAfterMs)));
        QTRY_COMPARE_WITH_TIMEOUT(engine.snapshot().value().currentIndex, std::optional(2), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(engine.snapshot().value().position > 300ms, waitMs);
        QCOMPARE(engine.snapshot().value().currentTrack->id, QString("three"));
        QCOMPARE(errors.count(), 1);
        QVERIFY2(debugLines.isEmpty(), qPrintable(debugLines.join('\n')));
    }
};

QTEST_GUILESS_MAIN(TestStreamResilience)
#include "tst_stream_resilience.moc"
