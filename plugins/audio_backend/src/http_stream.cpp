/*
 * Runs all of a player's HTTP work on one dedicated thread and gives the decoding thread a
 * blocking byte source over it. NetworkThread builds the thread, an object living on it and its
 * network access manager, and on destruction removes the downloads before the manager. Each
 * HttpStream shares a mutex-guarded State with an HttpDownload created on the network thread.
 * Reads plan against the download window and sleep on the condition variable until the download or
 * an abort changes it. The destructor aborts, schedules the download's deletion and waits until
 * the network side clears networkSide.
 */
#include "http_stream.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>
#include <QtDebug>

#include <algorithm>
#include <utility>

#include "http_download.h"

namespace mossgate::audio_backend {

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
    // An ahead limit of zero or less would leave the window no room ahead of the reader, so it is
    // raised to one byte; a negative behind limit becomes zero.
    s.settings.aheadLimit = std::max<std::int64_t>(s.settings.aheadLimit, 1);
    s.settings.behindLimit = std::max<std::int64_t>(s.settings.behindLimit, 0);

    s.ssl = QSslConfiguration::defaultConfiguration();
    s.ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!s.settings.caFile.isEmpty()) {
        const QList<QSslCertificate> authorities = QSslCertificate::fromPath(s.settings.caFile, QSsl::Pem);
        // The empty list is still installed below, replacing the system's authorities, so
        // verification then fails for every HTTPS peer.
        if (authorities.isEmpty())
            qWarning() << "No certificate authority could be read from" << s.settings.caFile
                       << "- every HTTPS stream will fail";
        s.ssl.setCaCertificates(authorities);
    }

    s.thread.setObjectName(QStringLiteral("mossgate network"));
    s.thread.start();
    // The manager is created inside the blocking call so that it lives on the network thread, and
    // the constructor returns only once manager() is set.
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
            // The children are copied into a list first, since deleting each one removes it from
            // the context's own child list.
            qDeleteAll(downloads);
            delete s.manager;
            s.manager = nullptr;
        },
        Qt::BlockingQueuedConnection);
    // Only after the thread is joined is the context deleted here, as no event loop runs it any
    // more.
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
// HttpStream

HttpStream::HttpStream(NetworkThread &network, QString url, Callbacks callbacks)
    : m_state(std::make_shared<State>(network, QUrl(url), std::move(callbacks)))
{
    // If abort() came first, no download is made and networkSide is cleared, which ends the
    // destructor's wait.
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
                // Registered under the lock, so any abort() after this point finds the download
                // and posts stop() to it.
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
    // The network side has already let go, or never started: nothing to delete or wait for.
    if (!s.networkSide)
        return;
    if (s.download)
        s.download->deleteLater();
    if (QThread::currentThread() == s.networkThread) {
        // Called on the network thread (from a callback, say): the download
        // goes when this returns, and calls back no more, as it is aborted.
        return;
    }
    // Returns only once the network side clears networkSide, so the callbacks have stopped by
    // then.
    s.changed.wait(lock, [&s] { return !s.networkSide; });
}

std::int64_t HttpStream::read(char *data, std::int64_t size)
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    // Each pass plans against the window under the lock: a copy, the end or a failure returns, and
    // the other cases relocate or wake the download, then wait for a change and plan again.
    for (;;) {
        if (s.aborted)
            return failed;
        using Plan = DownloadWindow::Plan;
        const Plan plan = s.window.plan();
        switch (plan) {
        case Plan::Copy: {
            // A zero-size read returns 0 without copying or moving the reader.
            if (size <= 0)
                return 0;
            const std::int64_t count = s.window.copy(data, size);
            // Copying moves the reader forward, which may free room under the ahead limit for a
            // paused download.
            s.resumeIfRoom();
            return count;
        }
        case Plan::EndOfStream:
            return endOfStream;
        case Plan::Return:
            // The bytes held there are read even after a failure.
            s.relocate(plan);
            // Re-plans at once, without waiting, as the window now holds the bytes.
            continue;
        case Plan::Peek:
        case Plan::Move:
            // A failed stream makes no new request, so a read outside the window fails here.
            if (s.outcome != State::Outcome::Open)
                return failed;
            s.relocate(plan);
            break;
        case Plan::Wait:
            if (s.outcome != State::Outcome::Open)
                return failed;
            // The bytes are due from the download, which may be paused on the ahead limit.
            s.resumeIfRoom();
            break;
        }
        s.changed.wait(lock);
    }
}

bool HttpStream::seek(std::int64_t offset)
{
    if (offset < 0)
        return false;
    State &s = *m_state;
    const std::lock_guard lock(s.mutex);
    // With a known size, an offset past it is refused; the size itself is accepted (the end). With
    // no size known, any offset is accepted.
    if (s.window.size() && offset > *s.window.size())
        return false;
    s.window.seek(offset);
    return true;
}

std::int64_t HttpStream::offset() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->window.readPosition();
}

std::optional<std::int64_t> HttpStream::size() const
{
    State &s = *m_state;
    std::unique_lock lock(s.mutex);
    // A failure or an abort before the head arrives ends the wait too.
    s.changed.wait(lock, [&s] { return s.headKnown || s.aborted || s.outcome != State::Outcome::Open; });
    return s.window.size();
}

std::string HttpStream::error() const
{
    const std::lock_guard lock(m_state->mutex);
    // An abort reports "Aborted" only when no failure came first; a failure keeps its own message
    // even after a later abort.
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
    // stop() is posted to the download's own thread; the pointer is read under the lock.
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
