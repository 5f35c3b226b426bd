#include "http_download.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "http_answer.h"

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

WindowSettings windowSettings(const HttpSettings &settings)
{
    WindowSettings window;
    window.aheadLimit = settings.aheadLimit;
    window.behindLimit = settings.behindLimit;
    return window;
}

} // namespace

// ---------------------------------------------------------------------------
// The shared state

HttpStream::State::State(NetworkThread &thread, QUrl address, Callbacks calls)
    : network(thread)
    , networkThread(thread.context()->thread())
    , settings(thread.settings())
    , url(std::move(address))
    , callbacks(std::move(calls))
    , window(windowSettings(settings))
{
}

void HttpStream::State::relocate(DownloadWindow::Plan plan)
{
    window.relocate(plan);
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
    if (!paused || resumePosted || !download || window.room() < std::max<std::int64_t>(1, settings.aheadLimit / 8))
        return;
    resumePosted = true;
    QMetaObject::invokeMethod(
        download, [download = download] { download->resume(); }, Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// HttpDownload

HttpDownload::HttpDownload(std::shared_ptr<HttpStream::State> state, QObject *parent)
    : QObject(parent)
    , m_state(std::move(state))
    , m_settings(m_state->settings)
    , m_reconnection(m_settings, m_state->url, {.attempt = [this] { request(); }, .giveUp = [this] { giveUp(); }})
{
}

HttpDownload::~HttpDownload()
{
    dropReply();
    HttpStream::State &s = *m_state;
    const std::lock_guard lock(s.mutex);
    s.download = nullptr;
    s.networkSide = false;
    if (s.outcome == Outcome::Open && !s.window.complete() && !s.aborted) {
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
        m_askedFrom = s.window.end();
        if (s.window.size() && m_askedFrom >= *s.window.size()) {
            s.window.flowStopped();
            s.window.setComplete();
            s.changed.notify_all();
            return;
        }
        // The wait for the answer counts: a fast line brings a whole answer
        // in one or two arrivals.
        s.window.flowStarted(DownloadWindow::Clock::now());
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
    if (m_reconnection.waiting()) {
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
    m_reconnection.end();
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
    AnswerHead head;
    head.status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader); length.isValid())
        head.contentLength = length.toLongLong();
    head.contentRange = m_reply->rawHeader("Content-Range");
    head.reasonPhrase = m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();

    std::optional<std::int64_t> before;
    {
        const std::lock_guard lock(s.mutex);
        before = s.window.size();
    }
    const auto answer = readAnswerHead(head, m_askedFrom, before);
    if (const auto *rejected = std::get_if<RejectedAnswer>(&answer)) {
        fail(rejected->failure, rejected->message + where());
        return false;
    }
    const auto &accepted = std::get<AcceptedAnswer>(answer);
    m_skip = accepted.skip;
    m_bodyEnd = accepted.bodyEnd;
    {
        const std::lock_guard lock(s.mutex);
        if (accepted.total)
            s.window.setSize(*accepted.total);
        s.headKnown = true;
        s.changed.notify_all();
    }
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
        const std::int64_t room = s.window.room();
        if (room <= 0) {
            s.paused = true;
            s.window.flowStopped();
            break;
        }
        const qint64 wanted = std::min<qint64>({room, available, readChunk});
        const qint64 got = reply->read(s.window.appendSpace(wanted), wanted);
        s.window.appended(got, DownloadWindow::Clock::now());
        if (got <= 0)
            break;
        delivered += got;
        lock.unlock();
        s.changed.notify_all();
    }
    limitReply();
    if (delivered > 0) {
        m_delivered += delivered;
        if (m_reconnection.active()) {
            m_reconnection.end();
            reportReconnecting(false);
        }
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
        room = m_state->window.room();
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
        message = QStringLiteral("No bytes for %1 s")
                      .arg(QString::number(double(m_settings.inactivityTimeout.count()) / 1000))
            + where();
    if (m_headTaken
        && (failure.transport == StreamFailure::Transport::Reset
            || failure.transport == StreamFailure::Transport::Protocol)) {
        std::int64_t reached = 0;
        {
            const std::lock_guard lock(m_state->mutex);
            reached = m_state->window.end();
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
        reached = s.window.end();
        size = s.window.size();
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
        s.window.setComplete();
        s.window.flowStopped();
        if (!s.window.size())
            s.window.setSize(reached); // the end of a body without a length is the object's end
        s.changed.notify_all();
    }
    reportProgress();
}

void HttpDownload::fail(const StreamFailure &failure, const QString &message)
{
    dropReply();
    if (classifyFailure(failure) == FailureVerdict::Interruption) {
        // Told before the count starts: whoever learns of it sees the window
        // end no earlier than `reconnectWindow` after.
        if (!m_reconnection.active())
            reportReconnecting(true);
        m_reconnection.interrupted(failure, message);
        return;
    }
    const bool wasReconnecting = m_reconnection.active();
    m_reconnection.end();
    settle(Outcome::Broken, message.toStdString());
    if (wasReconnecting)
        reportReconnecting(false);
}

void HttpDownload::settle(Outcome outcome, const std::string &error)
{
    const std::lock_guard lock(m_state->mutex);
    if (m_state->outcome == Outcome::Open) {
        m_state->outcome = outcome;
        m_state->error = error;
    }
    m_state->headKnown = true;
    m_state->changed.notify_all();
}

void HttpDownload::giveUp()
{
    dropReply();
    settle(Outcome::GaveUp,
           QStringLiteral("The stream did not come back within %1 s: %2")
               .arg(QString::number(double(m_settings.reconnectWindow.count()) / 1000))
               .arg(m_reconnection.lastError())
               .toStdString());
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
        // fills is no longer what is held: the next request reports. A look
        // at the object's end is not what the reader plays on from.
        if (m_state->aborted || m_state->generation != m_generation || m_state->window.peeking())
            return;
        buffered = m_state->window.end();
        size = m_state->window.size();
    }
    if (m_state->callbacks.progress)
        m_state->callbacks.progress(buffered, size);
}

} // namespace mossgate::audio_backend
