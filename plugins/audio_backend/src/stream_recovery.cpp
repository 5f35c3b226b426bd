/*
 * Pure decisions on stream failures, depending only on their arguments. transportFailure maps Qt
 * network errors to transport kinds. classifyFailure sorts every failure into an interruption
 * worth retrying or a broken object. connectionFailed picks out the failures where no connection
 * was made. nextReconnectStep turns the attempt count, the elapsed time and the last failure into
 * the next pause, the probe interval and whether the server counts as away.
 */
#include "stream_recovery.h"

#include <algorithm>

namespace mossgate::audio_backend {

StreamFailure::Transport transportFailure(QNetworkReply::NetworkError error)
{
    using E = QNetworkReply::NetworkError;
    using T = StreamFailure::Transport;
    // Errors not listed here map to Other, and so are judged broken.
    switch (error) {
    case E::ConnectionRefusedError:
        return T::Refused;
    case E::RemoteHostClosedError:
        return T::Reset;
    // OperationCanceledError: the transfer timeout (the inactivity bound)
    // aborted the reply; the stream never listens to a reply it aborts.
    case E::TimeoutError:
    case E::OperationCanceledError:
        return T::TimedOut;
    case E::HostNotFoundError:
        return T::HostNotFound;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
    case E::UnknownNetworkError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyConnectionClosedError:
    case E::ProxyNotFoundError:
    case E::ProxyTimeoutError:
    case E::UnknownProxyError:
        return T::NetworkAway;
    case E::ProtocolFailure:
        return T::Protocol;
    case E::SslHandshakeFailedError:
        return T::Tls;
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return T::Redirect;
    case E::ProtocolUnknownError:
    case E::ProtocolInvalidOperationError:
        return T::Unsupported;
    default:
        return T::Other;
    }
}

FailureVerdict classifyFailure(const StreamFailure &failure)
{
    using T = StreamFailure::Transport;
    switch (failure.kind) {
    case StreamFailure::Kind::HttpStatus:
        // A server error says nothing against the object: the catalog server
        // answers 500 when its storage fails, 503 while an object changes.
        if (failure.status == 408 || failure.status == 429 || (failure.status >= 500 && failure.status <= 599))
            return FailureVerdict::Interruption;
        return FailureVerdict::Broken;
    case StreamFailure::Kind::Transport:
        switch (failure.transport) {
        case T::Refused:
        case T::Reset:
        case T::TimedOut:
        case T::HostNotFound:
        case T::NetworkAway:
        // A head cut short looks like this: a server going away.
        case T::Protocol:
            return FailureVerdict::Interruption;
        case T::Tls:
        case T::Redirect:
        case T::Unsupported:
        case T::Other:
            return FailureVerdict::Broken;
        }
        // Reached only for a value outside the listed ones; it counts as broken.
        return FailureVerdict::Broken;
    case StreamFailure::Kind::BodyCut:
        return FailureVerdict::Interruption;
    case StreamFailure::Kind::RangeMismatch:
        return FailureVerdict::Broken;
    }
    // The same fallback for a kind outside the listed ones.
    return FailureVerdict::Broken;
}

bool connectionFailed(const StreamFailure &failure)
{
    if (failure.kind != StreamFailure::Kind::Transport)
        return false;
    using T = StreamFailure::Transport;
    // Reset and Protocol are left out: the server accepted the connection, so it does not count as
    // away.
    return failure.transport == T::Refused || failure.transport == T::TimedOut || failure.transport == T::HostNotFound
        || failure.transport == T::NetworkAway;
}

ReconnectStep nextReconnectStep(const GrowingPause &pause, std::chrono::milliseconds window, int attempts,
                                std::chrono::milliseconds elapsed, const StreamFailure &last,
                                std::chrono::milliseconds probeInterval)
{
    const std::chrono::milliseconds remaining = window - elapsed;
    // Zero or less left means the window is spent, including when elapsed overshoots it.
    if (remaining <= std::chrono::milliseconds::zero())
        return {.giveUp = true};
    // The pause for this attempt count is cut to what is left of the window. With a 10 s window, 8
    // s elapsed and a 5 s pause, the wait is 2 s, so the last attempt comes at the deadline.
    const std::chrono::milliseconds wait = std::min(pause.at(attempts), remaining);
    // Probes only when the wait is longer than the interval: a 1 s interval and a 300 ms wait give
    // none. There are none after an HTTP status either, since the server answered.
    const bool probe = probeInterval > std::chrono::milliseconds::zero() && wait > probeInterval
        && last.kind != StreamFailure::Kind::HttpStatus;
    return {.giveUp = false,
            .pause = wait,
            .probeEvery = probe ? probeInterval : std::chrono::milliseconds::zero(),
            .serverAway = connectionFailed(last)};
}

} // namespace mossgate::audio_backend
