#pragma once

// The reconnection of one stream after an interruption, on the network
// thread: when the next attempt goes, probes of the server's port between
// attempts, and when to give up. It decides nothing itself: each step is
// nextReconnectStep()'s (stream_recovery.h).

#include <functional>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include "stream_recovery.h"

Q_DECLARE_LOGGING_CATEGORY(lcStream)

namespace mossgate::audio_backend {

struct HttpSettings;

class Reconnection : public QObject
{
public:
    struct Calls {
        // Reopen the object now.
        std::function<void()> attempt;
        // The window is spent; lastError() tells the last failure.
        std::function<void()> giveUp;
    };

    Reconnection(const HttpSettings &settings, QUrl url, Calls calls, QObject *parent = nullptr);

    // A request failed with an interruption: the first one starts the
    // reconnection (and its window), each one schedules the next attempt or
    // gives up. Returns true when this started it.
    bool interrupted(const StreamFailure &failure, const QString &message);
    // An attempt delivered bytes, the object turned out broken, or the
    // stream ended: no more attempts, probes or giving up.
    void end();

    bool active() const { return m_active; }
    // Between attempts (no request under way).
    bool waiting() const { return m_attemptTimer.isActive(); }
    const QString &lastError() const { return m_lastError; }

private:
    ReconnectStep step() const;
    void attemptDue();
    void attemptNow();
    void probe();
    void giveUp();
    void stopWaiting();

    const HttpSettings &m_settings;
    const QUrl m_url;
    const Calls m_calls;

    bool m_active = false;
    int m_attempts = 0;
    QElapsedTimer m_since;
    StreamFailure m_lastFailure;
    // Seen away since the last attempt: a probe that connects now reopens.
    bool m_serverAway = false;
    QString m_lastError;
    QTimer m_attemptTimer;
    QTimer m_windowTimer;
    QTimer m_probeTimer;
    QTcpSocket m_probe;
};

} // namespace mossgate::audio_backend
