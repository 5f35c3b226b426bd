#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include "mossgate/audio_player.h"
#include "mossgate/growing_pause.h"

namespace mossgate::audio_backend {

// What is known of a stream that failed, read from the pipeline's error or
// from the progress watchdog.
struct StreamFailure {
    enum class Kind {
        // The HTTP source's request failed; `status` tells how.
        RequestFailed,
        // The HTTP source stopped its stream with a plain flow error and no
        // request error before it: it gave up waiting for the server.
        SourceStopped,
        // Any other element (a decoder, a demuxer, the output) failed.
        ElementFailed,
        // No data arrived for the network time-out while the player waited
        // for it (no element reported anything).
        NoProgress,
    };
    Kind kind = Kind::ElementFailed;
    // RequestFailed: an HTTP status, or below 100 one of libsoup's
    // transport failures.
    unsigned status = 0;
    // NoProgress: the whole entry had been downloaded already.
    bool entryDownloaded = false;
};

enum class FailureVerdict {
    // The network or the server is away for now: reopen the entry where it
    // was, for a while.
    Interruption,
    // The entry is missing or broken: waiting does not mend it. Reported at
    // once.
    Broken,
};

FailureVerdict classifyFailure(const StreamFailure &failure);

// What a reconnection does next: wait `pause` and then reopen the entry, or
// give up because the window is spent.
struct ReconnectStep {
    bool giveUp = false;
    std::chrono::milliseconds pause{0};
    bool operator==(const ReconnectStep &) const = default;
};

// The step after `attempts` reopenings, `elapsed` after the first
// interruption. The last pause ends with the window, so that the player
// gives up on time.
ReconnectStep nextReconnectStep(const GrowingPause &pause, std::chrono::milliseconds window, int attempts,
                                std::chrono::milliseconds elapsed);

struct RecoverySettings {
    // No data for this long while the player waits for it is a stall.
    std::chrono::seconds networkTimeout{15};
    GrowingPause reconnectPause;
    // How long after the first interruption the entry is reopened before
    // the player gives up on it.
    std::chrono::milliseconds reconnectWindow{60000};
};

// Keeps a stream going through network trouble for the player that owns it:
// the reconnection (when to reopen an interrupted entry, and when to give
// up on it) and the watchdog that notices a stream which stops delivering
// without any element reporting an error. The player opens entries and
// reports failures; this decides when.
//
// Runs on the owner's thread; its timers call back there.
class StreamRecovery
{
public:
    struct Callbacks {
        // Whether the player waits for data now (opening, seeking, or playing
        // from an empty buffer): the watchdog's question.
        std::function<bool()> waitingForData;
        // No data for the network time-out while waiting for it.
        std::function<void()> stalled;
        // Time for the next attempt: open entry `index` at `position`.
        std::function<void(int index, audio::Duration position)> reopen;
        // The window is spent: entry `index` failed with `message`.
        std::function<void(int index, const QString &message)> giveUp;
    };

    // A reconnection that was ended without an outcome.
    struct Cancelled {
        int index = 0;
        audio::Duration position{0};
        QString lastError;
    };

    // `bytesReceived`: what the stream sources have delivered so far,
    // counted on GStreamer's threads; the sign of progress.
    StreamRecovery(RecoverySettings settings, const std::atomic<quint64> &bytesReceived, Callbacks callbacks);

    // --- Reconnection

    bool reconnecting() const { return m_reconnection.has_value(); }
    // Entry `index` was interrupted; it is to go on at `position`. Goes on
    // with the reconnection of that entry, or starts one (for another entry
    // the count starts afresh), and waits for the next attempt. When the
    // window is spent, gives up at once instead.
    void interrupted(int index, audio::Duration position, const QString &message);
    // The entry plays again, or failed for good: the reconnection is over.
    void finished();
    // Ends a reconnection, the wait for the next attempt included; returns
    // it, or nothing when there was none.
    std::optional<Cancelled> cancel();

    // --- Progress watchdog

    // Starts watching when the player waits for data, stops when it does
    // not. Call after every change of what the player waits for.
    void watchProgress();
    std::chrono::seconds networkTimeout() const { return m_settings.networkTimeout; }

private:
    struct Reconnection {
        int index = 0;
        audio::Duration position{0}; // where to resume
        int attempts = 0;            // reopenings started so far
        QElapsedTimer since;         // from the first interruption
        QString lastError;
    };

    void attemptDue();
    // What the reconnection under way does next, by its attempts and time so far.
    ReconnectStep currentStep() const;
    void giveUp();
    void checkProgress();

    const RecoverySettings m_settings;
    const std::atomic<quint64> &m_bytesReceived;
    const Callbacks m_callbacks;

    std::optional<Reconnection> m_reconnection;
    QTimer m_attemptTimer;

    QTimer m_progressCheck;
    quint64 m_bytesAtLastProgress = 0;
    QElapsedTimer m_sinceProgress;
};

} // namespace mossgate::audio_backend
