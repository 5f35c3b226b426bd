/*
 * A player that plays nothing. It keeps a queue of entries, each 180 s long, and moves a position
 * along in real time so playback logic can run without sound. setQueue and seek finish after one
 * turn of the event loop. A load counter lets only the most recent setQueue mark the player Ready.
 * A 200 ms timer runs only while playing and Ready; each tick adds the measured elapsed time and,
 * at a track's end, moves to the next entry, wraps in loop-all mode, or completes. setState and
 * moveTo change the playing flag, the state and the entry, emit the signals for them and write
 * each change to standard error.
 */
#include "silent_player.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

#include <cstdio>
#include <string>

namespace {

using namespace mossgate::audio;
using namespace std::chrono_literals;

const char *stateName(ProcessingState state)
{
    switch (state) {
    case ProcessingState::Idle:
        return "idle";
    case ProcessingState::Loading:
        return "loading";
    case ProcessingState::Buffering:
        return "buffering";
    case ProcessingState::Ready:
        return "ready";
    case ProcessingState::Completed:
        return "completed";
    }
    // Reached only by a value outside the listed states.
    return "unknown";
}

// Plays silence: every entry is a track of `trackLength` whose position moves
// in real time while playing. Loads and seeks settle on the next turn of the
// event loop, as a quick network would. Each change of the playing flag, the
// processing state or the entry is written to standard error, so that a
// person or a check can follow it.
class SilentPlayer final : public AudioPlayer
{
public:
    static constexpr Duration trackLength = 180s;

    SilentPlayer()
    {
        // The tick only sets how often the position is announced; the amount added comes from the
        // elapsed timer, not from counting ticks.
        m_clock.setInterval(200);
        connect(&m_clock, &QTimer::timeout, this, &SilentPlayer::advance);
    }

    QCoro::Task<> setQueue(QList<StreamSource> sources, int initialIndex, Duration initialPosition) override
    {
        m_queue = std::move(sources);
        // An empty queue gives no entry, whatever initialIndex says, and the state becomes Idle.
        const std::optional<int> index = m_queue.isEmpty() ? std::nullopt : std::optional<int>(initialIndex);
        // The counter is raised before the wait. A setQueue made during the wait raises it again,
        // so the older call does not mark the player Ready.
        const quint64 load = ++m_loads;
        moveTo(index, initialPosition);
        setState(m_playing, index ? ProcessingState::Loading : ProcessingState::Idle);
        if (!index)
            co_return;
        if (*index < 0 || *index >= m_queue.size())
            throw AudioPlayerError("Stand-in audio backend: no entry " + std::to_string(*index));
        co_await settle();
        if (load == m_loads) // a later load took over
            setState(m_playing, ProcessingState::Ready);
    }

    QCoro::Task<> setLoopMode(LoopMode mode) override
    {
        m_loopMode = mode;
        co_return;
    }

    // Keeps the state as it is. The clock starts only once the state is also Ready, so a play
    // during Loading starts it when the load settles.
    void play() override { setState(true, m_state); }

    QCoro::Task<> pause() override
    {
        setState(false, m_state);
        co_return;
    }

    QCoro::Task<> stop() override
    {
        // Keeps the queue, the entry and the position; only the flag and the state change.
        setState(false, ProcessingState::Idle);
        co_return;
    }

    QCoro::Task<> setVolume(double volume) override
    {
        m_volume = volume;
        co_return;
    }

    QCoro::Task<> seek(Duration position, std::optional<int> index) override
    {
        if (index && (*index < 0 || *index >= m_queue.size()))
            throw AudioPlayerError("Stand-in audio backend: no entry " + std::to_string(*index));
        co_await settle();
        // Without an index the current entry stays and only the position moves, once the turn has
        // passed.
        moveTo(index ? index : m_index, position);
    }

    std::optional<int> currentIndex() const override { return m_index; }
    bool playing() const override { return m_playing; }
    ProcessingState processingState() const override { return m_state; }
    Duration position() const override { return m_position; }
    // Each entry counts as fully buffered.
    Duration bufferedPosition() const override { return m_index ? trackLength : Duration(0); }
    std::optional<Duration> duration() const override
    {
        // A duration is known only while an entry is loaded and Ready.
        return m_index && m_state == ProcessingState::Ready ? std::optional<Duration>(trackLength) : std::nullopt;
    }
    double speed() const override { return 1.0; }
    double volume() const override { return m_volume; }
    LoopMode loopMode() const override { return m_loopMode; }
    int queueLength() const override { return int(m_queue.size()); }

private:
    static QCoro::Task<> settle()
    {
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
    }

    void setState(bool playing, ProcessingState state)
    {
        // Read before the change, so durationChanged is emitted only when the change gives or
        // takes away a duration.
        const bool wasDuration = duration().has_value();
        if (playing == m_playing && state == m_state)
            return;
        m_playing = playing;
        m_state = state;
        if (m_playing && m_state == ProcessingState::Ready) {
            // The elapsed timer restarts here, so time spent paused or loading is not added to the
            // position.
            m_sinceTick.start();
            m_clock.start();
        } else {
            m_clock.stop();
        }
        report();
        Q_EMIT playbackStateChanged();
        if (wasDuration != duration().has_value())
            Q_EMIT durationChanged();
    }

    void moveTo(std::optional<int> index, Duration position)
    {
        // Index and duration signals are emitted only when the entry changes; the position signal
        // is emitted on every move.
        const bool newEntry = index != m_index;
        m_index = index;
        m_position = position;
        m_sinceTick.restart();
        if (newEntry) {
            report();
            Q_EMIT currentIndexChanged();
            Q_EMIT durationChanged();
        }
        Q_EMIT positionChanged();
    }

    void advance()
    {
        // For example, at 179.9 s a tick 300 ms later gives 180.2 s. That reaches trackLength, so
        // the next entry starts at 0 and the extra 0.2 s is dropped.
        m_position += Duration(m_sinceTick.restart());
        if (m_position < trackLength) {
            Q_EMIT positionChanged();
            return;
        }
        if (*m_index + 1 < m_queue.size())
            moveTo(*m_index + 1, 0ms);
        else if (m_loopMode == LoopMode::All)
            moveTo(0, 0ms);
        else
            setState(false, ProcessingState::Completed);
    }

    void report() const
    {
        std::fprintf(stderr, "Stand-in audio backend (silence): playing=%d state=%s index=%d position=%lld ms\n",
                     m_playing ? 1 : 0, stateName(m_state), m_index.value_or(-1),
                     static_cast<long long>(m_position.count()));
        std::fflush(stderr);
    }

    QList<StreamSource> m_queue;
    std::optional<int> m_index;
    bool m_playing = false;
    ProcessingState m_state = ProcessingState::Idle;
    Duration m_position{0};
    double m_volume = 1.0;
    LoopMode m_loopMode = LoopMode::Off;
    quint64 m_loads = 0;
    QTimer m_clock;
    QElapsedTimer m_sinceTick;
};

} // namespace

extern "C" mossgate::audio::AudioPlayer *mossgate_standin_audio_create_player(void)
{
    // Each call makes a new player; this code keeps no pointer to it.
    return new SilentPlayer;
}
