#include "ffmpeg_audio_player.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QLoggingCategory>
#include <QMetaObject>

#include "platform_output.h"

namespace mossgate::audio_backend {

Q_LOGGING_CATEGORY(lcPlayer, "mossgate.audio.player", QtInfoMsg)

using audio::AudioPlayerError;
using audio::Duration;
using audio::LoopMode;
using audio::ProcessingState;

namespace {

HttpSettings httpSettings(const PlayerOptions &options)
{
    return HttpSettings{
        .userAgent = QByteArray(streamUserAgent),
        .caFile = options.caFile,
        .inactivityTimeout = std::max(options.networkTimeout, std::chrono::seconds(1)),
        .reconnectPause = options.reconnectPause,
        .reconnectWindow = std::max(options.reconnectWindow, std::chrono::milliseconds::zero()),
    };
}

std::unique_ptr<AudioOutput> makeOutput(const PlayerOptions &options)
{
    if (options.output)
        return options.output();
    return createPlatformOutput("Mossgate Radio");
}

} // namespace

FfmpegAudioPlayer::FfmpegAudioPlayer(PlayerOptions options)
    : m_options(std::move(options))
    , m_network(httpSettings(m_options))
    , m_marked([this] { followListener(); })
    , m_callers([this](std::function<void()> outcome) {
        QMetaObject::invokeMethod(this, std::move(outcome), Qt::QueuedConnection);
    })
    , m_output(makeOutput(m_options))
    , m_format(m_output->format())
{
    // On the output's thread: a new stretch began; look again when the
    // listener may have reached it.
    m_timeline = std::make_unique<Timeline>(m_format, [this] { m_marked.ring(); });
    m_output->start(m_timeline.get(), false);

    m_positionTimer.setInterval(m_options.positionInterval);
    connect(&m_positionTimer, &QTimer::timeout, this, [this] {
        checkOutputAvailable();
        followListener();
        Q_EMIT positionChanged();
        reportOutputHealth();
    });
    m_followTimer.setSingleShot(true);
    connect(&m_followTimer, &QTimer::timeout, this, [this] { followListener(); });
    m_stallTimer.setInterval(std::chrono::milliseconds(500));
    connect(&m_stallTimer, &QTimer::timeout, this, [this] { checkStall(); });
}

FfmpegAudioPlayer::~FfmpegAudioPlayer()
{
    reportOutputHealth();
    // The output first: no render call runs into the timeline after this.
    m_output.reset();
    m_timeline.reset();
    m_next.reset();
    m_current.reset();
    // Callers still waiting are not resumed: they would run into a destroyed
    // player.
}

// --- Operations --------------------------------------------------------------

QCoro::Task<> FfmpegAudioPlayer::setStreamQueue(std::shared_ptr<const audio::StreamQueue> queue, int initialIndex,
                                                Duration initialPosition)
{
    if (!queue || queue->size() == 0) {
        closeEntries();
        m_queue.reset();
        m_index.reset();
        m_completed = false;
        m_position = Duration::zero();
        m_buffered = Duration::zero();
        releaseCallersOfClosedEntries();
        Q_EMIT currentIndexChanged();
        Q_EMIT positionChanged();
        setDuration(std::nullopt);
        publishState();
        co_return;
    }
    if (initialIndex < 0 || initialIndex >= queue->size())
        throw AudioPlayerError("initial index " + std::to_string(initialIndex) + " is outside a queue of "
                               + std::to_string(queue->size()) + " entries");
    if (!keepCurrentFor(queue, initialIndex)) {
        m_queue = std::move(queue);
        load(initialIndex, std::max(initialPosition, Duration::zero()), true);
    }
    // Named, not a temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilCurrentSettled();
    co_await settled;
}

QCoro::Task<> FfmpegAudioPlayer::setLoopMode(LoopMode mode)
{
    m_loopMode = mode;
    // The entry prepared to follow may not be the one to follow any more.
    if (m_next && (!m_index || indexAfter(*m_index) != m_next->index))
        dropNext();
    if (m_current && m_current->decodedToEnd)
        prepareNext();
    followListener();
    co_return;
}

void FfmpegAudioPlayer::play()
{
    m_wantPlaying = true;
    // After a stop, a failure or an interruption given up while paused
    // nothing is open: open the current entry again where it was.
    if (!m_current && m_index && *m_index < queueLength())
        load(*m_index, m_position, false);
    m_output->setRunning(true);
    checkOutputAvailable();
    updateTimers();
    publishState();
}

QCoro::Task<> FfmpegAudioPlayer::pause()
{
    m_wantPlaying = false;
    m_output->setRunning(false);
    followListener();
    reportOutputHealth();
    if (m_current && m_current->reconnecting) {
        // Nobody listens any more: stop asking a server that is away. The
        // entry stays current where it was; play opens it again.
        closeEntries();
    } else if (m_next && m_next->reconnecting) {
        dropNext();
    }
    updateTimers();
    publishState();
    co_return;
}

QCoro::Task<> FfmpegAudioPlayer::stop()
{
    m_wantPlaying = false;
    m_output->setRunning(false);
    followListener();
    closeEntries();
    m_completed = false;
    updateTimers();
    publishState();
    co_return;
}

QCoro::Task<> FfmpegAudioPlayer::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    m_output->setVolume(float(m_volume));
    co_return;
}

QCoro::Task<> FfmpegAudioPlayer::seek(Duration position, std::optional<int> index)
{
    position = std::max(position, Duration::zero());
    if (index && (*index < 0 || *index >= queueLength()))
        throw AudioPlayerError("no queue entry " + std::to_string(*index) + " in a queue of "
                               + std::to_string(queueLength()) + " entries");
    if (!index && !m_index)
        throw AudioPlayerError("nothing to seek in: the queue is empty");

    const int target = index.value_or(*m_index);
    if (target != m_index || !m_current || m_current->failure) {
        load(target, position, false);
    } else if (m_current->opened && !m_current->decoder->seekable()) {
        // A live stream cannot go elsewhere: it plays on as it was, what is
        // buffered kept; the caller is answered (nothing failed).
        qCInfo(lcPlayer, "Entry %d cannot seek (its length is unknown): it plays on", m_current->index);
        Q_EMIT positionChanged();
    } else {
        // The same entry: its decoder goes there; whatever was prepared to
        // follow is opened again when it has been decoded to its end.
        dropNext();
        restartCurrentAt(position);
        m_completed = false;
        m_underrun = false;
        // Shown at once, also while paused: the deck and the desktop's
        // controls read it, and a play or a new queue goes on from it.
        setPosition(position);
        Q_EMIT positionChanged();
        refreshBufferedPosition();
        updateTimers();
        publishState();
    }
    // Named, not a temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilCurrentSettled();
    co_await settled;
}

// --- Readings ----------------------------------------------------------------

ProcessingState FfmpegAudioPlayer::processingState() const
{
    if (m_completed)
        return ProcessingState::Completed;
    if (!m_current)
        return ProcessingState::Idle;
    // A stream that reconnects while the listener still hears what was
    // downloaded before is no news to them; waiting for it is.
    if (m_current->reconnecting && (!m_current->opened || !m_current->settled || m_underrun))
        return ProcessingState::Buffering;
    if (!m_current->opened)
        return ProcessingState::Loading;
    if (m_underrun)
        return ProcessingState::Buffering;
    return ProcessingState::Ready;
}

// --- Entries -----------------------------------------------------------------

std::unique_ptr<OpenEntry> FfmpegAudioPlayer::openEntryAt(int index, Duration position)
{
    const EntryOpening opening{
        .serial = m_nextSerial++,
        .index = index,
        .source = m_queue->at(index),
        .position = position,
        .format = m_format,
        .aheadFrames = std::int64_t(m_options.decodeAhead.count()) * m_format.sampleRate / 1000,
    };
    return openEntry(opening, m_options, m_network, this, this);
}

OpenEntry *FfmpegAudioPlayer::entry(std::uint64_t serial)
{
    if (m_current && m_current->serial == serial)
        return m_current.get();
    if (m_next && m_next->serial == serial)
        return m_next.get();
    return nullptr;
}

void FfmpegAudioPlayer::load(int index, Duration position, bool queueReplaced)
{
    const bool indexChanged = m_index != index;
    auto opened = openEntryAt(index, position);
    m_output->withRenderingStopped([&] { m_timeline->restart(opened->onTimeline); }, true);
    // Closed after the timeline has let go of them, on this thread.
    m_next.reset();
    m_current = std::move(opened);
    m_index = index;
    m_completed = false;
    m_underrun = false;
    m_position = position;
    m_buffered = Duration::zero();
    m_sinceProgress.start();
    m_progressSeen = 0;
    updateTimers();

    releaseCallersOfClosedEntries();
    if (indexChanged || queueReplaced)
        Q_EMIT currentIndexChanged();
    Q_EMIT positionChanged();
    Q_EMIT bufferedPositionChanged();
    setDuration(std::nullopt);
    publishState();
}

bool FfmpegAudioPlayer::keepCurrentFor(const std::shared_ptr<const audio::StreamQueue> &queue, int index)
{
    // Only an entry that plays on: not one that failed, nor one left at the
    // end of the queue.
    if (!m_current || m_current->failure || m_completed || queue->at(index).uri != m_current->uri)
        return false;
    m_queue = queue;
    m_index = index;
    m_current->index = index;
    // The entry prepared to follow stays when the same stream follows in the
    // new queue too (it may already be joined and sounding).
    if (m_next) {
        const auto after = indexAfter(index);
        if (after && m_queue->at(*after).uri == m_next->uri)
            m_next->index = *after;
        else
            dropNext();
    }
    if (m_current && m_current->decodedToEnd)
        prepareNext();
    qCDebug(lcPlayer, "A new queue of %d entries keeps entry %d playing", m_queue->size(), index);
    // Told even when the index stays: the queue behind it is another.
    Q_EMIT currentIndexChanged();
    return true;
}

void FfmpegAudioPlayer::closeEntries()
{
    if (!m_current && !m_next)
        return;
    m_output->withRenderingStopped([&] { m_timeline->clear(); }, true);
    m_next.reset();
    m_current.reset();
    m_underrun = false;
    releaseCallersOfClosedEntries();
    updateTimers();
}

void FfmpegAudioPlayer::prepareNext()
{
    if (m_next || !m_current || !m_index)
        return;
    const auto index = indexAfter(*m_index);
    if (!index)
        return;
    m_next = openEntryAt(*index, Duration::zero());
    m_next->preparedAhead = true;
    m_timeline->offerNext(&m_next->onTimeline);
}

void FfmpegAudioPlayer::dropNext()
{
    if (!m_next)
        return;
    if (!m_timeline->offerNext(nullptr)) {
        // Already joined: the current entry plays again from where the
        // listener is (frames handed over from the next one are dropped).
        followListener();
        if (!m_current)
            return;
        restartCurrentAt(m_position);
    }
    m_next.reset();
}

void FfmpegAudioPlayer::restartCurrentAt(Duration position)
{
    // The current entry's decoder goes there, and the output plays it from
    // there next, dropping what it held; settled again when the decoder
    // answers the seek.
    OpenEntry &current = *m_current;
    const auto target = std::chrono::duration_cast<std::chrono::microseconds>(position);
    m_output->withRenderingStopped(
        [&] {
            current.awaitedGeneration = current.decoder->seek(target);
            m_timeline->restart(current.onTimeline);
        },
        true);
    current.settled = false;
    current.decodedToEnd = false;
}

// --- Following the listener ----------------------------------------------------

void FfmpegAudioPlayer::followListener()
{
    if (!m_current)
        return;
    const auto heard = m_timeline->heard(m_output->queuedFrames());
    if (!heard)
        return;
    if (m_next && heard->serial == m_next->serial) {
        // The listener has reached the entry joined to the current one.
        m_current = std::move(m_next);
        m_index = m_current->index;
        m_buffered = Duration::zero();
        Q_EMIT currentIndexChanged();
        setDuration(m_current->duration);
        refreshBufferedPosition();
        if (m_current->decodedToEnd)
            prepareNext();
    }
    if (heard->serial != m_current->serial)
        return; // the stretch of an entry closed since
    OpenEntry &current = *m_current;
    if (current.failure && heard->waiting) {
        if (current.preparedAhead && current.gaveUp) {
            // Its server was away while the entry before it played: now that
            // the listener is here, it gets the whole reconnection window
            // like any entry opened for them.
            load(current.index, Duration::zero(), false);
            return;
        }
        fail(*current.failure, current.index, current.gaveUp);
        return;
    }
    setPosition(framesToDuration(heard->entryFrame));
    if (heard->pastEnd && !m_next && !m_completed) {
        if (const auto after = indexAfter(current.index)) {
            // Nothing was joined in time (the entry ended before the next
            // could be prepared): open the next one the ordinary way.
            load(*after, Duration::zero(), false);
            return;
        }
        m_completed = true;
        updateTimers();
        Q_EMIT positionChanged();
    }
    const bool underrun = heard->starved && m_wantPlaying;
    if (underrun != m_underrun) {
        m_underrun = underrun;
        m_sinceProgress.start();
    }
    refreshBufferedPosition();
    publishState();
    // Where the listener is behind the renderer, look again once that has
    // been played: another entry or the end may be waiting there.
    if (m_wantPlaying && (m_timeline->renderingSerial() != current.serial || heard->waiting)) {
        const auto queued = framesToDuration(m_output->queuedFrames());
        m_followTimer.start(std::clamp(queued + Duration(5), Duration(5), m_options.positionInterval));
    }
}

void FfmpegAudioPlayer::fail(QString message, std::optional<int> failedIndex, bool gaveUp)
{
    const bool indexChanged = failedIndex != m_index;
    const bool reported = !gaveUp || m_wantPlaying;
    // Paused through an outage, the entry is only closed: callers waiting
    // for it are done (play opens it again).
    if (reported && m_current)
        m_callers.failed(m_current->serial, message);
    closeEntries();
    m_index = failedIndex;
    m_completed = false;
    if (indexChanged) {
        m_position = Duration::zero();
        Q_EMIT currentIndexChanged();
        Q_EMIT positionChanged();
        setDuration(std::nullopt);
    }
    publishState();
    // Paused through an outage: nothing is reported; the entry stays current
    // where it was and play opens it again.
    if (!reported)
        return;
    qCInfo(lcPlayer, "Entry %d cannot be played: %s", failedIndex.value_or(-1), qUtf8Printable(message));
    Q_EMIT errorOccurred(audio::PlayerErrorEvent{failedIndex, message});
}

// --- Helpers -----------------------------------------------------------------

Duration FfmpegAudioPlayer::framesToDuration(std::int64_t frames) const
{
    return Duration(frames * 1000 / std::max(m_format.sampleRate, 1));
}

void FfmpegAudioPlayer::updateTimers()
{
    const bool running = m_wantPlaying && m_current && !m_completed;
    if (running && !m_positionTimer.isActive())
        m_positionTimer.start();
    else if (!running)
        m_positionTimer.stop();
    if (m_current && m_wantPlaying) {
        if (!m_stallTimer.isActive()) {
            m_sinceProgress.start();
            m_stallTimer.start();
        }
    } else {
        m_stallTimer.stop();
    }
}

void FfmpegAudioPlayer::publishState()
{
    const ProcessingState state = processingState();
    if (state == m_publishedState && m_wantPlaying == m_publishedPlaying)
        return;
    m_publishedState = state;
    m_publishedPlaying = m_wantPlaying;
    Q_EMIT playbackStateChanged();
}

void FfmpegAudioPlayer::reportOutputHealth()
{
    const OutputHealth health = m_output->health();
    if (health.underflows <= m_underflowsReported)
        return;
    m_underflowsReported = health.underflows;
    using std::chrono::milliseconds;
    qInfo("Audio output underflows: %llu in all, the longest %lld ms (longest wait between render calls %lld ms, "
          "longest render call %.2f ms)",
          static_cast<unsigned long long>(health.underflows),
          static_cast<long long>(std::chrono::duration_cast<milliseconds>(health.longestUnderflow).count()),
          static_cast<long long>(std::chrono::duration_cast<milliseconds>(health.longestRenderGap).count()),
          double(health.longestRender.count()) / 1000.0);
}

void FfmpegAudioPlayer::refreshBufferedPosition()
{
    Duration buffered = m_position;
    if (m_current && m_duration && m_current->bytesTotal && *m_current->bytesTotal > 0) {
        const double share = std::clamp(double(m_current->bytesBuffered) / double(*m_current->bytesTotal), 0.0, 1.0);
        buffered = Duration(std::int64_t(double(m_duration->count()) * share));
    }
    buffered = std::max(buffered, m_position);
    if (buffered != m_buffered) {
        m_buffered = buffered;
        Q_EMIT bufferedPositionChanged();
    }
}

void FfmpegAudioPlayer::setDuration(std::optional<Duration> duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged();
}

void FfmpegAudioPlayer::setPosition(Duration position)
{
    m_position = position;
}

std::optional<int> FfmpegAudioPlayer::indexAfter(int index) const
{
    if (index + 1 < queueLength())
        return index + 1;
    if (m_loopMode == LoopMode::All && queueLength() > 0)
        return 0;
    return std::nullopt;
}

// --- Waiting callers ---------------------------------------------------------

SharedCompletion::Awaiter FfmpegAudioPlayer::untilCurrentSettled()
{
    if (m_current && !m_current->settled)
        return m_callers.waitFor(m_current->serial, m_current->awaitedGeneration);
    return m_callers.alreadyDone();
}

void FfmpegAudioPlayer::releaseCallersOfClosedEntries()
{
    m_callers.closedAllBut(m_current ? m_current->serial : 0);
}

void FfmpegAudioPlayer::checkOutputAvailable()
{
    const bool available = m_output->deviceAvailable();
    if (available == m_outputAvailable)
        return;
    m_outputAvailable = available;
    if (available)
        qCInfo(lcPlayer, "The sound output takes sound again");
    else
        qCInfo(lcPlayer, "No sound output can take sound: the radio waits for one");
    Q_EMIT playbackStateChanged();
}

} // namespace mossgate::audio_backend
