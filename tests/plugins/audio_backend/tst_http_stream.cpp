// The HTTP byte source against a real server, read on a thread of its own as
// the decoder reads it: whole objects byte for byte (HTTP, HTTPS, through a
// redirect), the download buffer's limits and seeks, broken answers that
// fail at once, interruptions and a long outage that resume from the byte
// reached, a server that never comes back, aborting, and a server without
// Range support.
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "http_stream.h"
#include "test_http_server.h"

using namespace mossgate::audio_backend;
using namespace std::chrono_literals;
using Server = mossgate::test::TestHttpServer;
using Response = Server::Response;
using Behaviour = Response::Behaviour;
using Clock = std::chrono::steady_clock;
using ms = std::chrono::milliseconds;
using mossgate::GrowingPause;

namespace {

const QByteArray userAgent = "MossgateRadio/test (stream)";
const QByteArray objectPath = "/music/object.mp3";
constexpr std::int64_t readSize = 7919; // odd, so that reads straddle every boundary

// Bytes whose every offset tells: a misplaced or repeated byte shows.
QByteArray makeObject(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

QByteArray firstDifference(const QByteArray &actual, const QByteArray &expected)
{
    if (actual == expected)
        return {};
    qsizetype i = 0;
    while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
        ++i;
    return "bytes differ at " + QByteArray::number(i) + " (read " + QByteArray::number(actual.size()) + " of "
        + QByteArray::number(expected.size()) + ")";
}

// Where a request's Range starts; -1 without one.
qint64 rangeStart(const Server::Request &request)
{
    const QByteArray range = request.header("range");
    if (!range.startsWith("bytes=") || !range.endsWith('-'))
        return -1;
    bool ok = false;
    const qint64 start = range.mid(6, range.size() - 7).toLongLong(&ok);
    return ok ? start : -1;
}

QList<qint64> rangeStarts(const QList<Server::Request> &requests)
{
    QList<qint64> starts;
    for (const Server::Request &request : requests)
        starts.append(rangeStart(request));
    return starts;
}

// Qt's own resending of a request that a server closed unanswered repeats
// it: the same Range, one after the other.
QList<qint64> withoutRepeats(const QList<qint64> &starts)
{
    QList<qint64> distinct;
    for (const qint64 start : starts) {
        if (distinct.isEmpty() || distinct.last() != start)
            distinct.append(start);
    }
    return distinct;
}

// Whether `expected` appears in `starts` in order (other attempts between
// them allowed).
bool inOrder(const QList<qint64> &expected, const QList<qint64> &starts)
{
    qsizetype next = 0;
    for (const qint64 start : starts) {
        if (next < expected.size() && start == expected[next])
            ++next;
    }
    return next == expected.size();
}

bool everyRequestHasTheUserAgent(const QList<Server::Request> &requests)
{
    for (const Server::Request &request : requests) {
        if (request.header("user-agent") != userAgent)
            return false;
    }
    return !requests.isEmpty();
}

// Short pauses and bounds, so that interruptions play out in a test's time.
HttpSettings quickSettings()
{
    HttpSettings settings;
    settings.userAgent = userAgent;
    settings.inactivityTimeout = 1000ms;
    settings.reconnectPause = {50ms, 200ms};
    settings.reconnectWindow = 30s;
    return settings;
}

Response cutAnswer(QByteArray body, qsizetype after)
{
    Response response;
    response.headers = {{"Content-Type", "audio/mpeg"}};
    response.body = std::move(body);
    response.behaviour = Behaviour::CloseInBody;
    response.stallAfterBytes = after;
    return response;
}

Response partialAnswer(QByteArray body, QByteArray contentRange)
{
    Response response;
    response.status = 206;
    response.headers = {{"Content-Type", "audio/mpeg"}, {"Content-Range", std::move(contentRange)}};
    response.body = std::move(body);
    return response;
}

// What a stream tells through its callbacks, on the network thread.
class Observed
{
public:
    HttpStream::Callbacks callbacks()
    {
        return {
            .reconnectingChanged =
                [this](bool reconnecting) {
                    const std::lock_guard lock(m_mutex);
                    if (reconnecting && !m_firstReconnectingAt)
                        m_firstReconnectingAt = Clock::now();
                    m_reconnecting.append(reconnecting);
                    m_calledAfterEnd = m_calledAfterEnd || m_ended;
                },
            .progress =
                [this](std::int64_t buffered, std::optional<std::int64_t> size) {
                    const std::lock_guard lock(m_mutex);
                    m_buffered = buffered;
                    m_maxBuffered = std::max(m_maxBuffered, buffered);
                    m_size = size;
                    m_calledAfterEnd = m_calledAfterEnd || m_ended;
                    latestBuffered.store(buffered);
                },
        };
    }

    QList<bool> reconnecting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_reconnecting;
    }
    std::optional<Clock::time_point> firstReconnectingAt() const
    {
        const std::lock_guard lock(m_mutex);
        return m_firstReconnectingAt;
    }
    std::int64_t buffered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_buffered;
    }
    std::optional<std::int64_t> size() const
    {
        const std::lock_guard lock(m_mutex);
        return m_size;
    }
    // The most held from the start of the object.
    std::int64_t maxBuffered() const
    {
        const std::lock_guard lock(m_mutex);
        return m_maxBuffered;
    }
    // The stream is gone: no callback may come any more.
    void end()
    {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    bool calledAfterEnd() const
    {
        const std::lock_guard lock(m_mutex);
        return m_calledAfterEnd;
    }

    // Read by the server as requests come: the byte reached when a
    // reconnection asks again (the progress comes before the request).
    std::atomic<std::int64_t> latestBuffered{0};

private:
    mutable std::mutex m_mutex;
    QList<bool> m_reconnecting;
    std::optional<Clock::time_point> m_firstReconnectingAt;
    std::int64_t m_buffered = 0;
    std::int64_t m_maxBuffered = 0;
    std::optional<std::int64_t> m_size;
    bool m_ended = false;
    bool m_calledAfterEnd = false;
};

// Whether reconnecting came as true, false, true, false...; `times` pairs.
bool alternates(const QList<bool> &reports, qsizetype times)
{
    if (reports.size() != 2 * times)
        return false;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        if (reports[i] != (i % 2 == 0))
            return false;
    }
    return true;
}

// The decoder's side: reads on a thread of their own, recorded.
struct ReadLog {
    struct Chunk {
        std::int64_t offset = 0;
        std::int64_t count = 0;
        Clock::time_point at;
    };
    QByteArray bytes;
    std::vector<Chunk> chunks;
    std::int64_t last = 0; // the result that ended the reading
    Clock::time_point endedAt;

    // When the read that returned the byte at `offset` came back.
    std::optional<Clock::time_point> readAt(std::int64_t offset) const
    {
        for (const Chunk &chunk : chunks) {
            if (chunk.offset <= offset && offset < chunk.offset + chunk.count)
                return chunk.at;
        }
        return std::nullopt;
    }
};

// Reads from the current offset, at most `limit` bytes (all when negative),
// until the end or a failure.
void readOn(ByteSource &source, ReadLog &log, std::int64_t limit = -1)
{
    std::vector<char> buffer(readSize);
    std::int64_t total = 0;
    while (limit < 0 || total < limit) {
        const std::int64_t wanted = limit < 0 ? readSize : std::min(readSize, limit - total);
        const std::int64_t offset = source.offset();
        const std::int64_t count = source.read(buffer.data(), wanted);
        const auto at = Clock::now();
        if (count <= 0) {
            log.last = count;
            log.endedAt = at;
            return;
        }
        log.bytes.append(buffer.data(), count);
        log.chunks.push_back({offset, count, at});
        total += count;
    }
    log.last = readSize; // stopped at the limit
}

class ReaderThread
{
public:
    ~ReaderThread() { join(); }
    void run(std::function<void()> job)
    {
        m_thread = std::thread([this, job = std::move(job)] {
            job();
            m_done.store(true);
        });
    }
    bool done() const { return m_done.load(); }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
    std::atomic<bool> m_done{false};
};

// A gate the reader waits at until the test opens it.
class Gate
{
public:
    void waitOpen()
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool waiting() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

// A network thread, one stream on it and its reader, ended in order: the
// stream aborted (so that a reader still waiting comes back), the reader
// joined, the stream, the thread.
struct Rig {
    Rig(const QString &url, const HttpSettings &settings)
        : network(settings), stream(std::make_unique<HttpStream>(network, url, observed.callbacks()))
    {
    }
    ~Rig()
    {
        if (stream)
            stream->abort();
        reader.join();
        stream.reset();
    }

    Observed observed;
    NetworkThread network;
    std::unique_ptr<HttpStream> stream;
    ReaderThread reader;
    ReadLog log;
};

// How the server answers one request for the object in a scripted sequence.
struct Step {
    enum class What { Status, CutInBody, StallInBody, NoAnswer, CloseUnanswered };
    What what = What::Status;
    int status = 0;
    qsizetype after = 0;
};

Step status(int code)
{
    return {.what = Step::What::Status, .status = code};
}

Step cutAfter(qsizetype bytes)
{
    return {.what = Step::What::CutInBody, .after = bytes};
}

Step stallAfter(qsizetype bytes)
{
    return {.what = Step::What::StallInBody, .after = bytes};
}

} // namespace

Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(mossgate::GrowingPause)

class TestHttpStream : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAWholeObject_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<bool>("redirected");
        QTest::newRow("HTTP") << false << false;
        QTest::newRow("HTTPS, the server's authority trusted") << true << false;
        QTest::newRow("through a redirect") << false << true;
    }

    // Byte for byte in one request, with the size known from the start,
    // the user agent sent, and no reconnection.
    void readsAWholeObject()
    {
        QFETCH(bool, tls);
        QFETCH(bool, redirected);
        Server server(tls ? Server::Tls::On : Server::Tls::Off);
        const QByteArray object = makeObject(3 * 1024 * 1024 + 17);
        server.serveBytes(objectPath, object, "audio/mpeg");
        QString url = server.baseAddress() + QString::fromLatin1(objectPath);
        if (redirected) {
            Response moved;
            moved.status = 302;
            moved.headers = {{"Location", url.toLatin1()}};
            server.setRoute("/moved", {moved});
            url = server.baseAddress() + QStringLiteral("/moved");
        }
        HttpSettings settings;
        settings.userAgent = userAgent;
        settings.caFile = server.caCertificatePath();
        Rig rig(url, settings);

        std::optional<std::int64_t> size;
        rig.reader.run([&] {
            size = rig.stream->size();
            readOn(*rig.stream, rig.log);
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 30000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QCOMPARE(size, std::optional<std::int64_t>(object.size()));
        QCOMPARE(rig.stream->offset(), object.size());
        QCOMPARE(rig.observed.buffered(), object.size());
        QCOMPARE(rig.observed.size(), std::optional<std::int64_t>(object.size()));
        QCOMPARE(rig.observed.reconnecting(), QList<bool>());
        QCOMPARE(rangeStarts(server.requestsFor(objectPath)), QList<qint64>{0});
        QVERIFY(everyRequestHasTheUserAgent(server.requests()));
    }

    // A certificate that the trusted authorities did not sign: broken, not
    // an interruption, and no bytes.
    void refusesAnUntrustedCertificate()
    {
        Server server(Server::Tls::On);
        server.serveBytes(objectPath, makeObject(1000), "audio/mpeg");
        HttpSettings settings = quickSettings(); // the system's authorities only
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        // Well within the reconnect window: the stream does not retry.
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 10000);
        QCOMPARE(rig.log.last, ByteSource::failed);
        QVERIFY(rig.log.bytes.isEmpty());
        QVERIFY(!rig.stream->gaveUpAfterInterruption());
        QVERIFY2(QString::fromStdString(rig.stream->error()).contains(QStringLiteral("SSL")),
                 rig.stream->error().c_str());
        QCOMPARE(rig.observed.reconnecting(), QList<bool>());
        QVERIFY(server.requests().isEmpty());
    }

    void failsAtOnceOnABrokenObject_data()
    {
        QTest::addColumn<QList<Response>>("answers");
        QTest::addColumn<qsizetype>("bytesBefore"); // what the reader gets before the failure
        QTest::addColumn<QString>("reason");
        const QByteArray object = makeObject(1000);
        Response rangeNotSatisfiable = Response::withStatus(416);
        rangeNotSatisfiable.headers.append(std::make_pair(QByteArray("Content-Range"), QByteArray("bytes */1000")));
        const Response cut = cutAnswer(object, 600);

        QTest::newRow("404") << QList<Response>{Response::withStatus(404)} << qsizetype(0)
                             << QStringLiteral("HTTP 404 Not Found (http://");
        QTest::newRow("410") << QList<Response>{Response::withStatus(410)} << qsizetype(0)
                             << QStringLiteral("HTTP 410");
        QTest::newRow("403") << QList<Response>{Response::withStatus(403)} << qsizetype(0)
                             << QStringLiteral("HTTP 403");
        QTest::newRow("416") << QList<Response>{rangeNotSatisfiable} << qsizetype(0)
                             << QStringLiteral("HTTP 416 Range Not Satisfiable");
        // After a cut, the object is asked for from byte 600 on.
        QTest::newRow("206 whose size is below what was received")
            << QList<Response>{cut, partialAnswer(object.mid(600, 400), "bytes 600-999/500")} << qsizetype(600)
            << QStringLiteral("bytes 600-999/500");
        QTest::newRow("206 whose size is what was received")
            << QList<Response>{cut, partialAnswer(object.mid(600, 400), "bytes 600-999/600")} << qsizetype(600)
            << QStringLiteral("bytes 600-999/600");
        QTest::newRow("206 from another offset") << QList<Response>{cut, partialAnswer(object, "bytes 0-999/1000")}
                                                 << qsizetype(600) << QStringLiteral("bytes 0-999/1000");
        QTest::newRow("206 of an object that changed size")
            << QList<Response>{cut, partialAnswer(makeObject(600), "bytes 600-1199/1200")} << qsizetype(600)
            << QStringLiteral("1200 bytes now, 1000 before");
        QTest::newRow("whole object now shorter than what was received")
            << QList<Response>{cut, cutAnswer(object.left(500), 500)} << qsizetype(600)
            << QStringLiteral("of 500 bytes");
    }

    // Reads fail at once with the reason, and nothing is asked again.
    void failsAtOnceOnABrokenObject()
    {
        QFETCH(QList<Response>, answers);
        QFETCH(qsizetype, bytesBefore);
        QFETCH(QString, reason);
        Server server;
        server.setRoute(objectPath, answers);
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), quickSettings());
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        // Well within the reconnect window: a stream that retried would not
        // be done.
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 10000);

        QCOMPARE(rig.log.last, ByteSource::failed);
        QVERIFY2(rig.log.bytes == makeObject(1000).left(bytesBefore),
                 firstDifference(rig.log.bytes, makeObject(1000).left(bytesBefore)));
        QVERIFY(!rig.stream->gaveUpAfterInterruption());
        QVERIFY2(QString::fromStdString(rig.stream->error()).contains(reason), rig.stream->error().c_str());
        QCOMPARE(server.requestsFor(objectPath).size(), answers.size());
        // Broken, so a seek elsewhere does not ask again either.
        QVERIFY(rig.stream->seek(0));
        char byte = 0;
        QCOMPARE(rig.stream->read(&byte, 1), bytesBefore > 0 ? std::int64_t(1) : ByteSource::failed);
        QCOMPARE(server.requestsFor(objectPath).size(), answers.size());
    }

    void recoversFromAnInterruption_data()
    {
        QTest::addColumn<QList<Step>>("steps");    // the answers to the first requests; then served
        QTest::addColumn<QList<qint64>>("ranges"); // where the scripted requests ask from, in order
        QTest::addColumn<bool>("surelyNoticed");   // Qt itself may resend an unanswered request
        QTest::newRow("503, then served") << QList<Step>{status(503)} << QList<qint64>{0} << true;
        QTest::newRow("500, 429 and 408, then served")
            << QList<Step>{status(500), status(429), status(408)} << QList<qint64>{0} << true;
        QTest::newRow("body cut before its length")
            << QList<Step>{cutAfter(200000)} << QList<qint64>{0, 200000} << true;
        QTest::newRow("cut twice") << QList<Step>{cutAfter(100000), cutAfter(150000)}
                                   << QList<qint64>{0, 100000, 250000} << true;
        QTest::newRow("cut, then 503") << QList<Step>{cutAfter(123457), status(503)} << QList<qint64>{0, 123457}
                                       << true;
        QTest::newRow("stalled in the body") << QList<Step>{stallAfter(300000)} << QList<qint64>{0, 300000} << true;
        QTest::newRow("no answer") << QList<Step>{Step{.what = Step::What::NoAnswer}} << QList<qint64>{0} << true;
        QTest::newRow("closed without an answer")
            << QList<Step>{Step{.what = Step::What::CloseUnanswered}} << QList<qint64>{0} << false;
    }

    // The object goes on from the byte reached, byte for byte, and the
    // player learns of the reconnection and of its end.
    void recoversFromAnInterruption()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QList<qint64>, ranges);
        QFETCH(bool, surelyNoticed);
        Server server;
        const QByteArray object = makeObject(600 * 1024 + 1);
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), quickSettings());
        qsizetype answered = 0;
        QList<std::pair<qint64, qint64>> asked; // (Range start, held then)
        connect(&server, &Server::requestReceived, this, [&](const Server::Request &request) {
            asked.append({rangeStart(request), rig.observed.latestBuffered.load()});
            // Decides the answer to the request just received.
            server.serveBytes(objectPath, object, "audio/mpeg");
            if (answered >= steps.size())
                return;
            const Step step = steps[answered++];
            switch (step.what) {
            case Step::What::Status:
                server.setRoute(objectPath, {Response::withStatus(step.status)});
                break;
            case Step::What::CutInBody:
                server.interruptNext(objectPath, Behaviour::CloseInBody, step.after);
                break;
            case Step::What::StallInBody:
                server.interruptNext(objectPath, Behaviour::StallInBody, step.after);
                break;
            case Step::What::NoAnswer:
                server.interruptNext(objectPath, Behaviour::StallBeforeHead, 0);
                break;
            case Step::What::CloseUnanswered:
                server.interruptNext(objectPath, Behaviour::CloseWithoutAnswer, 0);
                break;
            }
        });
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 30000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        // Every request asked from the byte reached (the progress reported
        // comes before the request), the scripted ones among them.
        for (const auto &[from, held] : asked)
            QCOMPARE(from, held);
        const QList<qint64> starts = rangeStarts(server.requestsFor(objectPath));
        QVERIFY2(inOrder(ranges, withoutRepeats(starts)), qPrintable(QDebug::toString(starts)));
        QVERIFY(server.requestsFor(objectPath).size() > steps.size());
        QVERIFY(everyRequestHasTheUserAgent(server.requests()));
        const QList<bool> reconnecting = rig.observed.reconnecting();
        QVERIFY2(alternates(reconnecting, reconnecting.size() / 2) && (!surelyNoticed || !reconnecting.isEmpty()),
                 qPrintable(QDebug::toString(reconnecting)));
        QVERIFY(!rig.stream->gaveUpAfterInterruption());
    }

    // Mid-object the server goes away for 5 s: first every connection is
    // dropped and every new request closed unanswered, then requests get no
    // answer at all. Each reconnection asks from the byte reached; once the
    // server is back the reads go on within a second (the pauses and the
    // inactivity bound are short here), and the object was served once
    // over, byte for byte.
    void resumesAfterAnOutage()
    {
        Server server;
        const QByteArray object = makeObject(1024 * 1024 + 333);
        const qsizetype reached = 200003;     // held when the server goes away
        const qsizetype cutOnReturn = 300007; // the first answer after it is cut again
        server.serveBytes(objectPath, object, "audio/mpeg");
        server.interruptNext(objectPath, Behaviour::StallInBody, reached);

        enum class Phase { Serving, Closing, Silent, Back };
        Phase phase = Phase::Serving;
        std::optional<Clock::time_point> backAt;
        struct Answer {
            Phase phase;
            qint64 from;
            qint64 served; // bytes of the object the server sent
        };
        QList<Answer> answers;
        connect(&server, &Server::requestReceived, this, [&](const Server::Request &request) {
            const qint64 from = rangeStart(request);
            switch (phase) {
            case Phase::Serving:
                if (answers.isEmpty()) {
                    answers.append({phase, from, reached}); // stalls after `reached`
                    return;
                }
                // The stalled answer timed out: the server goes away now.
                phase = Phase::Closing;
                server.setClosingUnanswered(true);
                QTimer::singleShot(2500ms, &server, [&] {
                    phase = Phase::Silent;
                    server.setClosingUnanswered(false);
                });
                QTimer::singleShot(5000ms, &server, [&] {
                    phase = Phase::Back;
                    backAt = Clock::now();
                    // The unanswered connections end as the server comes back.
                    server.dropConnections();
                });
                answers.append({Phase::Closing, from, 0});
                return;
            case Phase::Closing:
                answers.append({phase, from, 0});
                return;
            case Phase::Silent:
                server.interruptNext(objectPath, Behaviour::StallBeforeHead, 0);
                answers.append({phase, from, 0});
                return;
            case Phase::Back:
                if (answers.last().phase != Phase::Back) {
                    server.interruptNext(objectPath, Behaviour::CloseInBody, cutOnReturn);
                    answers.append({phase, from, std::min<qint64>(cutOnReturn, object.size() - from)});
                } else {
                    answers.append({phase, from, object.size() - from});
                }
                return;
            }
        });

        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), quickSettings());
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 60000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QVERIFY(backAt.has_value());

        // Every reconnection asked from the byte reached: during the outage
        // and on the first answer after it, the bytes held when the server
        // went away; after that answer's cut, the bytes held then.
        qsizetype duringOutage = 0;
        for (qsizetype i = 0; i < answers.size(); ++i) {
            const Answer &answer = answers[i];
            const qint64 expected = i == 0                                           ? 0
                : answer.phase != Phase::Back || answers[i - 1].phase != Phase::Back ? reached
                                                                                     : reached + cutOnReturn;
            QVERIFY2(
                answer.from == expected,
                qPrintable(QStringLiteral("request %1 asked from %2, not %3").arg(i).arg(answer.from).arg(expected)));
            duringOutage += answer.phase == Phase::Closing || answer.phase == Phase::Silent ? 1 : 0;
        }
        // Pauses of at most 0.2 s, closed at once for 2.5 s, then 1 s each
        // without an answer.
        QVERIFY2(duringOutage >= 8, qPrintable(QString::number(duringOutage)));
        QVERIFY(answers.last().phase == Phase::Back && answers[answers.size() - 2].phase == Phase::Back);
        // Nothing was served twice.
        qint64 served = 0;
        for (const Answer &answer : answers)
            served += answer.served;
        QCOMPARE(served, object.size());
        QVERIFY(everyRequestHasTheUserAgent(server.requests()));

        // The reads went on soon after the server came back, not before.
        const std::optional<Clock::time_point> resumedAt = rig.log.readAt(reached);
        QVERIFY(resumedAt.has_value());
        QVERIFY(*resumedAt > *backAt);
        const auto resumedAfter = std::chrono::duration_cast<ms>(*resumedAt - *backAt);
        QVERIFY2(resumedAfter < 1000ms, qPrintable(QString::number(resumedAfter.count())));
        // Reconnecting through the outage, and again for the cut after it.
        QCOMPARE(rig.observed.reconnecting(), QList<bool>({true, false, true, false}));
        QVERIFY(!rig.stream->gaveUpAfterInterruption());
    }

    void comesBackWhenTheServerTakesConnectionsAgain_data()
    {
        QTest::addColumn<GrowingPause>("pause");
        QTest::addColumn<ms>("probeInterval");
        QTest::addColumn<ms>("outage");
        // Only a probe can catch the return before the test's time is up.
        QTest::newRow("a pause longer than the test, probes every 100 ms")
            << GrowingPause{60s, 60s} << ms(100) << ms(1500);
        // The player's settings, for the record of how soon it comes back.
        const HttpSettings defaults;
        QTest::newRow("the default pauses and probes, a 5 s outage")
            << defaults.reconnectPause << defaults.probeInterval << ms(5000);
    }

    // A server that goes away mid-object (its port closed) and comes back:
    // the stream probes the port between its attempts and asks on from the
    // byte reached at the first probe that connects, not after the growing
    // pause; nothing is asked for during the outage beyond the attempts.
    void comesBackWhenTheServerTakesConnectionsAgain()
    {
        QFETCH(GrowingPause, pause);
        QFETCH(ms, probeInterval);
        QFETCH(ms, outage);
        Server server;
        const QByteArray object = makeObject(400000);
        const qsizetype reached = 100000;
        server.serveBytes(objectPath, object, "audio/mpeg");
        server.interruptNext(objectPath, Behaviour::CloseInBody, reached);
        std::optional<Clock::time_point> backAt;
        std::optional<Clock::time_point> resumedAt;
        int connectionsWhenBack = 0;
        int connectionsWhenResumed = 0;
        connect(&server, &Server::requestReceived, this, [&] {
            if (server.requests().size() == 1) {
                // Away as the body is cut, for the outage.
                QTimer::singleShot(0, &server, [&] { server.setRefusingConnections(true); });
                QTimer::singleShot(outage, &server, [&] {
                    connectionsWhenBack = server.connectionCount();
                    backAt = Clock::now();
                    server.setRefusingConnections(false);
                });
            } else if (!resumedAt) {
                resumedAt = Clock::now();
                connectionsWhenResumed = server.connectionCount();
            }
        });
        HttpSettings settings = quickSettings();
        settings.reconnectPause = pause;
        settings.probeInterval = probeInterval;
        settings.reconnectWindow = 120s;
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), int((outage + 10s).count()));

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QVERIFY(backAt && resumedAt);
        QVERIFY(*resumedAt > *backAt);
        qInfo("The object was asked for again %lld ms after the server came back",
              qlonglong(std::chrono::duration_cast<ms>(*resumedAt - *backAt).count()));
        // One request from the byte reached, after the probe that connected.
        QCOMPARE(rangeStarts(server.requestsFor(objectPath)), QList<qint64>({0, reached}));
        QVERIFY2(connectionsWhenResumed - connectionsWhenBack >= 2,
                 qPrintable(QStringLiteral("%1 connections").arg(connectionsWhenResumed - connectionsWhenBack)));
        QCOMPARE(rig.observed.reconnecting(), QList<bool>({true, false}));
    }

    // A server that goes away mid-object and stays away: the reads get what
    // was held, then fail once the reconnect window is spent.
    void givesUpWhenTheServerStaysAway()
    {
        Server server;
        const QByteArray object = makeObject(500000);
        const qsizetype reached = 100000;
        server.serveBytes(objectPath, object, "audio/mpeg");
        server.interruptNext(objectPath, Behaviour::CloseInBody, reached);
        bool away = false;
        connect(&server, &Server::requestReceived, this, [&] {
            if (server.requests().size() == 1)
                return;
            // The first reconnection goes unanswered; from then on nothing
            // listens.
            server.interruptNext(objectPath, Behaviour::CloseWithoutAnswer, 0);
            if (!away) {
                away = true;
                QTimer::singleShot(0, &server, [&] { server.setRefusingConnections(true); });
            }
        });
        HttpSettings settings = quickSettings();
        settings.reconnectWindow = 1500ms;
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 20000);

        QCOMPARE(rig.log.last, ByteSource::failed);
        QVERIFY2(rig.log.bytes == object.left(reached), firstDifference(rig.log.bytes, object.left(reached)));
        QVERIFY(rig.stream->gaveUpAfterInterruption());
        QVERIFY2(QString::fromStdString(rig.stream->error())
                     .startsWith(QStringLiteral("The stream did not come back within 1.5 s: ")),
                 rig.stream->error().c_str());
        const std::optional<Clock::time_point> interruptedAt = rig.observed.firstReconnectingAt();
        QVERIFY(interruptedAt.has_value());
        QVERIFY(rig.log.endedAt - *interruptedAt >= 1500ms);
        QCOMPARE(rig.observed.reconnecting(), QList<bool>({true, false}));
        QCOMPARE(withoutRepeats(rangeStarts(server.requestsFor(objectPath))), QList<qint64>({0, reached}));
    }

    void abortEndsAWaitingRead_data()
    {
        QTest::addColumn<bool>("serverAway");
        QTest::newRow("waiting for an answer") << false;
        QTest::newRow("waiting for a reconnection") << true;
    }

    // abort() from another thread makes the read waiting come back failed at
    // once; the stream then goes with its request still under way.
    void abortEndsAWaitingRead()
    {
        QFETCH(bool, serverAway);
        Server server;
        Response noAnswer;
        noAnswer.behaviour = Behaviour::StallBeforeHead;
        server.setRoute(objectPath, {noAnswer});
        if (serverAway)
            server.setRefusingConnections(true);
        HttpSettings settings = quickSettings();
        settings.inactivityTimeout = 60s;
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        rig.reader.run([&] { readOn(*rig.stream, rig.log); });
        if (serverAway)
            QTRY_COMPARE_WITH_TIMEOUT(rig.observed.reconnecting(), QList<bool>{true}, 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor(objectPath).size(), 1, 10000);
        QVERIFY(!rig.reader.done());

        rig.stream->abort();
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 5000);
        QCOMPARE(rig.log.last, ByteSource::failed);
        QCOMPARE(rig.stream->error(), std::string("Aborted"));
        QVERIFY(!rig.stream->gaveUpAfterInterruption());
        char byte = 0;
        QCOMPARE(rig.stream->read(&byte, 1), ByteSource::failed);
    }

    // Destroyed while its request waits for an answer, the stream lets go
    // of it on the network thread and calls back no more.
    void goesWithARequestUnderWay()
    {
        Server server;
        server.serveBytes(objectPath, makeObject(2 * 1024 * 1024), "audio/mpeg");
        server.interruptNext(objectPath, Behaviour::StallInBody, 1000);
        Observed observed;
        NetworkThread network(quickSettings());
        auto stream = std::make_unique<HttpStream>(network, server.baseAddress() + QString::fromLatin1(objectPath),
                                                   observed.callbacks());
        QTRY_COMPARE_WITH_TIMEOUT(observed.buffered(), 1000, 10000);
        stream.reset();
        observed.end();
        // A second stream on the same thread still works.
        HttpStream second(network, server.baseAddress() + QString::fromLatin1(objectPath));
        ReadLog log;
        ReaderThread reader;
        const auto endReads = qScopeGuard([&] { second.abort(); }); // before the reader is joined
        reader.run([&] { readOn(second, log); });
        QTRY_VERIFY_WITH_TIMEOUT(reader.done(), 10000);
        QCOMPARE(log.bytes.size(), 2 * 1024 * 1024);
        QVERIFY(!observed.calledAfterEnd());
    }

    // The network thread ended before its stream (in the wrong order): the
    // read waiting fails, and the stream still goes cleanly.
    void failsWhenTheNetworkThreadEnds()
    {
        Server server;
        Response noAnswer;
        noAnswer.behaviour = Behaviour::StallBeforeHead;
        server.setRoute(objectPath, {noAnswer});
        auto network = std::make_unique<NetworkThread>(quickSettings());
        auto stream = std::make_unique<HttpStream>(*network, server.baseAddress() + QString::fromLatin1(objectPath));
        ReadLog log;
        ReaderThread reader;
        const auto endReads = qScopeGuard([&] {
            if (stream)
                stream->abort();
        });
        reader.run([&] { readOn(*stream, log); });
        QTRY_COMPARE_WITH_TIMEOUT(server.requestsFor(objectPath).size(), 1, 10000);
        network.reset();
        QTRY_VERIFY_WITH_TIMEOUT(reader.done(), 5000);
        QCOMPARE(log.last, ByteSource::failed);
        QCOMPARE(stream->error(), std::string("The network thread has ended"));
        stream.reset();
    }

    // The download holds at most the ahead limit beyond the reader, and
    // waiting for it past the inactivity bound is no interruption; what is
    // behind the reader within the behind limit is kept for seeks back, what
    // is older asked for again.
    void keepsItsWindowWithinTheLimits()
    {
        Server server;
        const QByteArray object = makeObject(2 * 1024 * 1024 + 11);
        server.serveBytes(objectPath, object, "audio/mpeg");
        HttpSettings settings = quickSettings();
        settings.inactivityTimeout = 600ms;
        settings.aheadLimit = 256 * 1024;
        settings.behindLimit = 64 * 1024;
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        // The requests that continue the download ask from the byte reached.
        QList<std::pair<qint64, qint64>> asked; // (Range start, held then)
        connect(&server, &Server::requestReceived, this, [&](const Server::Request &request) {
            asked.append({rangeStart(request), rig.observed.latestBuffered.load()});
        });

        const qint64 parkedAt = 1024;
        const qint64 nearBack = 1024 * 1024 - settings.behindLimit / 2;
        const qint64 farBack = 1024 * 1024 - 4 * settings.behindLimit;
        Gate away;
        Gate parked;
        // A failed check ends the test with the reader at a gate.
        const auto openGates = qScopeGuard([&] {
            away.open();
            parked.open();
        });
        QByteArray near;
        QByteArray far;
        rig.reader.run([&] {
            // A seek alone does not send the download on, only a read there
            // would: here the reader comes back without reading.
            rig.stream->seek(1536 * 1024);
            away.waitOpen();
            rig.stream->seek(0);
            readOn(*rig.stream, rig.log, parkedAt);
            parked.waitOpen();
            readOn(*rig.stream, rig.log, 1024 * 1024 - parkedAt);
            ReadLog back;
            rig.stream->seek(nearBack);
            readOn(*rig.stream, back, 1000);
            near = back.bytes;
            back = {};
            rig.stream->seek(farBack);
            readOn(*rig.stream, back, 1000);
            far = back.bytes;
            rig.stream->seek(1024 * 1024);
            readOn(*rig.stream, rig.log);
        });
        // The waits below outlast the inactivity bound: a download held back
        // for so long is not interrupted.
        const int longerThanTheBound = int(2 * settings.inactivityTimeout.count());
        QTRY_VERIFY_WITH_TIMEOUT(away.waiting(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rig.observed.size().has_value(), 10000); // answered
        QTest::qWait(longerThanTheBound);
        QCOMPARE(rig.observed.maxBuffered(), 0);
        QCOMPARE(rig.observed.reconnecting(), QList<bool>());
        away.open();

        QTRY_VERIFY_WITH_TIMEOUT(parked.waiting(), 10000);
        // Full (the reads before made less room than is worth resuming for),
        // and no more.
        QTRY_VERIFY_WITH_TIMEOUT(rig.observed.buffered() >= settings.aheadLimit, 10000);
        const QList<bool> beforeWaiting = rig.observed.reconnecting();
        QTest::qWait(longerThanTheBound);
        QCOMPARE(rig.observed.reconnecting(), beforeWaiting);
        QVERIFY2(rig.observed.maxBuffered() <= parkedAt + settings.aheadLimit,
                 qPrintable(QString::number(rig.observed.maxBuffered())));
        parked.open();
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 30000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QVERIFY(near == object.mid(nearBack, 1000));
        QVERIFY(far == object.mid(farBack, 1000));
        // Each request either continues the download from the byte reached
        // or asks for the place sought, and only the far seek back asked.
        bool farSought = false;
        for (const auto &[from, held] : asked) {
            if (from != held) {
                QCOMPARE(from, farBack);
                farSought = true;
            }
        }
        QVERIFY(farSought);
        QVERIFY(!withoutRepeats(rangeStarts(server.requestsFor(objectPath))).contains(nearBack));
    }

    // A seek far ahead asks with Range from there, one a little beyond what
    // is held waits for it, one back before what is held asks again.
    void seeksWithRanges()
    {
        Server server;
        const QByteArray object = makeObject(4 * 1024 * 1024);
        server.serveBytes(objectPath, object, "audio/mpeg");
        HttpSettings settings = quickSettings();
        settings.inactivityTimeout = 60s; // the download waits for the reader
        settings.aheadLimit = 256 * 1024;
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), settings);
        const qint64 farAhead = 3 * 1024 * 1024;
        // Beyond the most that is held after reading at farAhead.
        const qint64 justBeyond = farAhead + 1000 + settings.aheadLimit + 100 * 1024;
        const qint64 back = 500;
        QList<QByteArray> pieces;
        rig.reader.run([&] {
            for (const qint64 offset : {qint64(0), farAhead, justBeyond, back}) {
                ReadLog piece;
                if (!rig.stream->seek(offset))
                    return;
                readOn(*rig.stream, piece, 1000);
                pieces.append(piece.bytes);
            }
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 30000);

        QCOMPARE(pieces.size(), 4);
        QVERIFY(pieces[0] == object.mid(0, 1000));
        QVERIFY(pieces[1] == object.mid(farAhead, 1000));
        QVERIFY(pieces[2] == object.mid(justBeyond, 1000));
        QVERIFY(pieces[3] == object.mid(back, 1000));
        const QList<qint64> starts = rangeStarts(server.requestsFor(objectPath));
        QVERIFY2(starts == QList<qint64>({0, farAhead, back}), qPrintable(QDebug::toString(starts)));
        QVERIFY(!rig.stream->seek(object.size() + 1));
    }

    // A read at the object's end (a tag), far beyond what a slow line brings
    // soon, asks for the end on its own; back at the start, the download
    // asks on from the byte it had reached: what it held was kept.
    void looksAtTheEndAndComesBack()
    {
        Server server;
        const QByteArray object = makeObject(400000);
        server.serveBytes(objectPath, object, "audio/mpeg");
        server.setBandwidth(200000);
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), quickSettings());
        const qint64 head = 20000;
        const qint64 heldFirst = 100000;
        const qint64 tagAt = object.size() - 128;
        Gate ahead;
        const auto openGate = qScopeGuard([&] { ahead.open(); });
        QByteArray tag;
        rig.reader.run([&] {
            readOn(*rig.stream, rig.log, head);
            ahead.waitOpen();
            ReadLog end;
            rig.stream->seek(tagAt);
            readOn(*rig.stream, end);
            tag = end.bytes;
            rig.stream->seek(head);
            readOn(*rig.stream, rig.log);
        });
        QTRY_VERIFY_WITH_TIMEOUT(ahead.waiting() && rig.observed.buffered() >= heldFirst, 10000);
        ahead.open();
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 20000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QVERIFY(tag == object.mid(tagAt));
        const QList<qint64> starts = rangeStarts(server.requestsFor(objectPath));
        QCOMPARE(starts.size(), 3);
        QCOMPARE(starts[1], tagAt);
        QVERIFY2(starts[2] >= heldFirst, qPrintable(QString::number(starts[2])));
        // Nothing carried twice but what was under way when the end was
        // asked for.
        QVERIFY2(server.bodyBytesSent() < object.size() + 128 + 16 * 1024,
                 qPrintable(QString::number(server.bodyBytesSent())));
    }

    // A server that ignores Range answers every request with the whole
    // object: the stream reads on from its start, skipping what it had.
    void readsOnFromAServerWithoutRanges()
    {
        Server server;
        const QByteArray object = makeObject(2 * 1024 * 1024 + 5);
        const qsizetype reached = 300000;
        server.serveBytes(objectPath, object, "audio/mpeg", false);
        server.interruptNext(objectPath, Behaviour::CloseInBody, reached);
        Rig rig(server.baseAddress() + QString::fromLatin1(objectPath), quickSettings());
        QByteArray again;
        rig.reader.run([&] {
            readOn(*rig.stream, rig.log);
            // Back before what is kept: asked again, and skipped up to there.
            ReadLog piece;
            rig.stream->seek(1000);
            readOn(*rig.stream, piece, 5000);
            again = piece.bytes;
        });
        QTRY_VERIFY_WITH_TIMEOUT(rig.reader.done(), 30000);

        QCOMPARE(rig.log.last, ByteSource::endOfStream);
        QVERIFY2(rig.log.bytes == object, firstDifference(rig.log.bytes, object));
        QVERIFY(again == object.mid(1000, 5000));
        QCOMPARE(rangeStarts(server.requestsFor(objectPath)), QList<qint64>({0, reached, 1000}));
        QCOMPARE(rig.stream->size(), std::optional<std::int64_t>(object.size()));
    }
};

QTEST_GUILESS_MAIN(TestHttpStream)
#include "tst_http_stream.moc"
