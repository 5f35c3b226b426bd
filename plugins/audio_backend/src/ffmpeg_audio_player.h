#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include "caller_outcomes.h"
#include "doorbell.h"
#include "entry_decoder.h"
#include "http_stream.h"
#include "mossgate/audio_backend.h"
#include "open_entry.h"
#include "timeline.h"

namespace mossgate::audio_backend {

Q_DECLARE_LOGGING_CATEGORY(lcPlayer)

// A queue player: each open entry is read over HTTP and decoded by FFmpeg on
// a thread of its own into a bounded buffer; the timeline joins the current
// entry's last frame to the next one's first, levels each and applies the
// volume; the output plays what the timeline renders. The next entry is
// opened once the current one has been decoded to its end, so the join is
// sample-exact.
//
// What the listener hears decides what is reported: the current index, the
// position and the end of the queue follow the frames the output has played,
// not those decoded or handed over.
//
// Network interruptions are handled by the entry's HTTP stream, which asks
// again from the byte it had reached; meanwhile the player reports
// buffering. A broken entry, or one whose stream gave up, is reported as an
// error event when the listener reaches it.
//
// Every event of the decoding, network and output threads is forwarded to
// the owning thread through the Qt event queue. No Q_OBJECT: it adds no
// signals or slots to the interface's.
class FfmpegAudioPlayer final : public audio::AudioPlayer, private EntryEventSink
{
public:
    explicit FfmpegAudioPlayer(PlayerOptions options);
    ~FfmpegAudioPlayer() override;

    QCoro::Task<> setStreamQueue(std::shared_ptr<const audio::StreamQueue> queue, int initialIndex,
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
    int queueLength() const override { return m_queue ? m_queue->size() : 0; }
    bool soundOutputAvailable() const override { return m_outputAvailable; }

private:
    std::unique_ptr<OpenEntry> openEntryAt(int index, audio::Duration position);
    OpenEntry *entry(std::uint64_t serial);

    void load(int index, audio::Duration position, bool queueReplaced);
    // Takes `queue` over while the current entry plays on: it plays the same
    // stream at `index` there. False (nothing changed) when it does not.
    bool keepCurrentFor(const std::shared_ptr<const audio::StreamQueue> &queue, int index);
    void closeEntries();
    void prepareNext();
    void dropNext();
    void restartCurrentAt(audio::Duration position);
    // Reads what the listener hears and follows it: the position, the move
    // to the next entry, the end of the queue, a failed entry, buffering.
    void followListener();
    // `message` by value: it may live in the entry that failing closes.
    void fail(QString message, std::optional<int> failedIndex, bool gaveUp);

    void entryReady(std::uint64_t serial, std::uint64_t generation, std::optional<audio::Duration> duration) override;
    void entryDecodedToEnd(std::uint64_t serial, std::int64_t endFrame) override;
    void entryFailed(std::uint64_t serial, const QString &message, bool gaveUp) override;
    void entryReconnecting(std::uint64_t serial, bool reconnecting) override;
    void entrySeekNotCarriedOut(std::uint64_t serial, std::uint64_t generation, audio::Duration position,
                                const QString &reason) override;
    void entryProgress(std::uint64_t serial, std::int64_t held, std::optional<std::int64_t> total) override;
    void checkStall();

    audio::Duration framesToDuration(std::int64_t frames) const;
    void updateTimers();
    void publishState();
    // Says in the debug output when the output has run dry since last asked.
    void reportOutputHealth();
    void refreshBufferedPosition();
    void setDuration(std::optional<audio::Duration> duration);
    void setPosition(audio::Duration position);
    std::optional<int> indexAfter(int index) const;

    // A caller waiting for the current entry to answer the opening or seek
    // asked of it last (see CallerOutcomes).
    SharedCompletion::Awaiter untilCurrentSettled();
    // The callers of entries no longer current are done.
    void releaseCallersOfClosedEntries();
    // Follows the output's word on whether sound can reach the listener.
    void checkOutputAvailable();

    const PlayerOptions m_options;
    NetworkThread m_network;
    // Rung by the output's thread when a new stretch of sound begins: the
    // listener's position is looked at again. Outlives the output.
    Doorbell m_marked;
    // Who waits for which entry; outcomes go through this object's event queue.
    CallerOutcomes m_callers;
    std::unique_ptr<AudioOutput> m_output;
    SampleFormat m_format;
    // Declared after the output it renders for and destroyed before it
    // would be a fault: the output is stopped first in the destructor.
    std::unique_ptr<Timeline> m_timeline;

    // Read an entry at a time, when it is opened; null before the first queue.
    std::shared_ptr<const audio::StreamQueue> m_queue;
    std::optional<int> m_index;
    audio::LoopMode m_loopMode = audio::LoopMode::Off;
    std::uint64_t m_nextSerial = 1;
    std::unique_ptr<OpenEntry> m_current;
    std::unique_ptr<OpenEntry> m_next;
    bool m_wantPlaying = false;
    bool m_completed = false;
    // Playing and the output has run dry of an opened entry's frames.
    bool m_underrun = false;

    audio::Duration m_position{0};
    audio::Duration m_buffered{0};
    std::optional<audio::Duration> m_duration;
    double m_volume = 1.0;

    bool m_publishedPlaying = false;
    audio::ProcessingState m_publishedState = audio::ProcessingState::Idle;

    QTimer m_positionTimer;
    // Looks again once what the output holds has been played.
    QTimer m_followTimer;
    QTimer m_stallTimer;
    std::uint64_t m_progressSeen = 0;
    QElapsedTimer m_sinceProgress;
    // As the output last said while the listener wanted sound; taken as
    // true until then (the output is still connecting when it is made).
    bool m_outputAvailable = true;
    std::uint64_t m_underflowsReported = 0;
};

} // namespace mossgate::audio_backend
