#include "stream_recovery.h"

#include <algorithm>
#include <utility>

namespace mossgate::audio_backend {

namespace {

// Whether a failed stream request is worth repeating: the network or the
// server is away for now, as opposed to an entry that is missing or broken.
bool isTransientStatus(unsigned status)
{
    switch (status) {
    case 2:   // the host name could not be resolved
    case 3:   // the proxy's name could not be resolved
    case 4:   // the connection was refused or could not be made
    case 5:   // the connection to the proxy could not be made
    case 7:   // the connection broke or timed out during the exchange, or a
              // body ended before its Content-Length
    case 8:   // no answer that could be read ("Server sent bad data"): what
              // libsoup reports for a request the server closed without
              // answering (a server going away, or one dropping connections)
    case 9:   // try again
    case 408: // Request Timeout
    case 429: // Too Many Requests
        return true;
    default:
        // A server error says nothing against the entry: the catalog server
        // answers 500 when its storage fails, 503 while an object changes.
        // TLS failures (6, 11), redirect loops (10), 404, 416 (the object is
        // shorter than what was already received) and every other HTTP error
        // do not mend by waiting.
        return status >= 500 && status <= 599;
    }
}

} // namespace

FailureVerdict classifyFailure(const StreamFailure &failure)
{
    switch (failure.kind) {
    case StreamFailure::Kind::RequestFailed:
        return isTransientStatus(failure.status) ? FailureVerdict::Interruption : FailureVerdict::Broken;
    case StreamFailure::Kind::SourceStopped:
        return FailureVerdict::Interruption;
    case StreamFailure::Kind::ElementFailed:
        return FailureVerdict::Broken;
    case StreamFailure::Kind::NoProgress:
        // The whole entry is here and still nothing plays: the entry, not the
        // network, is at fault.
        return failure.entryDownloaded ? FailureVerdict::Broken : FailureVerdict::Interruption;
    }
    return FailureVerdict::Broken;
}

ReconnectStep nextReconnectStep(const GrowingPause &pause, std::chrono::milliseconds window, int attempts,
                                std::chrono::milliseconds elapsed)
{
    const std::chrono::milliseconds remaining = window - elapsed;
    if (remaining <= std::chrono::milliseconds::zero())
        return {.giveUp = true};
    return {.giveUp = false, .pause = std::min(pause.at(attempts), remaining)};
}

StreamRecovery::StreamRecovery(RecoverySettings settings, const std::atomic<quint64> &bytesReceived, Callbacks callbacks)
    : m_settings(std::move(settings)), m_bytesReceived(bytesReceived), m_callbacks(std::move(callbacks))
{
    m_attemptTimer.setSingleShot(true);
    // The pauses are lower bounds: a coarse timer may fire early.
    m_attemptTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_attemptTimer, &QTimer::timeout, &m_attemptTimer, [this] { attemptDue(); });

    // Checked a few times per time-out, so that a stall is noticed soon after
    // the time-out has passed.
    m_progressCheck.setInterval(
        std::chrono::milliseconds(std::min<qint64>(1000, 250 * qint64(m_settings.networkTimeout.count()))));
    QObject::connect(&m_progressCheck, &QTimer::timeout, &m_progressCheck, [this] { checkProgress(); });
}

void StreamRecovery::interrupted(int index, audio::Duration position, const QString &message)
{
    if (!m_reconnection || m_reconnection->index != index) {
        m_reconnection.emplace();
        m_reconnection->index = index;
        m_reconnection->since.start();
    }
    m_reconnection->position = position;
    m_reconnection->lastError = message;
    const ReconnectStep step = currentStep();
    if (step.giveUp) {
        giveUp();
        return;
    }
    m_attemptTimer.start(step.pause);
}

void StreamRecovery::finished()
{
    m_reconnection.reset();
    m_attemptTimer.stop();
}

std::optional<StreamRecovery::Cancelled> StreamRecovery::cancel()
{
    if (!m_reconnection)
        return std::nullopt;
    const Reconnection cancelled = *std::exchange(m_reconnection, std::nullopt);
    m_attemptTimer.stop();
    return Cancelled{cancelled.index, cancelled.position, cancelled.lastError};
}

void StreamRecovery::attemptDue()
{
    if (!m_reconnection)
        return;
    const ReconnectStep step = currentStep();
    if (step.giveUp) {
        giveUp();
        return;
    }
    ++m_reconnection->attempts;
    m_callbacks.reopen(m_reconnection->index, m_reconnection->position);
}

ReconnectStep StreamRecovery::currentStep() const
{
    return nextReconnectStep(m_settings.reconnectPause, m_settings.reconnectWindow, m_reconnection->attempts,
                             std::chrono::milliseconds(m_reconnection->since.elapsed()));
}

void StreamRecovery::giveUp()
{
    const Reconnection given = *std::exchange(m_reconnection, std::nullopt);
    m_attemptTimer.stop();
    m_callbacks.giveUp(given.index,
                       QStringLiteral("The stream did not come back within %1 s: %2")
                           .arg(double(m_settings.reconnectWindow.count()) / 1000)
                           .arg(given.lastError));
}

void StreamRecovery::watchProgress()
{
    if (!m_callbacks.waitingForData()) {
        m_progressCheck.stop();
        return;
    }
    if (m_progressCheck.isActive())
        return;
    m_bytesAtLastProgress = m_bytesReceived.load(std::memory_order_relaxed);
    m_sinceProgress.start();
    m_progressCheck.start();
}

void StreamRecovery::checkProgress()
{
    if (!m_callbacks.waitingForData()) {
        m_progressCheck.stop();
        return;
    }
    const quint64 bytes = m_bytesReceived.load(std::memory_order_relaxed);
    if (bytes != m_bytesAtLastProgress) {
        m_bytesAtLastProgress = bytes;
        m_sinceProgress.start();
        return;
    }
    if (std::chrono::milliseconds(m_sinceProgress.elapsed()) < m_settings.networkTimeout)
        return;
    m_progressCheck.stop();
    m_callbacks.stalled();
}

} // namespace mossgate::audio_backend
