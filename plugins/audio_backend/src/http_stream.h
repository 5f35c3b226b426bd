#pragma once

// The HTTP byte source: one object on a server, downloaded on the network
// thread and read by the decoding thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QString>

#include "byte_source.h"
#include "mossgate/growing_pause.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QObject;
class QUrl;

namespace mossgate::audio_backend {

// Settings shared by every stream of a player.
struct HttpSettings {
    // Sent with every request.
    QByteArray userAgent;
    // PEM file of the certificate authorities to trust instead of the
    // system's; certificates are always verified.
    QString caFile;
    // No bytes for this long from a request under way is an interruption
    // (the network access manager's transfer timeout).
    std::chrono::milliseconds inactivityTimeout{15000};
    // The pause before each reconnection attempt after an interruption.
    GrowingPause reconnectPause{std::chrono::milliseconds(500), std::chrono::milliseconds(5000)};
    // How long after an interruption the stream keeps trying before it
    // fails for good. An attempt that delivers bytes ends the count.
    std::chrono::milliseconds reconnectWindow{60000};
    // The download buffer of a stream: at most this many bytes ahead of the
    // reader (the download waits, and TCP holds the server back, beyond) ...
    std::int64_t aheadLimit = std::int64_t(32) << 20;
    // ... and this many behind it, kept for seeks back (older bytes are
    // dropped).
    std::int64_t behindLimit = std::int64_t(1) << 20;
    // While the server refuses connections (or none can be made) between
    // reconnection attempts, a plain connection to its port is tried this
    // often, and the object is reopened as soon as one is taken: the stream
    // comes back soon after the server does, whatever the pause. Zero: no
    // probes.
    std::chrono::milliseconds probeInterval{400};
};

// The thread all of a player's HTTP streams do their network work on, with
// its QNetworkAccessManager: TLS always verified, redirects followed unless
// they lead to a less safe scheme, the inactivity bound as its transfer
// timeout. Made and ended by the player; ending it ends every request (the
// streams' reads that need more bytes fail) and joins the thread.
class NetworkThread
{
public:
    explicit NetworkThread(HttpSettings settings);
    ~NetworkThread();
    NetworkThread(const NetworkThread &) = delete;
    NetworkThread &operator=(const NetworkThread &) = delete;

    const HttpSettings &settings() const;
    QNetworkAccessManager *manager() const; // lives on the thread
    QObject *context() const;               // an object on the thread, for invokeMethod
    // A GET of `url` with the user agent and the TLS settings.
    QNetworkRequest request(const QUrl &url) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// One object on an HTTP(S) server, read by the decoding thread through the
// ByteSource calls while its download runs on the network thread into a
// download buffer: a window of the object around the reader, at most the
// settings' aheadLimit ahead of it and behindLimit behind it.
//
// - Every request asks `Range: bytes=N-`, N where the window ends. Seeks
//   inside the window are free; a read beyond its end waits for the bytes
//   when the download is due to bring them within a fraction of a second
//   at the rate measured; a read elsewhere starts a new window there (a seek
//   alone only moves the offset, and holds the download until the next
//   read). A read near the object's end (a tag, an index) keeps the window
//   aside meanwhile: coming back to it asks on from its end.
// - Interruptions (no answer, a refused or reset connection, a body that
//   ends before its Content-Length, a stalled transfer, 408, 429, 5xx)
//   reopen the object from the byte reached, after the settings' growing
//   pauses (or at once when a probe of a refusing server connects), until
//   the reconnect window is spent; reads wait meanwhile.
//   Nothing is downloaded twice: the object goes on from the byte reached.
//   A server that ignores Range (answers 200) is read on from the start,
//   skipping what was had.
// - Broken (404, 410, 416, another 4xx, a TLS failure, a redirect loop, a
//   206 from another offset than asked or whose size is not larger than what
//   was received, a size that changed): reads that need more bytes fail at
//   once with the reason.
//
// Reads return the bytes held even after a failure; the read that needs
// bytes that cannot come fails. read(), seek(), size() are for one thread at
// a time (the decoding thread); offset(), error(), abort() and
// gaveUpAfterInterruption() are safe from any thread. size() waits, as a
// read does, for the head of the first answer.
//
// The callbacks are called on the network thread, never after the
// destructor has returned. They must not wait for the thread that destroys
// the stream (the destructor waits for the network thread to let go).
class HttpStream final : public ByteSource
{
public:
    struct Callbacks {
        // The stream reconnects after an interruption (true), or no longer
        // (false): it has bytes again, or it failed. Reads wait meanwhile.
        std::function<void(bool reconnecting)> reconnectingChanged;
        // Bytes held from the start of the object (where the download
        // buffer ends) and the object's size when known: for the buffered
        // position.
        std::function<void(std::int64_t buffered, std::optional<std::int64_t> size)> progress;
    };

    // Starts the download at once.
    HttpStream(NetworkThread &network, QString url, Callbacks callbacks = {});
    ~HttpStream() override; // aborts and waits for the network side to let go
    HttpStream(const HttpStream &) = delete;
    HttpStream &operator=(const HttpStream &) = delete;

    std::int64_t read(char *data, std::int64_t size) override;
    bool seek(std::int64_t offset) override;
    std::int64_t offset() const override;
    std::optional<std::int64_t> size() const override;
    std::string error() const override;

    // Makes every read under way or to come fail at once (the entry is
    // being closed), and ends the download. Safe from any thread.
    void abort() override;
    // Whether reads fail because the stream was interrupted and did not come
    // back within the reconnect window (true), or because the object is
    // broken or the stream was aborted (false).
    bool gaveUpAfterInterruption() const override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace mossgate::audio_backend
