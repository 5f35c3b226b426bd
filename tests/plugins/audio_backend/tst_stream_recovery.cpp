// The decisions of stream recovery on their own: which failure of a request
// is a network interruption and which a broken object, and when the next
// attempt comes or the stream gives up. The real streams are in
// tst_http_stream.
#include <QNetworkReply>
#include <QTest>

#include <chrono>

#include "http_stream.h"
#include "stream_recovery.h"

using namespace mossgate;
using namespace mossgate::audio_backend;
using namespace std::chrono_literals;
using Kind = StreamFailure::Kind;
using Transport = StreamFailure::Transport;
using NetworkError = QNetworkReply::NetworkError;
using ms = std::chrono::milliseconds;

// Qt Test can carry a value in a data row and read it back with QFETCH only if its type is
// declared as a metatype. These five declarations cover every column type below that Qt does not
// already know.
Q_DECLARE_METATYPE(mossgate::audio_backend::FailureVerdict)
Q_DECLARE_METATYPE(mossgate::audio_backend::StreamFailure)
Q_DECLARE_METATYPE(mossgate::audio_backend::StreamFailure::Transport)
Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(mossgate::GrowingPause)

namespace {

// The streams' own schedule (the HTTP settings' defaults) and the playback
// engine's pause between rounds through a failing queue.
const GrowingPause streamPause = HttpSettings{}.reconnectPause;
// The rows below expect a give-up once 60000 ms have passed, so they depend on this default
// reconnect window being 60 s.
const ms window = HttpSettings{}.reconnectWindow;
// Attempt n waits 2000 ms doubled n times, up to a cap of 30000 ms. For example, attempt 3 waits
// 2000·2³ = 16000 ms, and attempt 4 would wait 32000 ms but is held to 30000 ms.
constexpr GrowingPause queueRoundPause{2000ms, 30000ms};

// The fields not named in the designated initializer keep their defaults, so each row sets only
// the kind and the status code.
StreamFailure status(int code)
{
    return {.kind = Kind::HttpStatus, .status = code};
}

// Like status(), this sets only the kind and the transport, and leaves the status code at its
// default.
StreamFailure transport(Transport how)
{
    return {.kind = Kind::Transport, .transport = how};
}

} // namespace

// Each `_data` slot fills the table of rows for the slot of the same name without that suffix. Qt
// Test then runs that slot once per row.
class TestStreamRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows show the boundary. Statuses from 500 through 599 count as interruptions, and so do
    // 408 and 429. Every other status counts as broken, including 600 and the 2xx and 3xx codes
    // listed. Among transport failures, refused, reset, timed out, host not found, network away
    // and protocol are interruptions, and the rest are broken.
    void classifiesFailures_data()
    {
        QTest::addColumn<StreamFailure>("failure");
        QTest::addColumn<FailureVerdict>("verdict");
        // These are short local names, so each row fits on one line.
        constexpr auto broken = FailureVerdict::Broken;
        constexpr auto interruption = FailureVerdict::Interruption;
        // The object is missing or cannot be had: reported at once.
        QTest::newRow("404 not found") << status(404) << broken;
        QTest::newRow("410 gone") << status(410) << broken;
        QTest::newRow("403 forbidden") << status(403) << broken;
        QTest::newRow("401 unauthorized") << status(401) << broken;
        QTest::newRow("400 bad request") << status(400) << broken;
        QTest::newRow("416 range past the end") << status(416) << broken;
        QTest::newRow("304 not modified") << status(304) << broken;
        QTest::newRow("204 no content") << status(204) << broken;
        QTest::newRow("600 not a status") << status(600) << broken;
        QTest::newRow("TLS failed") << transport(Transport::Tls) << broken;
        QTest::newRow("redirect loop") << transport(Transport::Redirect) << broken;
        QTest::newRow("unsupported scheme") << transport(Transport::Unsupported) << broken;
        QTest::newRow("other transport failure") << transport(Transport::Other) << broken;
        QTest::newRow("answer for other bytes") << StreamFailure{.kind = Kind::RangeMismatch} << broken;
        // The network or the server is away for now.
        QTest::newRow("408 request timeout") << status(408) << interruption;
        QTest::newRow("429 too many requests") << status(429) << interruption;
        QTest::newRow("500 internal server error") << status(500) << interruption;
        QTest::newRow("502 bad gateway") << status(502) << interruption;
        QTest::newRow("503 service unavailable") << status(503) << interruption;
        QTest::newRow("504 gateway timeout") << status(504) << interruption;
        QTest::newRow("599 last server error") << status(599) << interruption;
        QTest::newRow("connection refused") << transport(Transport::Refused) << interruption;
        QTest::newRow("connection reset") << transport(Transport::Reset) << interruption;
        QTest::newRow("stalled") << transport(Transport::TimedOut) << interruption;
        QTest::newRow("host name not resolved") << transport(Transport::HostNotFound) << interruption;
        QTest::newRow("network away") << transport(Transport::NetworkAway) << interruption;
        QTest::newRow("head cut short") << transport(Transport::Protocol) << interruption;
        QTest::newRow("body cut before its length") << StreamFailure{.kind = Kind::BodyCut} << interruption;
    }

    // This checks only the verdict of classifyFailure. Whether a retry then happens is tested
    // separately in plansTheNextAttempt.
    void classifiesFailures()
    {
        QFETCH(StreamFailure, failure);
        QFETCH(FailureVerdict, verdict);
        QCOMPARE(classifyFailure(failure), verdict);
    }

    // What Qt Network reports, in the stream's terms.
    void readsNetworkErrors_data()
    {
        QTest::addColumn<NetworkError>("error");
        QTest::addColumn<Transport>("expected");
        QTest::newRow("refused") << NetworkError::ConnectionRefusedError << Transport::Refused;
        QTest::newRow("closed") << NetworkError::RemoteHostClosedError << Transport::Reset;
        QTest::newRow("connect timed out") << NetworkError::TimeoutError << Transport::TimedOut;
        QTest::newRow("transfer timeout") << NetworkError::OperationCanceledError << Transport::TimedOut;
        QTest::newRow("host not found") << NetworkError::HostNotFoundError << Transport::HostNotFound;
        QTest::newRow("temporary network failure")
            << NetworkError::TemporaryNetworkFailureError << Transport::NetworkAway;
        QTest::newRow("unknown network error") << NetworkError::UnknownNetworkError << Transport::NetworkAway;
        QTest::newRow("proxy refused") << NetworkError::ProxyConnectionRefusedError << Transport::NetworkAway;
        QTest::newRow("bad answer") << NetworkError::ProtocolFailure << Transport::Protocol;
        QTest::newRow("TLS handshake") << NetworkError::SslHandshakeFailedError << Transport::Tls;
        QTest::newRow("too many redirects") << NetworkError::TooManyRedirectsError << Transport::Redirect;
        QTest::newRow("insecure redirect") << NetworkError::InsecureRedirectError << Transport::Redirect;
        QTest::newRow("unknown scheme") << NetworkError::ProtocolUnknownError << Transport::Unsupported;
        QTest::newRow("proxy authentication") << NetworkError::ProxyAuthenticationRequiredError << Transport::Other;
    }

    // Several Qt errors land on one Transport. Both kinds of timeout become TimedOut, including
    // OperationCanceledError, which the rows treat as a transfer timeout. Unknown network and
    // proxy-refused errors become NetworkAway.
    void readsNetworkErrors()
    {
        QFETCH(NetworkError, error);
        QFETCH(Transport, expected);
        QCOMPARE(transportFailure(error), expected);
    }

    // In each row, elapsed is the sum of the pauses before it. The third row has 500 + 1000 = 1500
    // ms behind it and then waits 2000 ms.
    void plansTheNextAttempt_data()
    {
        QTest::addColumn<GrowingPause>("pause");
        QTest::addColumn<ms>("window");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<ms>("elapsed");
        // The -1 ms value is never a real pause; plansTheNextAttempt turns it into an expected
        // give-up.
        QTest::addColumn<ms>("expectedPause"); // negative: give up
        const ms giveUp{-1};
        // The streams' pauses grow 0.5, 1, 2, 4 s and stay at 5 s, for 60 s.
        QTest::newRow("first attempt") << streamPause << window << 0 << 0ms << 500ms;
        QTest::newRow("second") << streamPause << window << 1 << 500ms << 1000ms;
        QTest::newRow("third") << streamPause << window << 2 << 1500ms << 2000ms;
        QTest::newRow("fourth") << streamPause << window << 3 << 3500ms << 4000ms;
        QTest::newRow("fifth, capped") << streamPause << window << 4 << 7500ms << 5000ms;
        QTest::newRow("tenth, capped") << streamPause << window << 9 << 32500ms << 5000ms;
        // A doubling done 100000 times would overflow any integer. The row expects the 5 s cap, so
        // the result must be clamped before it can wrap.
        QTest::newRow("far on, no overflow") << streamPause << window << 100000 << 1000ms << 5000ms;
        // 2 s doubling, capped at 30 s.
        QTest::newRow("2 s schedule, first") << queueRoundPause << ms(300000) << 0 << 0ms << 2000ms;
        QTest::newRow("2 s schedule, second") << queueRoundPause << ms(300000) << 1 << 0ms << 4000ms;
        QTest::newRow("2 s schedule, fourth") << queueRoundPause << ms(300000) << 3 << 0ms << 16000ms;
        QTest::newRow("2 s schedule, fifth, capped") << queueRoundPause << ms(300000) << 4 << 0ms << 30000ms;
        QTest::newRow("2 s schedule, ninth, capped") << queueRoundPause << ms(300000) << 8 << 0ms << 30000ms;
        // The window bounds the whole reconnection.
        QTest::newRow("last pause ends with the window") << streamPause << window << 12 << 58000ms << 2000ms;
        QTest::newRow("1 ms left") << streamPause << window << 12 << 59999ms << 1ms;
        QTest::newRow("window spent") << streamPause << window << 12 << 60000ms << giveUp;
        QTest::newRow("window overrun") << streamPause << window << 12 << 61000ms << giveUp;
        QTest::newRow("window spent on the first attempt") << streamPause << window << 0 << 60000ms << giveUp;
        QTest::newRow("no window") << streamPause << 0ms << 0 << 0ms << giveUp;
        // Odd settings still make sense.
        QTest::newRow("no pause") << GrowingPause{0ms, 0ms} << window << 3 << 0ms << 0ms;
        QTest::newRow("negative pause") << GrowingPause{-50ms, 100ms} << window << 3 << 0ms << 0ms;
        QTest::newRow("cap below first") << GrowingPause{800ms, 300ms} << window << 0 << 0ms << 300ms;
        QTest::newRow("even pauses") << GrowingPause{100ms, 100ms} << window << 7 << 0ms << 100ms;
    }

    // The expected step sets only giveUp and pause, so its other fields keep the struct's
    // defaults. The equality check therefore also requires that the four-argument overload leaves
    // those fields at their defaults.
    void plansTheNextAttempt()
    {
        QFETCH(GrowingPause, pause);
        QFETCH(ms, window);
        QFETCH(int, attempts);
        QFETCH(ms, elapsed);
        QFETCH(ms, expectedPause);
        const ReconnectStep expected = expectedPause < 0ms ? ReconnectStep{.giveUp = true}
                                                           : ReconnectStep{.giveUp = false, .pause = expectedPause};
        // This call passes no last failure and no probe interval. The schedule and the window
        // alone decide the result.
        const ReconnectStep step = nextReconnectStep(pause, window, attempts, elapsed);
        QVERIFY2(
            step == expected,
            qPrintable(QStringLiteral("gave up: %1, pause %2 ms").arg(step.giveUp).arg(qlonglong(step.pause.count()))));
    }

    // Probing happens only when the pause is longer than the probe interval. The last two rows pin
    // that edge. With elapsed = window − interval, the pause is exactly the interval and gets no
    // probes. One millisecond less elapsed leaves a pause of interval + 1 ms, which does get
    // probes.
    void probesBetweenAttempts_data()
    {
        QTest::addColumn<StreamFailure>("last");
        QTest::addColumn<int>("attempts");
        QTest::addColumn<ms>("elapsed");
        QTest::addColumn<ms>("probeEvery"); // zero: no probes
        QTest::addColumn<bool>("serverAway");
        const ms interval = HttpSettings{}.probeInterval;
        // A body cut short means the server had taken the connection. So, like a reset, it gives
        // serverAway = false, and a probe that connects does not reopen.
        const StreamFailure cut{.kind = Kind::BodyCut};
        // Not taking connections: probes, and the first that connects
        // reopens.
        QTest::newRow("refused") << transport(Transport::Refused) << 1 << 500ms << interval << true;
        QTest::newRow("no connection in time") << transport(Transport::TimedOut) << 2 << 0ms << interval << true;
        QTest::newRow("no name") << transport(Transport::HostNotFound) << 2 << 0ms << interval << true;
        QTest::newRow("network away") << transport(Transport::NetworkAway) << 2 << 0ms << interval << true;
        // Took the connection: probes watch for it going away; one that
        // connects before then tells nothing.
        QTest::newRow("body cut") << cut << 1 << 0ms << interval << false;
        QTest::newRow("reset") << transport(Transport::Reset) << 1 << 0ms << interval << false;
        // It answered: the pause stands.
        QTest::newRow("503") << status(503) << 3 << 0ms << 0ms << false;
        // A pause no longer than the interval: the attempt comes as soon.
        QTest::newRow("first pause above the interval")
            << transport(Transport::Refused) << 0 << 0ms << interval << true;
        // The window trims this pause from 5000 ms down to exactly the probe interval.
        QTest::newRow("last pause cut to the interval by the window")
            << transport(Transport::Refused) << 12 << window - interval << 0ms << true;
        QTest::newRow("last pause just above the interval")
            << transport(Transport::Refused) << 12 << window - interval - 1ms << interval << true;
    }

    // When the server's port is probed between attempts, and whether a probe
    // that connects may reopen at once.
    void probesBetweenAttempts()
    {
        QFETCH(StreamFailure, last);
        QFETCH(int, attempts);
        QFETCH(ms, elapsed);
        QFETCH(ms, probeEvery);
        QFETCH(bool, serverAway);
        // The last failure and the probe interval change only probeEvery and serverAway. The check
        // that follows shows that the pause is the same one the schedule without a failure gives.
        const ReconnectStep step = nextReconnectStep(streamPause, window, attempts, elapsed, last,
                                                     HttpSettings{}.probeInterval);
        QVERIFY(!step.giveUp);
        // Take the refused row: attempt 1 at 500 ms elapsed gives min(1000, 60000 − 500) = 1000
        // ms.
        QCOMPARE(step.pause, std::min(streamPause.at(attempts), window - elapsed));
        QCOMPARE(step.probeEvery, probeEvery);
        // serverAway is true only for failures where no connection was taken: refused, timed out,
        // host not found and network away.
        QCOMPARE(step.serverAway, serverAway);
        // Without an interval, never.
        QCOMPARE(nextReconnectStep(streamPause, window, attempts, elapsed, last, 0ms).probeEvery, 0ms);
    }
};

// This builds main() around a QCoreApplication, with no GUI, and runs every private slot as a
// test. The .moc include that follows supplies the meta-object code for the Q_OBJECT class defined
// in this .cpp file.
QTEST_GUILESS_MAIN(TestStreamRecovery)
#include "tst_stream_recovery.moc"
