#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <mossgate/audio_player.h>

#include "catalog/radio_catalog.h"
#include "core/debug_output.h"
#include "core/observable.h"
#include "core/ordered_string_set.h"
#include "playback/audio_focus.h"
#include "playback/media_session.h"
#include "playback/playback_timings.h"

namespace mossgate {

class SharedCompletion;

// What the screens show of playback. Immutable; every publication is a new
// record. `queue` shares its data with the engine's active queue, so a
// publication costs the same whatever the queue's length.
struct RadioPlaybackSnapshot {
    // The active-queue track at `currentIndex`; none when the index is none
    // or outside `queue`.
    std::optional<RadioTrack> currentTrack;
    QList<RadioTrack> queue;
    // The player's index exactly as it reports it, not checked against `queue`.
    std::optional<int> currentIndex;
    audio::Duration position{0};
    std::optional<audio::Duration> duration; // none while unknown
    // The player's own flag: true from a play request until a pause or stop,
    // also while it loads or buffers.
    bool playing = false;
    // The engine is moving past entries that failed (or waiting for the
    // server between rounds): `playing` may stay on while nothing sounds.
    bool recovering = false;
    // Sound is on its way but not sounding: the player is opening or
    // waiting for data of its entry (a switch, a reconnection, a slow
    // server), or the engine is recovering. With `playing` on, the listener
    // wants sound and hears silence.
    bool buffering = false;
    // Whether what plays can reach the listener: false while there is no
    // sound server or output device. With `playing` on, the listener wants
    // sound that cannot be heard; the player sounds once an output appears.
    bool outputAvailable = true;
    double volume = 1.0;
};

// A caller passed an argument outside its allowed range. `what()` is the
// message alone.
class InvalidArgumentError : public std::invalid_argument
{
public:
    InvalidArgumentError(QString argumentName, qint64 invalidValue, const QString &message);
    const QString &argumentName() const { return m_argumentName; }
    qint64 invalidValue() const { return m_invalidValue; }

private:
    QString m_argumentName;
    qint64 m_invalidValue;
};

// The index `delta` steps away from `currentIndex` in a queue of
// `queueLength` entries that wraps around at both ends (floored modulo, so
// the result is always a valid index). Throws InvalidArgumentError for
// "queueLength" when the queue length is not positive.
int circularQueueIndex(int currentIndex, int queueLength, int delta = 1);

// The playback engine: one per process. Owns the audio player, decides the
// active queue (the listener's saved tracks that are in the catalog, else the
// whole catalog), publishes the playback state in `snapshot`, carries out
// track switches and seeks one at a time, skips failed tracks and publishes
// the media-session records.
//
// Runs on the UI thread's event loop only. The engine lives as long as the
// process; destroying it while a queue hand-over, switch or seek is still
// outstanding leaves those waits suspended (the player must not finish
// operations from its own destructor).
class MossgateAudioHandler : public QObject
{
    Q_OBJECT
public:
    // Receives the engine's few diagnostic lines.
    using DebugSink = std::function<void(const QString &line)>;

    MossgateAudioHandler(std::unique_ptr<audio::AudioPlayer> player, std::shared_ptr<AudioFocusService> audioFocus,
                         PlaybackTimings timings = {}, DebugSink debugSink = &debugLine, QObject *parent = nullptr);
    ~MossgateAudioHandler() override;

    // The published values. Only the engine sets them; others subscribe and read.
    Observable<RadioPlaybackSnapshot> &snapshot() { return m_snapshot; }
    Observable<SessionPlaybackState> &sessionPlaybackState() { return m_sessionPlaybackState; }
    Observable<SessionQueue> &sessionQueue() { return m_sessionQueue; }
    Observable<std::optional<SessionItem>> &sessionItem() { return m_sessionItem; }

    // Takes a new catalog and the active listener's saved track ids and loads
    // the resulting active queue into the player. With `autoplay` the
    // listener wants sound from now on; without it the wish stays as it was.
    // Fails with the player's error when the queue cannot be handed over.
    QCoro::Task<> loadCatalog(QList<RadioTrack> tracks, bool autoplay, OrderedStringSet savedTrackIds);
    // Takes new saved track ids and rebuilds the active queue; a playing
    // player plays on, a paused one stays paused.
    QCoro::Task<> updateFavorites(OrderedStringSet savedTrackIds);

    // Transport. Switches and seeks complete once carried out (or reported
    // as failed on the debug output; they never fail to the caller).
    QCoro::Task<> play();
    QCoro::Task<> pause();
    QCoro::Task<> skipToNext();
    QCoro::Task<> skipToPrevious();
    QCoro::Task<> seek(audio::Duration position);
    // Switches to the track of the active queue with that id and plays it;
    // does nothing when the active queue does not hold it.
    QCoro::Task<> playTrack(QString trackId);
    // Clamped to 0.0 .. 1.0.
    QCoro::Task<> setVolume(double volume);

    // The engine's own state.
    const QList<RadioTrack> &catalogTracks() const { return m_catalogTracks; }
    const QList<RadioTrack> &activeQueue() const { return m_activeQueue; }
    const OrderedStringSet &savedTrackIds() const { return m_savedTrackIds; }
    bool playbackWanted() const { return m_playbackWanted; }
    bool resumeAfterInterruption() const { return m_resumeAfterInterruption; }
    int interruptionCount() const { return m_interruptionCount; }
    bool recovering() const { return m_recovering; }
    // Entries that failed one after another since an entry last played.
    int failuresInARow() const { return m_failuresInARow; }
    bool seekTaskRunning() const { return m_seekTask != nullptr; }
    const PlaybackTimings &timings() const { return m_timings; }

    // Readings of the latest snapshot.
    bool isPlaying() const { return m_snapshot.value().playing; }
    double volume() const { return m_snapshot.value().volume; }

Q_SIGNALS:
    // After every publication of `snapshot`.
    void snapshotChanged();

private:
    struct PlayerWaitOutcome {
        enum class Kind { Done, Failed, TimedOut };
        Kind kind;
        QString errorText;
    };

    QCoro::Task<> replaceActiveQueue(bool autoplay);
    QCoro::Task<> rebuildActiveQueue(bool autoplay);
    void syncSnapshot();
    void setRecovering(bool recovering);
    void broadcastPlaybackState();

    QCoro::Task<> skipBy(int delta);
    QCoro::Task<> requestTrackSwitch(int index, bool play);
    QCoro::Task<> requestPositionSeek(audio::Duration position);
    QCoro::Task<> drainPendingSeeks();
    std::shared_ptr<SharedCompletion> startSeekRun();
    QCoro::Task<> runPendingSeeks(std::shared_ptr<SharedCompletion> run);
    QCoro::Task<PlayerWaitOutcome> waitForPlayer(QCoro::Task<> operation);
    QCoro::Task<> pauseFor(std::chrono::milliseconds duration);

    void listenToPlayer();
    void onPlaybackStateChanged();
    QCoro::Task<> configureAudioSession();
    QCoro::Task<> recoverFromTrackError(std::optional<int> failedIndex);
    QCoro::Task<> restartAtBeginning();
    QCoro::Task<> switchUntilAnEntryLoads(int target);
    QCoro::Task<std::optional<int>> recoverySwitch(int target);
    std::chrono::milliseconds nextRecoveryPause();
    void handleAudioInterruption(const AudioInterruptionEvent &event);

    std::unique_ptr<audio::AudioPlayer> m_player;
    std::shared_ptr<AudioFocusService> m_audioFocus;
    PlaybackTimings m_timings;
    DebugSink m_debugSink;

    Observable<RadioPlaybackSnapshot> m_snapshot;
    Observable<SessionPlaybackState> m_sessionPlaybackState;
    Observable<SessionQueue> m_sessionQueue;
    Observable<std::optional<SessionItem>> m_sessionItem;

    // Read-only once set: replaced whole, never changed in place, so that
    // snapshots share them without copying.
    QList<RadioTrack> m_catalogTracks;
    QList<RadioTrack> m_activeQueue;
    OrderedStringSet m_savedTrackIds;

    QList<QMetaObject::Connection> m_subscriptions;
    bool m_playbackWanted = false;
    bool m_resumeAfterInterruption = false;
    int m_interruptionCount = 0;
    bool m_recovering = false;
    // Entries that failed in a row since an entry last played; decides the
    // pause before the next attempt.
    int m_failuresInARow = 0;
    // While a recovery's own switch runs: the index of an entry the player
    // reported as failed meanwhile (-1 when the event named none).
    bool m_watchingRecoverySwitch = false;
    std::optional<int> m_recoverySwitchError;
    // Switches that the player reported as failed, counted by the seek task.
    quint64 m_failedSwitches = 0;
    // While a queue is handed over: its initial index, and whether the
    // player reported that entry as failed meanwhile.
    std::optional<int> m_handOverIndex;
    bool m_handOverEntryFailed = false;

    std::optional<int> m_pendingTrackIndex;
    std::optional<audio::Duration> m_pendingPosition;
    bool m_pendingPlay = false;
    // The running seek task; set exactly while it runs.
    std::shared_ptr<SharedCompletion> m_seekTask;
    // The latest queue replacement, while it has not finished. A new one
    // waits for it, so replacements reach the player in the order they were
    // made and the player ends up holding the last `activeQueue`.
    std::shared_ptr<SharedCompletion> m_queueReplacement;

    double m_volume = 1.0;
};

} // namespace mossgate
