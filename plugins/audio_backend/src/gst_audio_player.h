#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include <gst/gst.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include "levelling_stage.h"
#include "mossgate/audio_backend.h"
#include "mossgate/shared_completion.h"
#include "stream_recovery.h"

namespace mossgate::audio_backend {

// A queue player on one playbin. The playbin holds one entry at a time; the
// queue, the current index and the loop mode live here. Moving to the next
// entry at the end of one is gapless: playbin asks for the next address
// shortly before the current one ends (about-to-finish).
//
// GStreamer works on its own threads. Every bus message is handed to the
// owning thread through the Qt event queue, tagged with the pipeline run it
// belongs to, so that messages of a run that was reset since are dropped.
// The only data touched on GStreamer's threads are the immutable settings,
// the run counter, the prepared next entry and the received-bytes counter,
// all atomic.
//
// Network interruptions (refused or reset connections, time-outs, a stream
// that stops delivering, server errors) are not reported as errors at once:
// the player reopens the entry where it was, after growing pauses, for a
// bounded time (StreamRecovery decides when; see PlayerOptions). Broken
// entries fail at once.
//
// No Q_OBJECT: it adds no signals or slots to the interface's.
class GstAudioPlayer final : public audio::AudioPlayer
{
public:
    explicit GstAudioPlayer(PlayerOptions options);
    ~GstAudioPlayer() override;

    QCoro::Task<> setQueue(QList<audio::StreamSource> sources, int initialIndex,
                           audio::Duration initialPosition) override;
    QCoro::Task<> setLoopMode(audio::LoopMode mode) override;
    void play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> seek(audio::Duration position, std::optional<int> index = std::nullopt) override;

    std::optional<int> currentIndex() const override { return m_index; }
    bool playing() const override { return m_wantPlaying; }
    audio::ProcessingState processingState() const override;
    audio::Duration position() const override { return m_position; }
    audio::Duration bufferedPosition() const override { return m_buffered; }
    std::optional<audio::Duration> duration() const override { return m_duration; }
    double speed() const override { return 1.0; }
    double volume() const override { return m_volume; }
    audio::LoopMode loopMode() const override { return m_loopMode; }
    int queueLength() const override { return int(m_sources.size()); }

private:
    // Where the pipeline is with the current entry.
    enum class Phase {
        Idle,         // nothing opened: no entry, stopped, or failed
        Prerolling,   // opening the entry, up to its first decoded data
        Seeking,      // a flushing seek is under way
        Settled,      // open and positioned; paused or playing
        Reconnecting, // nothing opened: waiting to reopen after an interruption
    };

    // The entry to hand to playbin when the current one is about to finish.
    struct NextEntry {
        quint64 run = 0;
        int index = 0;
        QByteArray uri;
        double gainDb = 0; // its levelling
    };

    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer self);
    static void onSourceSetup(GstElement *playbin, GstElement *source, gpointer self);
    static void onAboutToFinish(GstElement *playbin, gpointer self);
    static GstPadProbeReturn onSourceData(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    // `origin`: for an error, the address of the entry whose elements posted
    // it, read when it was posted (see entryAddressOf).
    void handleMessage(GstMessage *message, quint64 run, const QString &origin);
    void handleAsyncDone();
    void handleEndOfStream();
    void checkEndBeforeFailedEntry();
    void handleStreamStart(GstMessage *message);
    void handleError(GstMessage *message, const QString &origin);
    std::optional<int> failedEntry(const QString &origin) const;

    void load(int index, audio::Duration position, bool queueReplaced);
    void resetPipeline();
    // Opens the current entry again where it was going, with no entry handed
    // to playbin to follow it.
    void reopenWithoutFollower();
    void startSeek(audio::Duration position, bool requested);
    void reopenOutput();
    void settle();
    void fail(const QString &message, std::optional<int> failedIndex);
    void interrupt(const QString &message, std::optional<int> failedIndex);
    // StreamRecovery's calls: the next attempt is due; no data came for the
    // network time-out.
    void reopenAfterInterruption(int index, audio::Duration position);
    void handleStall();
    // Ends a reconnection, the attempt under way included; returns its
    // last error, or nothing when there was none.
    std::optional<QString> cancelReconnection();
    bool waitingForData() const;
    void checkOpenFailure();
    void applyTarget();
    void requestState(GstState state);
    void updatePositionTimer();
    void publishState();
    void refreshPosition();
    void refreshBufferedPosition();
    void refreshDuration();
    void setDuration(std::optional<audio::Duration> duration);
    void prepareNextEntry();
    std::optional<int> indexAfter(int index) const;
    double levellingGainDb(int index) const;

    // What callers wait for until the pipeline settles (or fails); awaiting
    // it raises AudioPlayerError with the failure's text.
    SharedCompletion::Awaiter untilSettled();
    void resolveWaiters(std::optional<QString> error);

    // Settings read on GStreamer's threads; never changed after construction.
    const QByteArray m_caFile;
    const guint m_networkTimeoutSeconds;

    // Made before the playbin, which takes it as its audio filter.
    LevellingStage m_levelling;
    GstElement *m_playbin = nullptr;
    // The audio output inside the playbin (a reference of our own).
    GstElement *m_audioSink = nullptr;
    std::atomic<quint64> m_run{0};
    std::atomic<std::shared_ptr<const NextEntry>> m_nextEntry;
    // Bytes delivered by the stream sources so far: the sign of progress.
    std::atomic<quint64> m_bytesReceived{0};
    // Reconnection after interruptions and the watchdog for a stream that
    // stops delivering without an error.
    StreamRecovery m_recovery;

    QList<audio::StreamSource> m_sources;
    std::optional<int> m_index;
    audio::LoopMode m_loopMode = audio::LoopMode::Off;
    Phase m_phase = Phase::Idle;
    GstState m_requestedState = GST_STATE_NULL;
    // The pipeline has been asked to play since the entry was opened: the
    // audio output's stream to the sound server has been started.
    bool m_outputStarted = false;
    bool m_wantPlaying = false;
    bool m_buffering = false;
    bool m_completed = false;
    // The current entry has been downloaded completely.
    bool m_downloaded = false;
    // A seek asked for while the pipeline was busy; `requested` tells a
    // caller's seek from the start position of an opened entry.
    std::optional<audio::Duration> m_pendingSeek;
    bool m_pendingSeekRequested = false;
    // Index of the entry handed to playbin for a gapless start, until it starts.
    std::optional<int> m_gaplessIndex;
    // The entry handed over for the gapless start failed to open; it is
    // opened again the ordinary way when the current one ends.
    bool m_nextEntryFailed = false;
    // The entry whose follower is not handed to playbin ahead of its end;
    // the follower is opened the ordinary way when it ends.
    std::optional<int> m_followerHeldBack;
    // The follower was taken back for the seek that reopens the output.
    bool m_followerWithheld = false;
    // Where the position last moved, and since when it has stood there.
    audio::Duration m_stillPosition{0};
    QElapsedTimer m_stillSince;
    // Stream group of the entry that plays; another group starting is the
    // gapless hand-over.
    guint m_currentGroup = GST_GROUP_ID_INVALID;

    audio::Duration m_position{0};
    audio::Duration m_buffered{0};
    std::optional<audio::Duration> m_duration;
    double m_volume = 1.0;

    bool m_publishedPlaying = false;
    audio::ProcessingState m_publishedState = audio::ProcessingState::Idle;

    QTimer m_positionTimer;
    // Shared by every caller waiting for the pipeline to settle; replaced
    // once resolved. None while nobody waits.
    std::shared_ptr<SharedCompletion> m_settled;
};

} // namespace mossgate::audio_backend
