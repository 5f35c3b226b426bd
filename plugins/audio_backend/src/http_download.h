#pragma once

// The two sides of an HTTP stream: the state its reader (the decoding
// thread) and its download (the network thread) share under one mutex, and
// the download that fills it.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QUrl>

#include "download_window.h"
#include "http_stream.h"
#include "reconnection.h"

class QNetworkReply;
class QThread;

namespace mossgate::audio_backend {

class HttpDownload;

struct HttpStream::State {
    State(NetworkThread &thread, QUrl address, Callbacks calls);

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

    DownloadWindow window;
    // The head of an answer arrived, or the stream failed: size() is known.
    bool headKnown = false;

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

    // Carries out a plan that moves the window (DownloadWindow::relocate):
    // a new request asks from its end.
    void relocate(DownloadWindow::Plan plan);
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
    // Ends the stream: broken, or given up after the reconnect window.
    void settle(Outcome outcome, const std::string &error);
    void giveUp();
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

    Reconnection m_reconnection;
};

} // namespace mossgate::audio_backend
