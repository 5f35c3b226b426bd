/*
 * Drives one stream's reconnection with three timers and a probe socket. interrupted() starts the
 * window timer on the first interruption and arms the attempt timer with the pause that
 * nextReconnectStep() returns, plus a repeating probe timer when that step asks for probes. When
 * the attempt timer fires, attemptDue() checks the window again and calls the attempt callback. A
 * probe that connects while the server is marked away calls it at once instead. Giving up, from
 * the window timer or from a step, ends everything before calling the giveUp callback.
 */
#include "reconnection.h"

#include "http_stream.h"

Q_LOGGING_CATEGORY(lcStream, "mossgate.audio.stream")

namespace mossgate::audio_backend {

namespace {

QString seconds(std::chrono::milliseconds duration)
{
    // Milliseconds as seconds for the logs: 1500 ms gives "1.5".
    return QString::number(double(duration.count()) / 1000);
}

} // namespace

Reconnection::Reconnection(const HttpSettings &settings, QUrl url, Calls calls, QObject *parent)
    : QObject(parent), m_settings(settings), m_url(std::move(url)), m_calls(std::move(calls)), m_probe(this)
{
    // The pauses are lower bounds: a coarse timer may fire early.
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_attemptTimer, &QTimer::timeout, this, &Reconnection::attemptDue);
    m_windowTimer.setSingleShot(true);
    m_windowTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_windowTimer, &QTimer::timeout, this, &Reconnection::giveUp);
    connect(&m_probeTimer, &QTimer::timeout, this, &Reconnection::probe);
    // The probe only tests that the port accepts and is dropped at once. A connect while the
    // server is not marked away tells nothing new, so the pause stands.
    connect(&m_probe, &QTcpSocket::connected, this, [this] {
        m_probe.abort();
        if (!m_serverAway)
            return;
        qCInfo(lcStream).noquote() << m_url.toDisplayString() << "takes connections again: reopening at once";
        attemptNow();
    });
    // Any probe error marks the server away, so the next probe that connects reopens early.
    connect(&m_probe, &QTcpSocket::errorOccurred, this, [this] { m_serverAway = true; });
}

ReconnectStep Reconnection::step() const
{
    // Elapsed time runs from the first interruption (m_since), so the window covers all attempts
    // together, not each one.
    return nextReconnectStep(m_settings.reconnectPause, m_settings.reconnectWindow, m_attempts,
                             std::chrono::milliseconds(m_since.elapsed()), m_lastFailure, m_settings.probeInterval);
}

bool Reconnection::interrupted(const StreamFailure &failure, const QString &message)
{
    // Only the first interruption of a run resets the count and starts the window. Later ones keep
    // both, so the attempt count keeps rising across failures.
    const bool starting = !m_active;
    if (starting) {
        m_active = true;
        m_attempts = 0;
        m_since.start();
        m_windowTimer.start(m_settings.reconnectWindow);
    }
    m_lastFailure = failure;
    m_lastError = message;
    const ReconnectStep next = step();
    // With the window already spent, giving up happens here, and the giveUp callback runs before
    // this returns.
    if (next.giveUp) {
        giveUp();
        return starting;
    }
    if (starting)
        qCInfo(lcStream).noquote() << "Reconnecting:" << message;
    qCDebug(lcStream).noquote() << "Attempt" << m_attempts + 1 << "in" << seconds(next.pause) << "s"
                                << (next.probeEvery.count() > 0
                                        ? QStringLiteral("(probing every %1 s)").arg(seconds(next.probeEvery))
                                        : QString());
    m_attemptTimer.start(next.pause);
    // Taken from the latest failure. After a refused connection, a probe that connects reopens at
    // once. After an HTTP status, only a failed probe can set it.
    m_serverAway = next.serverAway;
    if (next.probeEvery.count() > 0)
        m_probeTimer.start(next.probeEvery);
    return starting;
}

void Reconnection::attemptDue()
{
    // The pause can end together with the window, so checking again keeps an attempt from going
    // past the deadline.
    if (step().giveUp) {
        giveUp();
        return;
    }
    attemptNow();
}

void Reconnection::attemptNow()
{
    // Stopping the attempt timer and the probe first means a connecting probe and a firing timer
    // cannot both start an attempt.
    stopWaiting();
    ++m_attempts;
    m_calls.attempt();
}

void Reconnection::probe()
{
    // One probe at a time: one that has not connected within the interval
    // counts as failed.
    if (m_probe.state() != QAbstractSocket::UnconnectedState) {
        m_probe.abort();
        m_serverAway = true;
    }
    // The URL's own port, else 443 for https and 80 for any other scheme.
    const quint16 port = quint16(m_url.port(m_url.scheme() == QLatin1String("https") ? 443 : 80));
    m_probe.connectToHost(m_url.host(), port);
}

void Reconnection::giveUp()
{
    // end() runs first, so active() is already false when the callback runs.
    end();
    qCWarning(lcStream).noquote() << "Giving up on" << m_url.toDisplayString() << "after"
                                  << seconds(m_settings.reconnectWindow) << "s:" << m_lastError;
    m_calls.giveUp();
}

void Reconnection::stopWaiting()
{
    m_attemptTimer.stop();
    m_probeTimer.stop();
    m_probe.abort();
}

void Reconnection::end()
{
    stopWaiting();
    m_windowTimer.stop();
    m_active = false;
}

} // namespace mossgate::audio_backend
