#pragma once

#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <mossgate/audio_player.h>

namespace mossgate::test {

// A scriptable in-memory audio player for tests. It records every call,
// lets the test decide when a queue load or a seek completes or fails (or
// never completes), and sends notifications when the test asks. Like a real
// player it keeps its play/pause state when its queue is replaced.
//
// Effects: setQueue replaces the queue, index and position at once (state
// Loading) and turns Ready when the load completes; a seek moves index and
// position when it completes; play, pause, stop, volume and loop mode take
// effect at once. Each effect sends the matching notifications.
class TestPlayer : public audio::AudioPlayer
{
    Q_OBJECT
public:
    using Duration = audio::Duration;

    // How loads and seeks answer: at once, or when the test says so.
    enum class Answer { AtOnce, Manually };

    struct Call {
        enum class Kind { SetQueue, SetLoopMode, Play, Pause, Stop, SetVolume, Seek };
        explicit Call(Kind callKind) : kind(callKind) {}
        Kind kind;
        std::shared_ptr<const audio::StreamQueue> entries; // SetQueue
        int initialIndex = -1;                             // SetQueue
        Duration position{0};                              // SetQueue (initial position), Seek
        std::optional<int> seekIndex;                      // Seek
        audio::LoopMode loopMode = audio::LoopMode::Off;
        double volume = 0.0;

        // A short text for comparisons in tests: "setQueue [a b] 1 @70000",
        // "loop all", "play", "pause", "stop", "volume 0.5", "seek 1200",
        // "seek 0 #3".
        QString text() const;
    };

    explicit TestPlayer(QObject *parent = nullptr);
    ~TestPlayer() override;

    // ---- scripting
    void setLoadAnswer(Answer answer) { m_loadAnswer = answer; }
    void setSeekAnswer(Answer answer) { m_seekAnswer = answer; }
    int pendingLoadCount() const { return int(m_pendingLoads.size()); }
    int pendingSeekCount() const { return int(m_pendingSeeks.size()); }
    // Settle the oldest pending load or seek. A failed seek leaves index and
    // position as they were. With `errorEvent`, the failure is also reported
    // as the real player does: an error event for the entry, sent before the
    // waiting caller resumes.
    enum class ErrorEvent { None, Sent };
    void completeLoad();
    void failLoad(const QString &message, ErrorEvent errorEvent = ErrorEvent::None);
    void completeSeek();
    void failSeek(const QString &message, ErrorEvent errorEvent = ErrorEvent::None);
    // Entries that cannot be played. A load or switch answered at once that
    // opens one fails as the real player's does: the entry becomes current,
    // the state idle, an error event "Not Found" is sent for it, and then
    // the operation fails with the same text.
    void setFailingEntries(QList<int> indexes) { m_failingEntries = std::move(indexes); }

    // Change a reading and send its notification.
    void reportIndex(std::optional<int> index);
    void reportState(bool playing, audio::ProcessingState state);
    // Whether a sound output can take sound; notified as a state change.
    void reportOutputAvailable(bool available);
    void reportPosition(Duration position);
    void reportBufferedPosition(Duration position);
    void reportDuration(std::optional<Duration> duration);
    void reportError(std::optional<int> index, const QString &message);

    // ---- records
    const QList<Call> &calls() const { return m_calls; }
    QList<Call> callsOf(Call::Kind kind) const;
    // The texts of all calls, or of the calls of the given kinds.
    QStringList callTexts(const QList<Call::Kind> &kinds = {}) const;
    void clearCalls() { m_calls.clear(); }
    // The entries of the queue, each read from the queue handed over.
    QList<audio::StreamSource> queue() const;
    QStringList queueTags() const;

    // ---- AudioPlayer
    QCoro::Task<> setStreamQueue(std::shared_ptr<const audio::StreamQueue> queue, int initialIndex,
                                 Duration initialPosition) override;
    QCoro::Task<> setLoopMode(audio::LoopMode mode) override;
    void play() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> seek(Duration position, std::optional<int> index = std::nullopt) override;

    std::optional<int> currentIndex() const override { return m_index; }
    bool playing() const override { return m_playing; }
    audio::ProcessingState processingState() const override { return m_state; }
    Duration position() const override { return m_position; }
    Duration bufferedPosition() const override { return m_bufferedPosition; }
    std::optional<Duration> duration() const override { return m_duration; }
    double speed() const override { return 1.0; }
    double volume() const override { return m_volume; }
    audio::LoopMode loopMode() const override { return m_loopMode; }
    int queueLength() const override { return m_queue ? m_queue->size() : 0; }
    bool soundOutputAvailable() const override { return m_outputAvailable; }

private:
    struct Pending;
    struct PendingAwaiter;

    void settle(QList<std::shared_ptr<Pending>> &pending, std::optional<QString> error,
                ErrorEvent errorEvent = ErrorEvent::None);
    // The real player's failure of entry `index`; returns the error text.
    QString failEntry(int index);
    void setState(bool playing, audio::ProcessingState state);
    void applySeek(Duration position, std::optional<int> index);

    Answer m_loadAnswer = Answer::AtOnce;
    Answer m_seekAnswer = Answer::AtOnce;
    QList<std::shared_ptr<Pending>> m_pendingLoads;
    QList<std::shared_ptr<Pending>> m_pendingSeeks;
    QList<Call> m_calls;
    QList<int> m_failingEntries;

    // Like a real player's, read an entry at a time.
    std::shared_ptr<const audio::StreamQueue> m_queue;
    std::optional<int> m_index;
    bool m_playing = false;
    bool m_outputAvailable = true;
    audio::ProcessingState m_state = audio::ProcessingState::Idle;
    Duration m_position{0};
    Duration m_bufferedPosition{0};
    std::optional<Duration> m_duration;
    double m_volume = 1.0;
    audio::LoopMode m_loopMode = audio::LoopMode::Off;
};

} // namespace mossgate::test
