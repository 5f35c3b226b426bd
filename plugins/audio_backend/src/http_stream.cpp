#include "http_stream.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "stream_recovery.h"

namespace mossgate::audio_backend {

namespace {

// The most taken from a reply at once.
constexpr qint64 readChunk = 64 * 1024;
// What a reply may hold that the stream has not taken: the room left in the
// download buffer, so that a download that waits for the reader makes Qt
// stop reading the socket (and TCP holds the server back), and never less
// than this. While the stream takes every byte as it comes, the limit is
// never reached; it must not be: Qt drops what is left in the socket when
// the server closes a connection while the reply is at its limit, and those
// bytes would be asked for again.
constexpr qint64 minimumReplyLimit = 256 * 1024;
// A read this far beyond the end of the window waits for the download to
// get there rather than asking again from there.
constexpr std::int64_t seekAheadSlack = 512 * 1024;

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000);
}

// "bytes FIRST-LAST/TOTAL", TOTAL perhaps "*".
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::optional<std::int64_t> total;
};

std::optional<ContentRange> parseContentRange(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    const QByteArray range = value.mid(6).trimmed();
    const auto slash = range.indexOf('/');
    const auto dash = range.indexOf('-');
    if (slash < 0 || dash < 0 || dash > slash)
        return std::nullopt;
    bool firstOk = false;
    bool lastOk = false;
    ContentRange parsed;
    parsed.first = range.left(dash).toLongLong(&firstOk);
    parsed.last = range.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    if (!firstOk || !lastOk || parsed.first < 0 || parsed.last < parsed.first)
        return std::nullopt;
    const QByteArray total = range.mid(slash + 1);
    if (total != "*") {
        bool totalOk = false;
        parsed.total = total.toLongLong(&totalOk);
        if (!totalOk || *parsed.total <= parsed.last)
            return std::nullopt;
    }
    return parsed;
}

} // namespace

// ---------------------------------------------------------------------------
// NetworkThread

struct NetworkThread::State {
    HttpSettings settings;
    QSslConfiguration ssl;
    QThread thread;
    QObject *context = nullptr;               // on the thread; the streams' downloads are its children
    QNetworkAccessManager *manager = nullptr; // on the thread
};

NetworkThread::NetworkThread(HttpSettings settings) : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    s.settings = std::move(settings);
    s.settings.aheadLimit = std::max<std::int64_t>(s.settings.aheadLimit, 1);
    s.settings.behindLimit = std::max<std::int64_t>(s.settings.behindLimit, 0);

    s.ssl = QSslConfiguration::defaultConfiguration();
    s.ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!s.settings.caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(s.settings.caFile, QSsl::Pem);
        if (authorities.isEmpty())
            qWarning() << "No certificate authority could be read from" << s.settings.caFile
                       << "- every HTTPS stream will fail";
        s.ssl.setCaCertificates(authorities);
    }

    s.thread.setObjectName(QStringLiteral("mossgate network"));
    s.thread.start();
    s.context = new QObject;
    s.context->moveToThread(&s.thread);
    QMetaObject::invokeMethod(
        s.context,
        [&s] {
            s.manager = new QNetworkAccessManager;
            s.manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
            s.manager->setTransferTimeout(int(s.settings.inactivityTimeout.count()));
        },
        Qt::BlockingQueuedConnection);
}

NetworkThread::~NetworkThread()
{
    State &s = *m_state;
    QMetaObject::invokeMethod(
        s.context,
        [&s] {
            // The downloads first: they let go of their replies, which the
            // manager owns, and fail their streams' reads.
            const QObjectList downloads = s.context->children();
            qDeleteAll(downloads);
            delete s.manager;
            s.manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    s.thread.quit();
    s.thread.wait();
    delete s.context;
}

const HttpSettings &NetworkThread::settings() const
{
    return m_state->settings;
}

QNetworkAccessManager *NetworkThread::manager() const
{
    return m_state->manager;
}

QObject *NetworkThread::context() const
{
    return m_state->context;
}

QNetworkRequest NetworkThread::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    if (!m_state->settings.userAgent.isEmpty())
        request.setHeader(QNetworkRequest::UserAgentHeader, m_state->settings.userAgent);
    request.setSslConfiguration(m_state->ssl);
    // The object's own bytes: the offsets of a compressed body would not be
    // the object's, and Range counts in the object's.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// ---------------------------------------------------------------------------
// The state a stream shares between its reader and its download.

class HttpDownload;

struct HttpStream::State {
    State(NetworkThread &thread, QUrl address, Callbacks calls)
        : network(thread)
        , networkThread(thread.context()->thread())
        , settings(thread.settings())
        , url(std::move(address))
        , callbacks(std::move(calls))
    {
    }

    // For the download only, which the network thread ends before itself.
    NetworkThread &network;
    // Compared with, never used: the stream may outlive it.
    const QThread *const networkThread;
    const HttpSettings settings;
    const QUrl url;
    const Callbacks callbacks;

    mutable std::mutex mutex;
    // Bytes arrived, the window moved, the stream failed or was aborted, the
    // download let go.
    mutable std::condition_variable changed;

    // The download buffer: bytes [windowStart, windowEnd()) of the object,
    // from bytes[head] on (the bytes before head are dropped ones, erased
    // now and then).
    std::vector<char> bytes;
    std::size_t head = 0;
    std::int64_t windowStart = 0;
    std::int64_t readPosition = 0;
    std::optional<std::int64_t> size;
    // The head of an answer arrived, or the stream failed: size() is known.
    bool headKnown = false;
    // The window reaches the end of the object.
    bool complete = false;

    enum class Outcome { Open, Broken, GaveUp };
    Outcome outcome = Outcome::Open;
    std::string error;
    bool aborted = false;

    // Bumped when the reader moves the window elsewhere: the bytes of an
    // older request no longer belong in it.
    std::uint64_t generation = 0;
    bool restartPosted = false;
    // The download waits for the reader to make room (the ahead limit).
    bool paused = false;
    bool resumePosted = false;

    // The network side: the download, or the request to make it, pending.
    HttpDownload *download = nullptr;
    bool networkSide = true;

    std::int64_t held() const { return std::int64_t(bytes.size() - head); }
    std::int64_t windowEnd() const { return windowStart + held(); }
    std::int64_t ahead() const { return std::max<std::int64_t>(0, windowEnd() - readPosition); }
    // Whether the window serves the reader where it is: inside it, or a
    // little beyond its end, where the download is heading.
    bool readerReachable() const { return readPosition >= windowStart && readPosition <= windowEnd() + seekAheadSlack; }
    // What the download may add. None while the reader has sought elsewhere
    // and not read yet: its next read decides where the window goes (or it
    // comes back), and the download must not run on towards it meanwhile.
    std::int64_t room() const { return readerReachable() ? settings.aheadLimit - ahead() : 0; }

    // Drops what lies more than the behind limit behind the reader.
    void dropBehind()
    {
        const std::int64_t keepFrom = std::min(readPosition - settings.behindLimit, windowEnd());
        if (keepFrom <= windowStart)
            return;
        head += std::size_t(keepFrom - windowStart);
        windowStart = keepFrom;
        if (head == bytes.size()) {
            bytes.clear();
            head = 0;
        } else if (head >= std::size_t(readChunk) && head >= bytes.size() / 2) {
            bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(head));
            head = 0;
        }
    }

    // Where the window went elsewhere, a new request asks from there.
    void moveWindow(std::int64_t to);
    // Wakes a download that waits for the reader once there is room enough.
    void resumeIfRoom();
};

// The download of one stream: lives on the network thread, a child of its
// context object, and fills the shared state's window from its replies.
class HttpDownload : public QObject
{
public:
    HttpDownload(std::shared_ptr<HttpStream::State> state, QObject *parent);
    ~HttpDownload() override;

    void start() { request(); }
    // The reader moved the window elsewhere.
    void restart();
    // The reader made room.
    void resume();
    // The stream was aborted.
    void stop();

private:
    using Outcome = HttpStream::State::Outcome;

    void request();
    void dropReply();
    // Drops a reply that fills a window the reader has left.
    bool stale();
    void onReadyRead();
    void onFinished();
    // Checks the head of the answer; false when the answer is a failure
    // (handled).
    bool takeHead();
    void pull();
    // Tells the reply how much it may hold: the room in the download buffer.
    void limitReply();
    void finishBody();
    void fail(const StreamFailure &failure, const QString &message);
    void interrupted(const QString &message);
    void attemptDue();
    void giveUp();
    void endReconnection();
    void reportReconnecting(bool reconnecting);
    // Where the window ends and the size, when the window is still the one
    // the request under way fills.
    void reportProgress();
    QString where() const { return QStringLiteral(" (%1)").arg(m_state->url.toDisplayString()); }

    const std::shared_ptr<HttpStream::State> m_state;
    const HttpSettings &m_settings;

    // The request under way.
    QPointer<QNetworkReply> m_reply;
    std::uint64_t m_generation = 0; // of the window it fills
    std::int64_t m_askedFrom = 0;
    std::int64_t m_skip = 0;               // bytes of a 200 answer before the asked offset
    std::optional<std::int64_t> m_bodyEnd; // where its body ends in the object, when announced
    std::int64_t m_delivered = 0;          // bytes it added to the window
    qint64 m_replyLimit = 0;               // its read buffer size
    bool m_headTaken = false;
    bool m_finished = false; // finished without an error; bytes may remain in it
    // A reply that waited for the reader outlived the inactivity bound and
    // was dropped: the next room asks again from the window's end.
    bool m_idle = false;

    // The reconnection under way.
    bool m_reconnecting = false;
    int m_attempts = 0;
    QElapsedTimer m_since;
    QString m_lastError;
    QTimer m_attemptTimer;
    QTimer m_windowTimer;
};

void HttpStream::State::moveWindow(std::int64_t to)
{
    bytes.clear();
    head = 0;
    windowStart = to;
    complete = false;
    paused = false;
    ++generation;
    if (download && !restartPosted) {
        restartPosted = true;
        QMetaObject::invokeMethod(
            download, [download = download] { download->restart(); }, Qt::QueuedConnection);
    }
}

void HttpStream::State::resumeIfRoom()
{
    // Not at every byte read: once an eighth of the limit is free.
    if (!paused || resumePosted || !download || room() < std::max<std::int64_t>(1, settings.aheadLimit / 8))
        return;
    resumePosted = true;
    QMetaObject::invokeMethod(
        download, [download = download] { download->resume(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// HttpDownload

HttpDownload::HttpDownload(std::shared_ptr<HttpStream::State> state, QObject *parent)
    : QObject(parent), m_state(std::move(state)), m_settings(m_state->settings)
{
    // The pauses are lower bounds: a coarse timer may fire early.
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_attemptTimer, &QTimer::timeout, this, &HttpDownload::attemptDue);
    m_windowTimer.setSingleShot(true);
    m_windowTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_windowTimer, &QTimer::timeout, this, &HttpDownload::giveUp);
}

HttpDownload::~HttpDownload()
{
    dropReply();
    HttpStream::State &s = *m_state;
    const std::lock_guard lock(s.mutex);
    s.download = nullptr;
    s.networkSide = false;
    if (s.outcome == Outcome::Open && !s.complete && !s.aborted) {
        // The network thread ends before the stream.
        s.outcome = Outcome::Broken;
        s.error = "The network thread has ended";
    }
    s.headKnown = true;
    s.changed.notify_all();
}

void HttpDownload::request()
{
    dropReply();
    m_idle = false;
    HttpStream::State &s = *m_state;
    {
        const std::lock_guard lock(s.mutex);
        if (s.aborted || s.outcome != Outcome::Open)
            return;
        m_generation = s.generation;
        m_askedFrom = s.windowEnd();
        if (s.size && m_askedFrom >= *s.size) {
            s.complete = true;
            s.changed.notify_all();
            return;
        }
    }
    m_skip = 0;
    m_bodyEnd.reset();
    m_delivered = 0;
    m_headTaken = false;
    m_finished = false;

    QNetworkRequest request = s.network.request(s.url);
    // On every request, the first included: a server that honours it says
    // so (206), and one that does not is known at once.
    request.setRawHeader("Range", "bytes=" + QByteArray::number(qlonglong(m_askedFrom)) + '-');
    m_reply = s.network.manager()->get(request);
    m_replyLimit = 0;
    limitReply();
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpDownload::onFinished);
}

void HttpDownload::dropReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    // Its destruction ends the request. (Not abort(): on a reply that is
    // about to report an HTTP error status, Qt would report a second error.)
    reply->deleteLater();
}

void HttpDownload::restart()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->restartPosted = false;
    }
    if (m_attemptTimer.isActive()) {
        // Reconnecting: the next attempt asks from the window's new place.
        dropReply();
        return;
    }
    request();
}

void HttpDownload::resume()
{
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->resumePosted = false;
        m_state->paused = false;
    }
    if (m_idle) {
        request();
        return;
    }
    pull();
}

void HttpDownload::stop()
{
    dropReply();
    m_attemptTimer.stop();
    m_windowTimer.stop();
    m_reconnecting = false;
}

bool HttpDownload::stale()
{
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->generation == m_generation)
            return false;
    }
    // The reader moved the window elsewhere; the restart it posted asks
    // from there.
    dropReply();
    return true;
}

void HttpDownload::onReadyRead()
{
    if (stale())
        return;
    if (!m_headTaken && !takeHead())
        return;
    pull();
}

bool HttpDownload::takeHead()
{
    m_headTaken = true;
    HttpStream::State &s = *m_state;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto mismatch = [&](const QString &what) {
        fail({.kind = StreamFailure::Kind::RangeMismatch},
             QStringLiteral("Asked for the bytes from %1, %2").arg(m_askedFrom).arg(what) + where());
        return false;
    };

    std::optional<std::int64_t> total;
    if (status == 200) {
        // A server that ignores Range sends the object from its start: read
        // on, skipping the bytes already had.
        m_skip = m_askedFrom;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            total = length.toLongLong();
            m_bodyEnd = total;
            if (m_askedFrom > 0 && *total <= m_askedFrom)
                return mismatch(QStringLiteral("got the whole object, of %1 bytes").arg(*total));
        }
    } else if (status == 206) {
        const QByteArray header = m_reply->rawHeader("Content-Range");
        const std::optional<ContentRange> range = parseContentRange(header);
        const QString answered = QStringLiteral("got \"%1\"").arg(QString::fromLatin1(header));
        if (!range || range->first != m_askedFrom || (range->total && *range->total <= m_askedFrom))
            return mismatch(answered);
        total = range->total;
        m_bodyEnd = range->last + 1;
    } else {
        const QString reason = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        fail({.kind = StreamFailure::Kind::HttpStatus, .status = status},
             QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed() + where());
        return false;
    }
    std::optional<std::int64_t> before;
    {
        const std::lock_guard lock(s.mutex);
        before = s.size;
        if (!total || !before || *before == *total) {
            if (total)
                s.size = total;
            s.headKnown = true;
            s.changed.notify_all();
        }
    }
    if (total && before && *before != *total)
        return mismatch(QStringLiteral("the object has %1 bytes now, %2 before").arg(*total).arg(*before));
    reportProgress();
    return true;
}

void HttpDownload::pull()
{
    // Reading never deletes the reply: one plain pointer for the whole pull.
    QNetworkReply *const reply = m_reply.data();
    if (!reply || !m_headTaken)
        return;
    HttpStream::State &s = *m_state;
    std::int64_t delivered = 0;
    for (;;) {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0)
            break;
        if (m_skip > 0) {
            const QByteArray skipped = reply->read(std::min<qint64>({m_skip, available, readChunk}));
            if (skipped.isEmpty())
                break;
            m_skip -= skipped.size();
            continue;
        }
        std::unique_lock lock(s.mutex);
        if (s.generation != m_generation || s.aborted || s.outcome != Outcome::Open)
            return;
        const std::int64_t room = s.room();
        if (room <= 0) {
            s.paused = true;
            break;
        }
        const std::size_t old = s.bytes.size();
        const qint64 wanted = std::min<qint64>({room, available, readChunk});
        s.bytes.resize(old + std::size_t(wanted));
        const qint64 got = reply->read(s.bytes.data() + old, wanted);
        s.bytes.resize(old + std::size_t(std::max<qint64>(got, 0)));
        if (got <= 0)
            break;
        s.dropBehind();
        delivered += got;
        lock.unlock();
        s.changed.notify_all();
    }
    limitReply();
    if (delivered > 0) {
        m_delivered += delivered;
        if (m_reconnecting)
            endReconnection();
        reportProgress();
    }
    if (m_reply == reply && m_finished && reply->bytesAvailable() == 0)
        finishBody();
}

void HttpDownload::limitReply()
{
    QNetworkReply *const reply = m_reply.data();
    if (!reply)
        return;
    std::int64_t room = 0;
    {
        const std::lock_guard lock(m_state->mutex);
        room = m_state->room();
    }
    const qint64 limit = std::max<qint64>(room, minimumReplyLimit);
    // Not at every chunk: the new limit goes to Qt's HTTP thread.
    if (limit == m_replyLimit || (limit != minimumReplyLimit && std::abs(limit - m_replyLimit) < readChunk))
        return;
    m_replyLimit = limit;
    reply->setReadBufferSize(limit);
}

void HttpDownload::onFinished()
{
    if (stale())
        return;
    const QNetworkReply::NetworkError error = m_reply->error();
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!m_headTaken && status.isValid() && !takeHead())
        return;
    if (error == QNetworkReply::NoError) {
        m_finished = true;
        pull();
        return;
    }
    bool paused = false;
    {
        const std::lock_guard lock(m_state->mutex);
        paused = m_state->paused;
    }
    if (!paused) {
        // Keep what did arrive: the object goes on from there.
        pull();
        const std::lock_guard lock(m_state->mutex);
        paused = m_state->paused;
    }
    if (paused) {
        // The download waited for the reader past the inactivity bound (or
        // the server gave up on it meanwhile): no interruption, as the reader
        // needs nothing yet. It asks again once there is room.
        dropReply();
        m_idle = true;
        return;
    }

    StreamFailure failure{.kind = StreamFailure::Kind::Transport, .transport = transportFailure(error)};
    QString message = m_reply->errorString() + where();
    if (failure.transport == StreamFailure::Transport::TimedOut)
        message = QStringLiteral("No bytes for %1 s").arg(seconds(m_settings.inactivityTimeout)) + where();
    if (m_headTaken
        && (failure.transport == StreamFailure::Transport::Reset
            || failure.transport == StreamFailure::Transport::Protocol)) {
        std::int64_t reached = 0;
        {
            const std::lock_guard lock(m_state->mutex);
            reached = m_state->windowEnd();
        }
        failure = {.kind = StreamFailure::Kind::BodyCut};
        message = QStringLiteral("The body ended at byte %1 of %2")
                      .arg(reached)
                      .arg(m_bodyEnd ? QString::number(*m_bodyEnd) : QStringLiteral("an unknown size"))
            + where();
    }
    fail(failure, message);
}

void HttpDownload::finishBody()
{
    HttpStream::State &s = *m_state;
    std::int64_t reached = 0;
    std::optional<std::int64_t> size;
    {
        const std::lock_guard lock(s.mutex);
        if (s.generation != m_generation)
            return;
        reached = s.windowEnd();
        size = s.size;
    }
    if (m_bodyEnd && reached < *m_bodyEnd) {
        fail({.kind = StreamFailure::Kind::BodyCut},
             QStringLiteral("The body ended at byte %1 of %2").arg(reached).arg(*m_bodyEnd) + where());
        return;
    }
    if (size && reached < *size) {
        // An answer with less than was asked for: ask for the rest.
        if (m_delivered == 0) {
            fail({.kind = StreamFailure::Kind::BodyCut},
                 QStringLiteral("An answer without bytes at byte %1 of %2").arg(reached).arg(*size) + where());
            return;
        }
        request();
        return;
    }
    dropReply();
    {
        const std::lock_guard lock(s.mutex);
        s.complete = true;
        if (!s.size)
            s.size = reached; // the end of a body without a length is the object's end
        s.changed.notify_all();
    }
    reportProgress();
}

void HttpDownload::fail(const StreamFailure &failure, const QString &message)
{
    dropReply();
    if (classifyFailure(failure) == FailureVerdict::Interruption) {
        interrupted(message);
        return;
    }
    m_attemptTimer.stop();
    m_windowTimer.stop();
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->outcome == Outcome::Open) {
            m_state->outcome = Outcome::Broken;
            m_state->error = message.toStdString();
        }
        m_state->headKnown = true;
        m_state->changed.notify_all();
    }
    if (m_reconnecting) {
        m_reconnecting = false;
        reportReconnecting(false);
    }
}

void HttpDownload::interrupted(const QString &message)
{
    if (!m_reconnecting) {
        m_reconnecting = true;
        m_attempts = 0;
        // Told before the count starts: whoever learns of it sees the window
        // end no earlier than `reconnectWindow` after.
        reportReconnecting(true);
        m_since.start();
        m_windowTimer.start(m_settings.reconnectWindow);
    }
    m_lastError = message;
    const ReconnectStep step = nextReconnectStep(m_settings.reconnectPause, m_settings.reconnectWindow, m_attempts,
                                                 std::chrono::milliseconds(m_since.elapsed()));
    if (step.giveUp) {
        giveUp();
        return;
    }
    m_attemptTimer.start(step.pause);
}

void HttpDownload::attemptDue()
{
    const ReconnectStep step = nextReconnectStep(m_settings.reconnectPause, m_settings.reconnectWindow, m_attempts,
                                                 std::chrono::milliseconds(m_since.elapsed()));
    if (step.giveUp) {
        giveUp();
        return;
    }
    ++m_attempts;
    request();
}

void HttpDownload::giveUp()
{
    dropReply();
    m_attemptTimer.stop();
    m_windowTimer.stop();
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->outcome == Outcome::Open) {
            m_state->outcome = Outcome::GaveUp;
            m_state->error = QStringLiteral("The stream did not come back within %1 s: %2")
                                 .arg(seconds(m_settings.reconnectWindow), m_lastError)
                                 .toStdString();
        }
        m_state->headKnown = true;
        m_state->changed.notify_all();
    }
    m_reconnecting = false;
    reportReconnecting(false);
}

void HttpDownload::endReconnection()
{
    m_reconnecting = false;
    m_attemptTimer.stop();
    m_windowTimer.stop();
    reportReconnecting(false);
}

void HttpDownload::reportReconnecting(bool reconnecting)
{
    {
        const std::lock_guard lock(m_state->mutex);
        if (m_state->aborted)
            return;
    }
    if (m_state->callbacks.reconnectingChanged)
        m_state->callbacks.reconnectingChanged(reconnecting);
}

void HttpDownload::reportProgress()
{
    std::int64_t buffered = 0;
    std::optional<std::int64_t> size;
    {
        const std::lock_guard lock(m_state->mutex);
        // Once the reader has moved the window, what the request under way
        // fills is no longer what is held: the next request reports.
        if (m_state->aborted || m_state->generation != m_generation)
            return;
        buffered = m_state->windowEnd();
        size = m_state->size;
    }
    if (m_state->callbacks.progress)
        m_state->callbacks.progress(buffered, size);
}

// ---------------------------------------------------------------------------
// HttpStream

HttpStream::HttpStream(NetworkThread &network, QString url, Callbacks callbacks)
    : m_state(std::make_shared<State>(network, QUrl(url), std::move(callbacks)))
{
    QMetaObject::invokeMethod(
        network.context(),
        [state = m_state, context = network.context()] {
            HttpDownload *download = nullptr;
            {
                const std::lock_guard lock(state->mutex);
                if (state->aborted) {
                    state->networkSide = false;
                    state->changed.notify_all();
                    return;
                }
                download = new HttpDownload(state, context);
                state->download = download;
            }
            download->start();
        },
        Qt::QueuedConnection);
}

HttpStream::~HttpStream()
{
    abort();
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    if (!s.networkSide)
        return;
    if (s.download)
        s.download->deleteLater();
    if (QThread::currentThread() == s.networkThread) {
        // Called on the network thread (from a callback, say): the download
        // goes when this returns, and calls back no more, as it is aborted.
        return;
    }
    s.changed.wait(lock, [&s] { return !s.networkSide; });
}

std::int64_t HttpStream::read(char *data, std::int64_t size)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    for (;;) {
        if (s.aborted)
            return failed;
        const std::int64_t end = s.windowEnd();
        if (s.readPosition >= s.windowStart && s.readPosition < end) {
            if (size <= 0)
                return 0;
            const std::int64_t count = std::min(size, end - s.readPosition);
            std::memcpy(data, s.bytes.data() + s.head + std::size_t(s.readPosition - s.windowStart), std::size_t(count));
            s.readPosition += count;
            s.dropBehind();
            s.resumeIfRoom();
            return count;
        }
        if (s.size && s.readPosition >= *s.size)
            return endOfStream;
        if (s.outcome != State::Outcome::Open)
            return failed;
        if (!s.readerReachable())
            s.moveWindow(s.readPosition);
        else
            s.resumeIfRoom();
        s.changed.wait(lock);
    }
}

bool HttpStream::seek(std::int64_t offset)
{
    if (offset < 0)
        return false;
    State &s = *m_state;
    const std::lock_guard lock(s.mutex);
    if (s.size && offset > *s.size)
        return false;
    s.readPosition = offset;
    return true;
}

std::int64_t HttpStream::offset() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->readPosition;
}

std::optional<std::int64_t> HttpStream::size() const
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    s.changed.wait(lock, [&s] { return s.headKnown || s.aborted || s.outcome != State::Outcome::Open; });
    return s.size;
}

std::string HttpStream::error() const
{
    const std::lock_guard lock(m_state->mutex);
    if (m_state->outcome == State::Outcome::Open && m_state->aborted)
        return "Aborted";
    return m_state->error;
}

void HttpStream::abort()
{
    State &s = *m_state;
    const std::lock_guard lock(s.mutex);
    if (s.aborted)
        return;
    s.aborted = true;
    s.changed.notify_all();
    if (s.download)
        QMetaObject::invokeMethod(
            s.download, [download = s.download] { download->stop(); }, Qt::QueuedConnection);
}

bool HttpStream::gaveUpAfterInterruption() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->outcome == State::Outcome::GaveUp;
}

} // namespace mossgate::audio_backend
