#pragma once

// What a failed request for a stream means, and when an interrupted stream
// tries again: pure decisions, so that they are tested on their own. The HTTP
// byte source acts on them.

#include <chrono>

#include <QNetworkReply>

#include "mossgate/growing_pause.h"

namespace mossgate::audio_backend {

// Why a request for a stream's object ended before the object's end.
struct StreamFailure {
    enum class Kind {
        // The server answered with an HTTP status other than 200 or 206;
        // `status` holds it.
        HttpStatus,
        // The request failed below HTTP; `transport` tells how.
        Transport,
        // The body ended before its Content-Length.
        BodyCut,
        // The bytes answered are not the ones asked for: a 206 from another
        // offset than the asked one, a size not larger than what was already
        // received, or a size that changed between requests.
        RangeMismatch,
    };
    enum class Transport {
        Refused,      // nothing listens, or the connection could not be made
        Reset,        // the connection was closed or reset, an answer unfinished
        TimedOut,     // no bytes for the inactivity bound, or no connection in time
        HostNotFound, // the name did not resolve (no network, a resolver away)
        NetworkAway,  // the network itself failed, or a proxy did
        Protocol,     // an answer that could not be read (cut inside the head)
        Tls,          // the TLS handshake failed or the certificate was refused
        Redirect,     // too many redirects, or one to a less safe scheme
        Unsupported,  // a scheme or an operation the client cannot do
        Other,
    };
    Kind kind = Kind::Transport;
    int status = 0;                         // Kind::HttpStatus
    Transport transport = Transport::Other; // Kind::Transport
};

// The transport failure a QNetworkReply reports. Errors that carry an HTTP
// status are classified by their status instead.
StreamFailure::Transport transportFailure(QNetworkReply::NetworkError error);

enum class FailureVerdict {
    // The network or the server is away for now: reopen the object where it
    // was, for a while.
    Interruption,
    // The object is missing or broken: waiting does not mend it. Reported at
    // once.
    Broken,
};

// Interruptions: no answer, a refused or reset connection, a body cut
// before its Content-Length, a stall, an unresolved host name, 408, 429 and
// 5xx. Everything else is broken: 404, 410, 416 and every other status, TLS
// failures, redirect loops, answers for other bytes than those asked.
FailureVerdict classifyFailure(const StreamFailure &failure);

// Whether the failure was that no connection to the server could be made
// (refused, no answer in time, no route, no name).
bool connectionFailed(const StreamFailure &failure);

// What a reconnection does next: wait `pause` and then reopen the object, or
// give up because the window is spent. While it waits, it tries a plain
// connection to the server's port every `probeEvery` (none when zero): once
// the server has been seen away (`serverAway`: the last attempt could not
// connect, or a probe since could not), the first probe that connects
// reopens the object at once. A server that takes connections but fails
// the requests is asked again only after the pause: probes that connect to
// it tell nothing new.
struct ReconnectStep {
    bool giveUp = false;
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds probeEvery{0};
    bool serverAway = false;
    bool operator==(const ReconnectStep &) const = default;
};

// The step after `attempts` reopenings, `elapsed` after the first
// interruption, the last one failing with `last`. The last pause ends with
// the window, so that the stream gives up on time. Probes every
// `probeInterval` (zero: never) when the pause is longer than that, unless
// the server answered (an HTTP status: it is there).
ReconnectStep nextReconnectStep(const GrowingPause &pause, std::chrono::milliseconds window, int attempts,
                                std::chrono::milliseconds elapsed, const StreamFailure &last = {},
                                std::chrono::milliseconds probeInterval = {});

} // namespace mossgate::audio_backend
