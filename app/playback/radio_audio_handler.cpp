#include "playback/radio_audio_handler.h"

#include <algorithm>
#include <utility>

#include <QTimer>

#include "core/async.h"
#include "mossgate/growing_pause.h"
#include "mossgate/shared_completion.h"

namespace mossgate {

namespace {

// Marks a player wait that ran past its bound.
class PlayerWaitTimedOut : public std::exception
{
public:
    const char *what() const noexcept override { return "the player did not answer in time"; }
};

// Hands the outcome of `operation` to `outcome`, whoever still waits for it.
// Runs on alone; an outcome that arrives after a time-out is dropped.
QCoro::Task<> settleWhenDone(QCoro::Task<> operation, std::shared_ptr<SharedCompletion> outcome)
{
    std::exception_ptr error;
    try {
        co_await operation;
    } catch (...) {
        error = std::current_exception();
    }
    outcome->finish(error);
}

// The figures by which the player levels the track, when it has them.
std::optional<audio::Loudness> loudnessOf(const RadioTrack &track)
{
    if (!track.loudnessLufs)
        return std::nullopt;
    return audio::Loudness{*track.loudnessLufs, track.truePeakDbtp};
}

// The player's queue over the active queue's tracks (shared, not copied):
// an entry's stream source, the track's stream address tagged with its id,
// is made when the player opens the entry.
class TrackStreamQueue final : public audio::StreamQueue
{
public:
    explicit TrackStreamQueue(QList<RadioTrack> tracks) : m_tracks(std::move(tracks)) {}
    int size() const override { return int(m_tracks.size()); }
    audio::StreamSource at(int index) const override
    {
        const RadioTrack &track = m_tracks.at(index);
        return {track.streamUri(), track.id, loudnessOf(track)};
    }

private:
    QList<RadioTrack> m_tracks;
};

} // namespace

InvalidArgumentError::InvalidArgumentError(QString argumentName, qint64 invalidValue, const QString &message)
    : std::invalid_argument(message.toStdString())
    , m_argumentName(std::move(argumentName))
    , m_invalidValue(invalidValue)
{
}

int circularQueueIndex(int currentIndex, int queueLength, int delta)
{
    if (queueLength <= 0)
        throw InvalidArgumentError(QStringLiteral("queueLength"), queueLength, QStringLiteral("Must be positive."));
    // In 64 bits, so that an extreme index cannot overflow the sum.
    const qint64 sum = qint64(currentIndex) + delta;
    const qint64 wrapped = ((sum % queueLength) + queueLength) % queueLength;
    return int(wrapped);
}

MossgateAudioHandler::MossgateAudioHandler(std::unique_ptr<audio::AudioPlayer> player,
                                           std::shared_ptr<AudioFocusService> audioFocus, PlaybackTimings timings,
                                           DebugSink debugSink, QObject *parent)
    : QObject(parent)
    , m_player(std::move(player))
    , m_audioFocus(std::move(audioFocus))
    , m_timings(timings)
    , m_debugSink(std::move(debugSink))
{
    Q_ASSERT(m_player);
    Q_ASSERT(m_audioFocus);
    listenToPlayer();
    startDetached(configureAudioSession(), QStringLiteral("Audio focus configuration failed"));
}

MossgateAudioHandler::~MossgateAudioHandler()
{
    for (const auto &connection : std::as_const(m_subscriptions))
        disconnect(connection);
}

QCoro::Task<> MossgateAudioHandler::loadCatalog(QList<RadioTrack> tracks, bool autoplay, OrderedStringSet savedTrackIds)
{
    m_catalogTracks = std::move(tracks);
    m_savedTrackIds = std::move(savedTrackIds);
    if (autoplay)
        m_playbackWanted = true;
    co_await replaceActiveQueue(autoplay);
}

QCoro::Task<> MossgateAudioHandler::updateFavorites(OrderedStringSet savedTrackIds)
{
    m_savedTrackIds = std::move(savedTrackIds);
    // The player keeps its play or pause state across the replacement; asking
    // a playing player to play again only confirms it.
    const bool playing = m_player->playing();
    co_await replaceActiveQueue(playing);
}

QCoro::Task<> MossgateAudioHandler::replaceActiveQueue(bool autoplay)
{
    const auto previous = std::exchange(m_queueReplacement, std::make_shared<SharedCompletion>());
    const auto turn = m_queueReplacement;
    std::exception_ptr failure;
    try {
        if (previous) {
            // Its outcome belongs to its own caller; only its end matters here.
            auto awaiter = SharedCompletion::wait(previous);
            co_await awaiter;
        }
        co_await rebuildActiveQueue(autoplay);
    } catch (...) {
        failure = std::current_exception();
    }
    if (m_queueReplacement == turn)
        m_queueReplacement.reset();
    turn->finish();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MossgateAudioHandler::rebuildActiveQueue(bool autoplay)
{
    if (m_seekTask) {
        // Once: switches and seeks requested from here on run against
        // whatever the player holds when their turn comes.
        const auto running = m_seekTask;
        auto awaiter = SharedCompletion::wait(running);
        co_await awaiter;
    }

    // The last published state, not a fresh reading: that is what the
    // listener saw when the new queue was asked for.
    const RadioPlaybackSnapshot last = m_snapshot.value();
    const std::optional<QString> currentId = last.currentTrack ? std::optional<QString>(last.currentTrack->id)
                                                               : std::nullopt;

    QList<RadioTrack> queue;
    if (!m_savedTrackIds.isEmpty()) {
        for (const RadioTrack &track : std::as_const(m_catalogTracks)) {
            if (m_savedTrackIds.contains(track.id))
                queue.append(track);
        }
    }
    // Saved ids that have all left the catalog play the full catalog.
    if (queue.isEmpty())
        queue = m_catalogTracks;
    m_activeQueue = std::move(queue);

    int currentIndex = -1;
    if (currentId) {
        const auto found = std::find_if(m_activeQueue.cbegin(), m_activeQueue.cend(),
                                        [&](const RadioTrack &track) { return track.id == *currentId; });
        if (found != m_activeQueue.cend())
            currentIndex = int(found - m_activeQueue.cbegin());
    }

    m_sessionQueue.set(SessionQueue(m_activeQueue));

    if (m_activeQueue.isEmpty()) {
        // The player's old entries stay; it only goes silent.
        co_await m_player->stop();
        syncSnapshot();
        co_return;
    }

    const bool keepsTrack = currentIndex >= 0;
    const int initialIndex = keepsTrack ? currentIndex : 0;
    const audio::Duration initialPosition = keepsTrack ? last.position : audio::Duration::zero();
    m_handOverIndex = initialIndex;
    m_handOverEntryFailed = false;
    try {
        co_await m_player->setStreamQueue(std::make_shared<const TrackStreamQueue>(m_activeQueue), initialIndex,
                                          initialPosition);
    } catch (const audio::AudioPlayerError &) {
        m_handOverIndex.reset();
        // The player reported the initial entry as failed (missing, broken,
        // or given up on): it holds the queue all the same, and that entry
        // is a failed track like any other. Its error event starts a
        // recovery when sound is wanted, and playing it later fails again
        // and moves on; the rest of the catalog stays playable. Any other
        // failure of the hand-over reaches the caller.
        if (!m_handOverEntryFailed)
            throw;
    } catch (...) {
        m_handOverIndex.reset();
        throw;
    }
    m_handOverIndex.reset();
    co_await m_player->setLoopMode(audio::LoopMode::All);
    syncSnapshot();
    if (autoplay)
        m_player->play();
}

void MossgateAudioHandler::syncSnapshot()
{
    const std::optional<int> index = m_player->currentIndex();
    RadioPlaybackSnapshot next;
    if (index && *index >= 0 && *index < m_activeQueue.size()) {
        const RadioTrack &track = m_activeQueue.at(*index);
        m_sessionItem.set(toSessionItem(track));
        next.currentTrack = track;
    }
    next.queue = m_activeQueue;
    next.currentIndex = index;
    next.position = m_player->position();
    next.duration = m_player->duration();
    next.playing = m_player->playing();
    next.recovering = m_recovering;
    const audio::ProcessingState processing = m_player->processingState();
    next.buffering = m_recovering || processing == audio::ProcessingState::Loading
        || processing == audio::ProcessingState::Buffering;
    next.outputAvailable = m_player->soundOutputAvailable();
    next.volume = m_volume;
    m_snapshot.set(std::move(next));
    Q_EMIT snapshotChanged();
}

void MossgateAudioHandler::setRecovering(bool recovering)
{
    m_recovering = recovering;
    broadcastPlaybackState();
    syncSnapshot();
}

void MossgateAudioHandler::broadcastPlaybackState()
{
    const bool playing = m_player->playing();
    SessionPlaybackState state;
    state.controls = sessionControls(playing);
    state.systemActions = {SessionAction::Seek, SessionAction::SeekForward, SessionAction::SeekBackward};
    state.compactActionIndices = {0, 1, 2};
    // While the engine is moving past failed entries nothing may play for a
    // while (up to a whole-queue pause); that is buffering to the listener,
    // not "ready" or "idle" with the playing flag on.
    state.processingState = m_recovering ? SessionProcessingState::Buffering
                                         : toSessionProcessingState(m_player->processingState());
    state.playing = playing;
    state.updatePosition = m_player->position();
    state.bufferedPosition = m_player->bufferedPosition();
    state.speed = m_player->speed();
    state.queueIndex = m_player->currentIndex();
    // The player always repeats the whole queue.
    state.repeatMode = SessionRepeatMode::All;
    state.updateTime = QDateTime::currentDateTimeUtc();
    m_sessionPlaybackState.set(std::move(state));
}

// ---------------------------------------------------------------- transport

QCoro::Task<> MossgateAudioHandler::play()
{
    m_playbackWanted = true;
    m_player->play();
    co_return;
}

QCoro::Task<> MossgateAudioHandler::pause()
{
    m_playbackWanted = false;
    m_resumeAfterInterruption = false;
    return m_player->pause();
}

QCoro::Task<> MossgateAudioHandler::skipToNext()
{
    return skipBy(1);
}

QCoro::Task<> MossgateAudioHandler::skipToPrevious()
{
    return skipBy(-1);
}

QCoro::Task<> MossgateAudioHandler::skipBy(int delta)
{
    if (m_activeQueue.isEmpty())
        co_return;
    // From the reported index, not from a pending switch: two quick presses
    // before the player reports its new track move one track.
    const int current = m_player->currentIndex().value_or(0);
    const int target = circularQueueIndex(current, int(m_activeQueue.size()), delta);
    co_await requestTrackSwitch(target, m_playbackWanted);
}

QCoro::Task<> MossgateAudioHandler::seek(audio::Duration position)
{
    return requestPositionSeek(position);
}

QCoro::Task<> MossgateAudioHandler::playTrack(QString trackId)
{
    const auto found = std::find_if(m_activeQueue.cbegin(), m_activeQueue.cend(),
                                    [&](const RadioTrack &track) { return track.id == trackId; });
    if (found == m_activeQueue.cend())
        co_return;
    m_playbackWanted = true;
    co_await requestTrackSwitch(int(found - m_activeQueue.cbegin()), true);
}

QCoro::Task<> MossgateAudioHandler::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    co_await m_player->setVolume(m_volume);
    syncSnapshot();
}

// ------------------------------------------------------------ pending seeks

QCoro::Task<> MossgateAudioHandler::requestTrackSwitch(int index, bool play)
{
    if (index < 0 || index >= m_activeQueue.size())
        co_return;
    m_pendingTrackIndex = index;
    // A switch drops an in-track seek that has not started: it was meant for
    // the track being left.
    m_pendingPosition.reset();
    m_pendingPlay = m_pendingPlay || play;
    co_await drainPendingSeeks();
}

QCoro::Task<> MossgateAudioHandler::requestPositionSeek(audio::Duration position)
{
    m_pendingPosition = position;
    co_await drainPendingSeeks();
}

QCoro::Task<> MossgateAudioHandler::drainPendingSeeks()
{
    // A request made while a run is going joins it: the run ends only when
    // nothing is pending, so it carries out this request too.
    const auto run = m_seekTask ? m_seekTask : startSeekRun();
    auto awaiter = SharedCompletion::wait(run);
    co_await awaiter;
}

std::shared_ptr<SharedCompletion> MossgateAudioHandler::startSeekRun()
{
    auto run = std::make_shared<SharedCompletion>();
    m_seekTask = run;
    // Runs on alone; its outcome reaches whoever waits for `run`. It may
    // finish before this returns, when the player answers at once.
    (void)runPendingSeeks(run);
    return run;
}

QCoro::Task<> MossgateAudioHandler::runPendingSeeks(std::shared_ptr<SharedCompletion> run)
{
    std::exception_ptr failure;
    try {
        while (m_pendingTrackIndex || m_pendingPosition) {
            if (m_pendingTrackIndex) {
                const int index = *m_pendingTrackIndex;
                const bool start = m_pendingPlay;
                m_pendingTrackIndex.reset();
                m_pendingPosition.reset();
                m_pendingPlay = false;
                const PlayerWaitOutcome outcome = co_await waitForPlayer(m_player->seek(audio::Duration::zero(), index));
                switch (outcome.kind) {
                case PlayerWaitOutcome::Kind::Done:
                    // The listener may have paused while the switch ran.
                    if (start && m_playbackWanted)
                        m_player->play();
                    break;
                case PlayerWaitOutcome::Kind::TimedOut:
                    m_debugSink(QStringLiteral("Timed out while switching the desktop audio track."));
                    break;
                case PlayerWaitOutcome::Kind::Failed:
                    ++m_failedSwitches;
                    m_debugSink(QStringLiteral("Unable to switch the audio track: ") + outcome.errorText);
                    break;
                }
            } else {
                const audio::Duration position = *m_pendingPosition;
                m_pendingPosition.reset();
                const PlayerWaitOutcome outcome = co_await waitForPlayer(m_player->seek(position));
                switch (outcome.kind) {
                case PlayerWaitOutcome::Kind::Done:
                    break;
                case PlayerWaitOutcome::Kind::TimedOut:
                    m_debugSink(QStringLiteral("Timed out while seeking in the audio track."));
                    break;
                case PlayerWaitOutcome::Kind::Failed:
                    m_debugSink(QStringLiteral("Unable to seek in the audio track: ") + outcome.errorText);
                    break;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    m_seekTask.reset();
    // After an unexpected failure, requests that are still pending get a run
    // of their own; everyone who waited for this one learns the error.
    if (failure && (m_pendingTrackIndex || m_pendingPosition))
        startSeekRun();
    run->finish(failure);
}

QCoro::Task<MossgateAudioHandler::PlayerWaitOutcome> MossgateAudioHandler::waitForPlayer(QCoro::Task<> operation)
{
    auto outcome = std::make_shared<SharedCompletion>();
    (void)settleWhenDone(std::move(operation), outcome);

    // The timer belongs to the engine, so that it cannot fire into an engine
    // that is gone. A time-out does not cancel the player's operation.
    QTimer *bound = nullptr;
    if (!outcome->isFinished()) {
        bound = new QTimer(this);
        bound->setSingleShot(true);
        bound->setTimerType(Qt::PreciseTimer);
        connect(bound, &QTimer::timeout, this,
                [outcome] { outcome->finish(std::make_exception_ptr(PlayerWaitTimedOut())); });
        bound->start(m_timings.switchTimeout);
    }

    PlayerWaitOutcome result{PlayerWaitOutcome::Kind::Done, {}};
    try {
        auto awaiter = SharedCompletion::wait(outcome);
        co_await awaiter;
    } catch (const PlayerWaitTimedOut &) {
        result.kind = PlayerWaitOutcome::Kind::TimedOut;
    } catch (...) {
        result.kind = PlayerWaitOutcome::Kind::Failed;
        result.errorText = errorText(std::current_exception());
    }
    if (bound) {
        bound->stop();
        bound->deleteLater();
    }
    co_return result;
}

QCoro::Task<> MossgateAudioHandler::pauseFor(std::chrono::milliseconds duration)
{
    // An engine-owned timer, for the same reason as in waitForPlayer.
    auto elapsed = std::make_shared<SharedCompletion>();
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // The wait is a lower bound; a coarse timer may fire early.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [elapsed] { elapsed->finish(); });
    timer->start(duration);
    auto awaiter = SharedCompletion::wait(elapsed);
    co_await awaiter;
    timer->deleteLater();
}

// ------------------------------------------------------------ player events

void MossgateAudioHandler::listenToPlayer()
{
    audio::AudioPlayer *player = m_player.get();
    // The index, state and duration channels hand over their present value on
    // subscription, so that the first snapshot and session state go out now.
    m_subscriptions.append(connect(player, &audio::AudioPlayer::currentIndexChanged, this, [this] { syncSnapshot(); }));
    syncSnapshot();
    m_subscriptions.append(
        connect(player, &audio::AudioPlayer::playbackStateChanged, this, [this] { onPlaybackStateChanged(); }));
    onPlaybackStateChanged();
    m_subscriptions.append(connect(player, &audio::AudioPlayer::positionChanged, this, [this] { syncSnapshot(); }));
    m_subscriptions.append(connect(player, &audio::AudioPlayer::durationChanged, this, [this] { syncSnapshot(); }));
    syncSnapshot();
    m_subscriptions.append(
        connect(player, &audio::AudioPlayer::errorOccurred, this, [this](const audio::PlayerErrorEvent &event) {
            if (m_handOverIndex && event.index == m_handOverIndex)
                m_handOverEntryFailed = true;
            startDetached(recoverFromTrackError(event.index), QStringLiteral("Recovering from a failed track failed"));
        }));
}

void MossgateAudioHandler::onPlaybackStateChanged()
{
    // An entry that is open and playing ends a run of failures.
    if (m_player->playing() && m_player->processingState() == audio::ProcessingState::Ready)
        m_failuresInARow = 0;
    broadcastPlaybackState();
    syncSnapshot();
    if (m_player->processingState() == audio::ProcessingState::Completed && m_playbackWanted)
        startDetached(restartAtBeginning(), QStringLiteral("Restarting the queue failed"));
}

QCoro::Task<> MossgateAudioHandler::recoverFromTrackError(std::optional<int> failedIndex)
{
    if (m_recovering && m_watchingRecoverySwitch) {
        // The recovery's own switch failed (the player reports the entry
        // while the switch is under way): the recovery moves on from it.
        m_recoverySwitchError = failedIndex.value_or(-1);
        co_return;
    }
    // One recovery at a time; other errors during it are not queued.
    if (m_recovering || !m_playbackWanted || m_activeQueue.isEmpty())
        co_return;
    setRecovering(true);
    std::exception_ptr failure;
    try {
        ++m_failuresInARow;
        co_await pauseFor(nextRecoveryPause());
        if (m_playbackWanted && !m_activeQueue.isEmpty()) {
            const int from = failedIndex ? *failedIndex : m_player->currentIndex().value_or(0);
            co_await switchUntilAnEntryLoads(circularQueueIndex(from, int(m_activeQueue.size())));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    setRecovering(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MossgateAudioHandler::restartAtBeginning()
{
    if (m_recovering || !m_playbackWanted || m_activeQueue.isEmpty())
        co_return;
    setRecovering(true);
    std::exception_ptr failure;
    try {
        co_await switchUntilAnEntryLoads(0);
    } catch (...) {
        failure = std::current_exception();
    }
    setRecovering(false);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> MossgateAudioHandler::switchUntilAnEntryLoads(int target)
{
    // A switch that fails at once (the entry is missing, or the server is
    // away and the player gives up on it) reports its error while the
    // switch is still running; no later event would start a new recovery,
    // so the recovery itself goes on to the entry after it. It ends when a
    // switch is carried out (or still under way after its time-out: the
    // player reports the entry if it gives up), or when the listener no
    // longer wants sound.
    for (;;) {
        const std::optional<int> failed = co_await recoverySwitch(target);
        if (!failed)
            co_return;
        ++m_failuresInARow;
        co_await pauseFor(nextRecoveryPause());
        if (!m_playbackWanted || m_activeQueue.isEmpty())
            co_return;
        target = circularQueueIndex(*failed, int(m_activeQueue.size()));
    }
}

QCoro::Task<std::optional<int>> MossgateAudioHandler::recoverySwitch(int target)
{
    const quint64 failedBefore = m_failedSwitches;
    m_recoverySwitchError.reset();
    m_watchingRecoverySwitch = true;
    std::exception_ptr failure;
    try {
        co_await requestTrackSwitch(target, true);
    } catch (...) {
        failure = std::current_exception();
    }
    m_watchingRecoverySwitch = false;
    if (failure)
        std::rethrow_exception(failure);
    if (m_recoverySwitchError)
        co_return *m_recoverySwitchError >= 0 ? *m_recoverySwitchError : target;
    if (m_failedSwitches != failedBefore)
        co_return target;
    // Carried out (or still under way after the time-out, when a later error
    // event tells). An entry that opened ends a run of failures: the server
    // answers again.
    if (m_player->currentIndex() == target && m_player->processingState() == audio::ProcessingState::Ready)
        m_failuresInARow = 0;
    co_return std::nullopt;
}

std::chrono::milliseconds MossgateAudioHandler::nextRecoveryPause()
{
    const int queueLength = std::max<int>(1, int(m_activeQueue.size()));
    if (m_failuresInARow < queueLength)
        return m_timings.failedTrackSkipDelay;
    // Every entry has failed since one last played: pause longer before
    // each further round, doubling up to the cap.
    const int rounds = m_failuresInARow / queueLength;
    const auto pause = GrowingPause{m_timings.queueRetryPause, m_timings.queueRetryPauseCap}.at(rounds - 1);
    return std::min(std::max(pause, m_timings.failedTrackSkipDelay), m_timings.queueRetryPauseCap);
}

// --------------------------------------------------------------- audio focus

QCoro::Task<> MossgateAudioHandler::configureAudioSession()
{
    co_await m_audioFocus->configure(musicPlaybackFocusConfig());
    m_subscriptions.append(connect(m_audioFocus.get(), &AudioFocusService::interruption, this,
                                   [this](const AudioInterruptionEvent &event) { handleAudioInterruption(event); }));
    // Unplugged headphones: the listener's wish for sound ends too, so that
    // neither a recovery nor a pending switch starts sound again.
    m_subscriptions.append(connect(m_audioFocus.get(), &AudioFocusService::becomingNoisy, this, [this] {
        startDetached(pause(), QStringLiteral("Pausing for unplugged headphones failed"));
    }));
}

void MossgateAudioHandler::handleAudioInterruption(const AudioInterruptionEvent &event)
{
    if (event.kind == AudioInterruptionKind::Duck)
        return;
    // Only the first interruption of the process pauses. The player is paused
    // directly: the listener still wants sound.
    if (m_interruptionCount == 0) {
        m_resumeAfterInterruption = m_playbackWanted && m_player->playing();
        if (m_resumeAfterInterruption)
            startDetached(m_player->pause(), QStringLiteral("Pausing for an audio interruption failed"));
    }
    ++m_interruptionCount;
}

} // namespace mossgate
