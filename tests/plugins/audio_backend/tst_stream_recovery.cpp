// The decisions of stream recovery on their own: which failure is a network
// interruption and which a broken entry, and when the next attempt comes or
// the player gives up. The real streams are in tst_stream_resilience.
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

#include "stream_recovery.h"

using namespace mossgate;
using namespace mossgate::audio_backend;
using namespace std::chrono_literals;
using Kind = StreamFailure::Kind;
using ms = std::chrono::milliseconds;

Q_DECLARE_METATYPE(mossgate::audio_backend::FailureVerdict)
Q_DECLARE_METATYPE(mossgate::audio_backend::StreamFailure::Kind)
Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(mossgate::GrowingPause)

namespace {

// The player's own schedule (PlayerOptions) and the playback engine's
// pause between rounds through a failing queue.
constexpr GrowingPause playerPause{500ms, 5000ms};
constexpr GrowingPause queueRoundPause{2000ms, 30000ms};
constexpr ms window = 60000ms;

} // namespace

class TestStreamRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void classifiesFailures_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<unsigned>("status");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<FailureVerdict>("verdict");
        constexpr auto broken = FailureVerdict::Broken;
        constexpr auto interruption = FailureVerdict::Interruption;
        const auto request = [](const char *name, unsigned status, FailureVerdict verdict) {
            QTest::newRow(name) << Kind::RequestFailed << status << false << verdict;
        };
        // The entry is missing or cannot be had: skipped at once.
        request("404 not found", 404, broken);
        request("403 forbidden", 403, broken);
        request("416 range past the end", 416, broken);
        request("TLS handshake failed", 6, broken);
        request("TLS certificate refused", 11, broken);
        request("redirect loop", 10, broken);
        request("cancelled", 1, broken);
        // The network or the server is away for now.
        request("host name not resolved", 2, interruption);
        request("proxy name not resolved", 3, interruption);
        request("connection refused", 4, interruption);
        request("proxy unreachable", 5, interruption);
        request("connection reset", 7, interruption);
        request("premature end: server sent bad data", 8, interruption);
        request("try again", 9, interruption);
        request("408 request timeout", 408, interruption);
        request("429 too many requests", 429, interruption);
        request("500 internal server error", 500, interruption);
        request("502 bad gateway", 502, interruption);
        request("503 service unavailable", 503, interruption);
        request("504 gateway timeout", 504, interruption);
        request("599 last server error", 599, interruption);
        request("600 not a status", 600, broken);
        QTest::newRow("HTTP source gave up waiting") << Kind::SourceStopped << 0u << false << interruption;
        QTest::newRow("decoder failed") << Kind::ElementFailed << 0u << false << broken;
        QTest::newRow("no data while downloading") << Kind::NoProgress << 0u << false << interruption;
        QTest::newRow("no progress, all downloaded") << Kind::NoProgress << 0u << true << broken;
    }

    void classifiesFailures()
    {
        QFETCH(Kind, kind);
        QFETCH(unsigned, status);
        QFETCH(bool, downloaded);
        QFETCH(FailureVerdict, verdict);
        QCOMPARE(classifyFailure({.kind = kind, .status = status, .entryDownloaded = downloaded}), verdict);
    }

    void plansTheNextAttempt_data()
    {
        QTest::addColumn<GrowingPause>("pause");
        QTest::addColumn<ms>("window");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<ms>("elapsed");
        QTest::addColumn<ms>("expectedPause"); // negative: give up
        const ms giveUp{-1};
        // The player's pauses grow 0.5, 1, 2, 4 s and stay at 5 s.
        QTest::newRow("first attempt") << playerPause << window << 0 << 0ms << 500ms;
        QTest::newRow("second") << playerPause << window << 1 << 500ms << 1000ms;
        QTest::newRow("third") << playerPause << window << 2 << 1500ms << 2000ms;
        QTest::newRow("fourth") << playerPause << window << 3 << 3500ms << 4000ms;
        QTest::newRow("fifth, capped") << playerPause << window << 4 << 7500ms << 5000ms;
        QTest::newRow("tenth, capped") << playerPause << window << 9 << 32500ms << 5000ms;
        QTest::newRow("far on, no overflow") << playerPause << window << 100000 << 1000ms << 5000ms;
        // 2 s doubling, capped at 30 s.
        QTest::newRow("2 s schedule, first") << queueRoundPause << ms(300000) << 0 << 0ms << 2000ms;
        QTest::newRow("2 s schedule, second") << queueRoundPause << ms(300000) << 1 << 0ms << 4000ms;
        QTest::newRow("2 s schedule, fourth") << queueRoundPause << ms(300000) << 3 << 0ms << 16000ms;
        QTest::newRow("2 s schedule, fifth, capped") << queueRoundPause << ms(300000) << 4 << 0ms << 30000ms;
        QTest::newRow("2 s schedule, ninth, capped") << queueRoundPause << ms(300000) << 8 << 0ms << 30000ms;
        // The window bounds the whole reconnection.
        QTest::newRow("last pause ends with the window") << playerPause << window << 12 << 58000ms << 2000ms;
        QTest::newRow("1 ms left") << playerPause << window << 12 << 59999ms << 1ms;
        QTest::newRow("window spent") << playerPause << window << 12 << 60000ms << giveUp;
        QTest::newRow("window overrun") << playerPause << window << 12 << 61000ms << giveUp;
        QTest::newRow("window spent on the first attempt") << playerPause << window << 0 << 60000ms << giveUp;
        QTest::newRow("no window") << playerPause << 0ms << 0 << 0ms << giveUp;
        // Odd settings still make sense.
        QTest::newRow("no pause") << GrowingPause{0ms, 0ms} << window << 3 << 0ms << 0ms;
        QTest::newRow("negative pause") << GrowingPause{-50ms, 100ms} << window << 3 << 0ms << 0ms;
        QTest::newRow("cap below first") << GrowingPause{800ms, 300ms} << window << 0 << 0ms << 300ms;
        QTest::newRow("even pauses") << GrowingPause{100ms, 100ms} << window << 7 << 0ms << 100ms;
    }

    void plansTheNextAttempt()
    {
        QFETCH(GrowingPause, pause);
        QFETCH(ms, window);
        QFETCH(int, attempts);
        QFETCH(ms, elapsed);
        QFETCH(ms, expectedPause);
        const ReconnectStep expected = expectedPause < 0ms ? ReconnectStep{.giveUp = true}
                                                           : ReconnectStep{.giveUp = false, .pause = expectedPause};
        const ReconnectStep step = nextReconnectStep(pause, window, attempts, elapsed);
        QVERIFY2(
            step == expected,
            qPrintable(QStringLiteral("gave up: %1, pause %2 ms").arg(step.giveUp).arg(qlonglong(step.pause.count()))));
    }

    // An entry whose every attempt fails again: reopened where it was, never
    // more often than the pauses allow, then given up once, with the last
    // error, when the window is spent. Nothing follows the give-up.
    void givesUpOnceTheWindowIsSpent()
    {
        std::atomic<quint64> bytes{0};
        int reopened = 0;
        int givenUp = 0;
        QString lastMessage;
        std::unique_ptr<StreamRecovery> recovery;
        recovery = std::make_unique<StreamRecovery>(
            RecoverySettings{.networkTimeout = 15s, .reconnectPause = {20ms, 40ms}, .reconnectWindow = 200ms}, bytes,
            StreamRecovery::Callbacks{
                .waitingForData = [] { return false; },
                .stalled = [] {},
                .reopen =
                    [&](int index, audio::Duration position) {
                        QCOMPARE(index, 3);
                        QCOMPARE(position, 1500ms);
                        ++reopened;
                        recovery->interrupted(index, position, QStringLiteral("refused %1").arg(reopened));
                    },
                .giveUp =
                    [&](int index, const QString &message) {
                        QCOMPARE(index, 3);
                        ++givenUp;
                        lastMessage = message;
                    },
            });
        QElapsedTimer since;
        since.start();
        recovery->interrupted(3, 1500ms, QStringLiteral("refused 0"));
        QVERIFY(recovery->reconnecting());
        QTRY_COMPARE_WITH_TIMEOUT(givenUp, 1, 5000);
        QVERIFY(since.elapsed() >= 200);
        QVERIFY(!recovery->reconnecting());
        // 20 ms, then 40 ms each: at most five attempts fit in 200 ms.
        QVERIFY2(reopened <= 5, qPrintable(QString::number(reopened)));
        QCOMPARE(lastMessage, QStringLiteral("The stream did not come back within 0.2 s: refused %1").arg(reopened));
        QVERIFY(!recovery->cancel());
    }

    // Cancelled, a reconnection hands back where the entry was and makes no
    // further attempt; an interruption of another entry starts afresh.
    void cancelEndsTheReconnection()
    {
        std::atomic<quint64> bytes{0};
        int calls = 0;
        StreamRecovery recovery(
            RecoverySettings{.networkTimeout = 15s, .reconnectPause = {30ms, 30ms}, .reconnectWindow = 60s}, bytes,
            StreamRecovery::Callbacks{
                .waitingForData = [] { return false; },
                .stalled = [] {},
                .reopen = [&](int, audio::Duration) { ++calls; },
                .giveUp = [&](int, const QString &) { ++calls; },
            });
        recovery.interrupted(1, 700ms, QStringLiteral("reset"));
        recovery.interrupted(2, 0ms, QStringLiteral("refused"));
        const auto cancelled = recovery.cancel();
        QVERIFY(cancelled);
        QCOMPARE(cancelled->index, 2);
        QCOMPARE(cancelled->position, 0ms);
        QCOMPARE(cancelled->lastError, QStringLiteral("refused"));
        QVERIFY(!recovery.reconnecting());
        QTest::qWait(150); // several pauses: nothing may come
        QCOMPARE(calls, 0);
    }

    // The watchdog: data that keeps coming keeps it quiet; none for the
    // time-out while the player waits for it is one stall.
    void noticesAStreamThatStopsDelivering()
    {
        std::atomic<quint64> bytes{0};
        bool waiting = true;
        int stalls = 0;
        StreamRecovery recovery(RecoverySettings{.networkTimeout = 1s, .reconnectPause = {}, .reconnectWindow = 60s},
                                bytes,
                                StreamRecovery::Callbacks{
                                    .waitingForData = [&] { return waiting; },
                                    .stalled = [&] { ++stalls; },
                                    .reopen = [](int, audio::Duration) {},
                                    .giveUp = [](int, const QString &) {},
                                });
        QElapsedTimer sinceData;
        sinceData.start();
        recovery.watchProgress();
        QTimer feeding;
        connect(&feeding, &QTimer::timeout, this, [&] {
            bytes += 100;
            sinceData.start();
        });
        feeding.start(100);
        QTest::qWait(1600);
        QCOMPARE(stalls, 0);
        feeding.stop();
        QTRY_COMPARE_WITH_TIMEOUT(stalls, 1, 5000);
        QVERIFY(sinceData.elapsed() >= 1000);

        // Not waiting for data: nothing to watch.
        waiting = false;
        recovery.watchProgress();
        waiting = true;
        QTest::qWait(1600);
        QCOMPARE(stalls, 1);
    }
};

QTEST_GUILESS_MAIN(TestStreamRecovery)
#include "tst_stream_recovery.moc"
