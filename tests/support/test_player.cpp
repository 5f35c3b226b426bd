/*
 * Implements AudioPlayer for tests. Each call is recorded as a Call, updates the player's own
 * fields and emits the matching change signals. Loads and seeks either finish at once, or, in
 * manual answer mode, wait as Pending entries. The test releases them in first-in order with
 * completeLoad, failLoad, completeSeek or failSeek, and settle then resumes the waiting coroutine.
 * The report methods let the test push state changes as a real backend would, and failing entries
 * imitate an entry that cannot be opened.
 */
#include "test_player.h"

#include <coroutine>
#include <functional>

namespace mossgate::test {

using audio::ProcessingState;

// A load or seek that waits for the test's verdict.
struct TestPlayer::Pending {
    std::function<void()> effect; // applied when it completes
    std::optional<int> entry;     // the entry it opens, if it opens one
    // Set by settle, so an awaiter that arrives after the verdict does not suspend.
    bool settled = false;
    std::optional<QString> error;
    // The suspended coroutine: null until await_suspend, and cleared again when it is resumed.
    std::coroutine_handle<> waiter;
};

struct TestPlayer::PendingAwaiter {
    std::shared_ptr<Pending> pending;
    bool await_ready() const noexcept { return pending->settled; }
    void await_suspend(std::coroutine_handle<> waiter) { pending->waiter = waiter; }
    void await_resume() const
    {
        // A failed settle shows up in the awaiting coroutine as an AudioPlayerError carrying the
        // test's message.
        if (pending->error)
            throw audio::AudioPlayerError(pending->error->toStdString());
    }
};

QString TestPlayer::Call::text() const
{
    switch (kind) {
    case Kind::SetQueue: {
        QStringList tags;
        for (int i = 0; entries && i < entries->size(); ++i)
            tags << entries->at(i).tag;
        // A queue tagged a and b, opened at index 1 with position count 0, gives "setQueue [a b] 1
        // @0"; null entries give "[]".
        return QStringLiteral("setQueue [%1] %2 @%3")
            .arg(tags.join(QLatin1Char(' ')))
            .arg(initialIndex)
            .arg(position.count());
    }
    case Kind::SetLoopMode:
        return loopMode == audio::LoopMode::All ? QStringLiteral("loop all") : QStringLiteral("loop off");
    case Kind::Play:
        return QStringLiteral("play");
    case Kind::Pause:
        return QStringLiteral("pause");
    case Kind::Stop:
        return QStringLiteral("stop");
    case Kind::SetVolume:
        return QStringLiteral("volume %1").arg(volume);
    case Kind::Seek:
        // Gives "seek 500 #2" with an index and "seek 500" without one.
        if (seekIndex)
            return QStringLiteral("seek %1 #%2").arg(position.count()).arg(*seekIndex);
        return QStringLiteral("seek %1").arg(position.count());
    }
    return {};
}

TestPlayer::TestPlayer(QObject *parent) : audio::AudioPlayer(parent) {}

// Pending operations are dropped without an answer: whoever waits for them
// may be gone already.
TestPlayer::~TestPlayer() = default;

void TestPlayer::completeLoad()
{
    // Settles the oldest pending load.
    settle(m_pendingLoads, std::nullopt);
}

void TestPlayer::failLoad(const QString &message, ErrorEvent errorEvent)
{
    settle(m_pendingLoads, message, errorEvent);
}

void TestPlayer::completeSeek()
{
    settle(m_pendingSeeks, std::nullopt);
}

void TestPlayer::failSeek(const QString &message, ErrorEvent errorEvent)
{
    settle(m_pendingSeeks, message, errorEvent);
}

QString TestPlayer::failEntry(int index)
{
    // An index out of range has no URI, which gives "Not Found ()".
    const QString uri = index >= 0 && index < queueLength() ? m_queue->at(index).uri : QString();
    const QString message = QStringLiteral("Not Found (%1)").arg(uri);
    // Index, position and duration signals fire only when the current entry changes. The state
    // always becomes Idle and the playing flag is kept.
    if (m_index != index) {
        m_index = index;
        m_position = Duration::zero();
        m_duration.reset();
        Q_EMIT currentIndexChanged();
        Q_EMIT positionChanged();
        Q_EMIT durationChanged();
    }
    setState(m_playing, ProcessingState::Idle);
    Q_EMIT errorOccurred({index, message});
    // Returned so callers can throw with the same text the signal carried.
    return message;
}

void TestPlayer::settle(QList<std::shared_ptr<Pending>> &pending, std::optional<QString> error, ErrorEvent errorEvent)
{
    // Asserts in debug builds; in release builds, settling with nothing pending does nothing.
    Q_ASSERT_X(!pending.isEmpty(), "TestPlayer", "nothing is pending");
    if (pending.isEmpty())
        return;
    // Taken off the list first: resuming the waiter may call the player again.
    const auto operation = pending.takeFirst();
    // The effect runs only on success, so a failed seek leaves position and index unchanged.
    if (!error && operation->effect)
        operation->effect();
    if (error && errorEvent == ErrorEvent::Sent) {
        // The error names the operation's entry, or else the current index, as for a seek without
        // an index.
        const std::optional<int> entry = operation->entry ? operation->entry : m_index;
        Q_EMIT errorOccurred({entry, *error});
    }
    operation->error = std::move(error);
    operation->settled = true;
    // exchange clears the handle before resuming, so the coroutine is resumed only once. If
    // nothing has suspended yet, settled lets await_ready skip suspension.
    if (const auto waiter = std::exchange(operation->waiter, {}))
        waiter.resume();
}

void TestPlayer::reportIndex(std::optional<int> index)
{
    m_index = index;
    Q_EMIT currentIndexChanged();
}

void TestPlayer::reportState(bool playing, ProcessingState state)
{
    setState(playing, state);
}

void TestPlayer::reportOutputAvailable(bool available)
{
    m_outputAvailable = available;
    Q_EMIT playbackStateChanged();
}

void TestPlayer::reportPosition(Duration position)
{
    m_position = position;
    Q_EMIT positionChanged();
}

void TestPlayer::reportBufferedPosition(Duration position)
{
    m_bufferedPosition = position;
    Q_EMIT bufferedPositionChanged();
}

void TestPlayer::reportDuration(std::optional<Duration> duration)
{
    m_duration = duration;
    Q_EMIT durationChanged();
}

void TestPlayer::reportError(std::optional<int> index, const QString &message)
{
    Q_EMIT errorOccurred({index, message});
}

QList<TestPlayer::Call> TestPlayer::callsOf(Call::Kind kind) const
{
    QList<Call> out;
    for (const auto &call : m_calls) {
        if (call.kind == kind)
            out << call;
    }
    return out;
}

QStringList TestPlayer::callTexts(const QList<Call::Kind> &kinds) const
{
    QStringList out;
    for (const auto &call : m_calls) {
        // An empty kinds list selects every call.
        if (kinds.isEmpty() || kinds.contains(call.kind))
            out << call.text();
    }
    return out;
}

QList<audio::StreamSource> TestPlayer::queue() const
{
    QList<audio::StreamSource> sources;
    for (int i = 0; i < queueLength(); ++i)
        sources << m_queue->at(i);
    return sources;
}

QStringList TestPlayer::queueTags() const
{
    QStringList tags;
    for (int i = 0; i < queueLength(); ++i)
        tags << m_queue->at(i).tag;
    return tags;
}

void TestPlayer::setState(bool playing, ProcessingState state)
{
    m_playing = playing;
    m_state = state;
    Q_EMIT playbackStateChanged();
}

void TestPlayer::applySeek(Duration position, std::optional<int> index)
{
    // Index and duration signals fire only for a different entry; position always changes.
    if (index && *index != m_index) {
        m_index = index;
        m_duration.reset();
        Q_EMIT currentIndexChanged();
        Q_EMIT durationChanged();
    }
    m_position = position;
    Q_EMIT positionChanged();
}

QCoro::Task<> TestPlayer::setStreamQueue(std::shared_ptr<const audio::StreamQueue> queue, int initialIndex,
                                         Duration initialPosition)
{
    Call call(Call::Kind::SetQueue);
    call.entries = queue;
    call.initialIndex = initialIndex;
    call.position = initialPosition;
    m_calls << call;

    m_queue = std::move(queue);
    m_index = initialIndex;
    m_position = initialPosition;
    m_duration.reset();
    Q_EMIT currentIndexChanged();
    Q_EMIT positionChanged();
    Q_EMIT durationChanged();
    // The playing flag stays as it is, as with a real player.
    setState(m_playing, ProcessingState::Loading);

    // In manual mode the queue and index are already set while the state is Loading. completeLoad
    // lets the task go on to Ready, and failLoad throws from the await, so the state stays
    // Loading. In automatic mode a failing entry goes through failEntry, which leaves the state
    // Idle.
    if (m_loadAnswer == Answer::Manually) {
        auto pending = std::make_shared<Pending>();
        pending->entry = initialIndex;
        m_pendingLoads << pending;
        // A named awaiter: GCC 12 destroys a braced temporary awaiter twice.
        PendingAwaiter awaiter{pending};
        co_await awaiter;
    } else if (m_failingEntries.contains(initialIndex)) {
        throw audio::AudioPlayerError(failEntry(initialIndex).toStdString());
    }
    setState(m_playing, ProcessingState::Ready);
}

QCoro::Task<> TestPlayer::setLoopMode(audio::LoopMode mode)
{
    Call call(Call::Kind::SetLoopMode);
    call.loopMode = mode;
    m_calls << call;
    m_loopMode = mode;
    co_return;
}

void TestPlayer::play()
{
    m_calls << Call(Call::Kind::Play);
    // Takes effect at once and keeps the processing state.
    setState(true, m_state);
}

QCoro::Task<> TestPlayer::pause()
{
    m_calls << Call(Call::Kind::Pause);
    setState(false, m_state);
    co_return;
}

QCoro::Task<> TestPlayer::stop()
{
    m_calls << Call(Call::Kind::Stop);
    // Unlike pause, stop also makes the state Idle.
    setState(false, ProcessingState::Idle);
    co_return;
}

QCoro::Task<> TestPlayer::setVolume(double volume)
{
    Call call(Call::Kind::SetVolume);
    call.volume = volume;
    m_calls << call;
    m_volume = volume;
    co_return;
}

QCoro::Task<> TestPlayer::seek(Duration position, std::optional<int> index)
{
    Call call(Call::Kind::Seek);
    call.position = position;
    call.seekIndex = index;
    m_calls << call;

    if (m_seekAnswer == Answer::Manually) {
        auto pending = std::make_shared<Pending>();
        // In manual mode the seek moves only when completeSeek runs this effect. co_return skips
        // the range checks and the Ready step below.
        pending->effect = [this, position, index] { applySeek(position, index); };
        pending->entry = index;
        m_pendingSeeks << pending;
        // A named awaiter: GCC 12 destroys a braced temporary awaiter twice.
        PendingAwaiter awaiter{pending};
        co_await awaiter;
        co_return;
    }
    // The range check comes before the failing-entry check, so an index out of range never reaches
    // failEntry.
    if (index && (*index < 0 || *index >= queueLength()))
        throw audio::AudioPlayerError(QStringLiteral("No queue entry %1.").arg(*index).toStdString());
    if (index && m_failingEntries.contains(*index))
        throw audio::AudioPlayerError(failEntry(*index).toStdString());
    applySeek(position, index);
    // A seek to an entry moves a Loading or Idle player to Ready; a seek within the current entry
    // leaves the state alone.
    if (index && m_state != ProcessingState::Ready)
        setState(m_playing, ProcessingState::Ready); // the new entry is open
}

} // namespace mossgate::test
