#include "gst_audio_player.h"

#include <algorithm>
#include <utility>

#include <QMetaObject>
#include <QPointer>

namespace mossgate::audio_backend {

using audio::AudioPlayerError;
using audio::Duration;
using audio::LoopMode;
using audio::ProcessingState;

namespace {

// playbin's GstPlayFlags (the enum is private to the plug-in).
constexpr guint playFlagAudio = 0x02;
constexpr guint playFlagSoftVolume = 0x10;
// Downloads the whole entry to a temporary file while playing. Without it
// Ogg over HTTP reports an estimated duration and refuses seeks, and a
// server without Range support cannot seek at all.
constexpr guint playFlagDownload = 0x80;

constexpr const char *nextEntryMessage = "mossgate-next-entry";

gint64 toNanoseconds(Duration duration)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

Duration fromNanoseconds(gint64 nanoseconds)
{
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(nanoseconds));
}

bool hasProperty(GstElement *element, const char *name)
{
    return g_object_class_find_property(G_OBJECT_GET_CLASS(element), name) != nullptr;
}

struct MessageUnref {
    void operator()(GstMessage *message) const { gst_message_unref(message); }
};

GstElement *makeAudioSink(PlayerOptions &options)
{
    if (options.audioSinkElement) {
        // Takes over the caller's reference, floating or not.
        GstElement *sink = options.audioSinkElement;
        options.audioSinkElement = nullptr;
        if (g_object_is_floating(sink))
            gst_object_ref_sink(sink);
        return sink;
    }
    if (!options.audioSink.isEmpty()) {
        GError *error = nullptr;
        GstElement *sink = gst_parse_bin_from_description(options.audioSink.toUtf8().constData(), TRUE, &error);
        if (!sink) {
            const QString text = QString::fromUtf8(error ? error->message : "unknown error");
            g_clear_error(&error);
            throw AudioPlayerError("invalid audio sink \"" + options.audioSink.toStdString() + "\": " + text.toStdString());
        }
        g_clear_error(&error);
        return GST_ELEMENT(gst_object_ref_sink(sink));
    }
    GstElement *sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink)
        throw InitializationError("GStreamer has no autoaudiosink element");
    return GST_ELEMENT(gst_object_ref_sink(sink));
}

} // namespace

class GstAudioPlayer::SettledAwaiter
{
public:
    explicit SettledAwaiter(std::shared_ptr<Waiter> waiter) : m_waiter(std::move(waiter)) {}
    bool await_ready() const noexcept { return m_waiter->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { m_waiter->handle = handle; }
    void await_resume() const
    {
        if (m_waiter->error)
            throw AudioPlayerError(m_waiter->error->toStdString());
    }

private:
    std::shared_ptr<Waiter> m_waiter;
};

GstAudioPlayer::GstAudioPlayer(PlayerOptions options)
    : m_caFile(options.caFile.toUtf8())
    , m_networkTimeoutSeconds(guint(std::clamp<std::chrono::seconds::rep>(options.networkTimeout.count(), 1, 3600)))
{
    GstElement *sink = makeAudioSink(options);
    m_playbin = gst_element_factory_make("playbin", nullptr);
    if (!m_playbin) {
        gst_object_unref(sink);
        throw InitializationError("GStreamer has no playbin element");
    }
    gst_object_ref_sink(m_playbin);
    g_object_set(m_playbin, "audio-sink", sink, "flags", playFlagAudio | playFlagSoftVolume | playFlagDownload,
                 "volume", 1.0, nullptr);
    gst_object_unref(sink);

    g_signal_connect(m_playbin, "source-setup", G_CALLBACK(&GstAudioPlayer::onSourceSetup), this);
    g_signal_connect(m_playbin, "about-to-finish", G_CALLBACK(&GstAudioPlayer::onAboutToFinish), this);
    GstBus *bus = gst_element_get_bus(m_playbin);
    gst_bus_set_sync_handler(bus, &GstAudioPlayer::onBusMessage, this, nullptr);
    gst_object_unref(bus);

    m_progressWatchdog.setSingleShot(true);
    m_progressWatchdog.setInterval(std::chrono::seconds(2 * m_networkTimeoutSeconds));
    connect(&m_progressWatchdog, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Prerolling)
            fail(QStringLiteral("The stream did not start: no progress for %1 s").arg(m_progressWatchdog.interval() / 1000), m_index);
        else if (m_phase == Phase::Seeking)
            fail(QStringLiteral("The stream did not complete the seek: no progress for %1 s").arg(m_progressWatchdog.interval() / 1000), m_index);
    });

    m_positionTimer.setInterval(options.positionInterval);
    connect(&m_positionTimer, &QTimer::timeout, this, [this] {
        refreshPosition();
        Q_EMIT positionChanged();
    });
}

GstAudioPlayer::~GstAudioPlayer()
{
    // NULL joins every streaming thread, so no callback runs after this.
    gst_element_set_state(m_playbin, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(m_playbin);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    g_signal_handlers_disconnect_by_data(m_playbin, this);
    gst_object_unref(m_playbin);
    // Callers still waiting are not resumed: they would run into a destroyed
    // player.
}

// --- GStreamer threads -------------------------------------------------------

GstBusSyncReply GstAudioPlayer::onBusMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *self = static_cast<GstAudioPlayer *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_BUFFERING:
    case GST_MESSAGE_DURATION_CHANGED:
    case GST_MESSAGE_STREAM_START:
    case GST_MESSAGE_APPLICATION:
        break;
    default:
        return GST_BUS_DROP;
    }
    const quint64 run = self->m_run.load();
    std::shared_ptr<GstMessage> held(gst_message_ref(message), MessageUnref{});
    QMetaObject::invokeMethod(
        self, [self, held, run] { self->handleMessage(held.get(), run); }, Qt::QueuedConnection);
    return GST_BUS_DROP;
}

void GstAudioPlayer::onSourceSetup(GstElement *, GstElement *source, gpointer data)
{
    const auto *self = static_cast<const GstAudioPlayer *>(data);
    if (hasProperty(source, "user-agent"))
        g_object_set(source, "user-agent", streamUserAgent, nullptr);
    if (hasProperty(source, "automatic-redirect"))
        g_object_set(source, "automatic-redirect", TRUE, nullptr);
    if (hasProperty(source, "ssl-strict"))
        g_object_set(source, "ssl-strict", TRUE, nullptr);
    if (!self->m_caFile.isEmpty() && hasProperty(source, "ssl-ca-file"))
        g_object_set(source, "ssl-ca-file", self->m_caFile.constData(), nullptr);
    if (hasProperty(source, "timeout"))
        g_object_set(source, "timeout", self->m_networkTimeoutSeconds, nullptr);
}

void GstAudioPlayer::onAboutToFinish(GstElement *playbin, gpointer data)
{
    auto *self = static_cast<GstAudioPlayer *>(data);
    // Taken, not read: the same entry is handed over at most once.
    const auto next = self->m_nextEntry.exchange(nullptr);
    if (!next || next->run != self->m_run.load())
        return; // no next entry: playbin runs to its end of stream
    g_object_set(playbin, "uri", next->uri.constData(), nullptr);
    GstStructure *data_ = gst_structure_new(nextEntryMessage, "index", G_TYPE_INT, next->index, nullptr);
    gst_element_post_message(playbin, gst_message_new_application(GST_OBJECT(playbin), data_));
}

// --- Operations --------------------------------------------------------------

QCoro::Task<> GstAudioPlayer::setQueue(QList<audio::StreamSource> sources, int initialIndex, Duration initialPosition)
{
    if (sources.isEmpty()) {
        resetPipeline();
        m_sources.clear();
        m_index.reset();
        m_completed = false;
        m_position = Duration::zero();
        m_buffered = Duration::zero();
        prepareNextEntry();
        resolveWaiters(QStringLiteral("The queue was replaced by an empty one"));
        Q_EMIT currentIndexChanged();
        Q_EMIT positionChanged();
        setDuration(std::nullopt);
        publishState();
        co_return;
    }
    if (initialIndex < 0 || initialIndex >= sources.size())
        throw AudioPlayerError("initial index " + std::to_string(initialIndex) + " is outside a queue of "
                               + std::to_string(sources.size()) + " entries");
    m_sources = std::move(sources);
    auto waiter = addWaiter();
    load(initialIndex, std::max(initialPosition, Duration::zero()), true);
    // Named, not a temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilSettled(std::move(waiter));
    co_await settled;
}

QCoro::Task<> GstAudioPlayer::setLoopMode(LoopMode mode)
{
    m_loopMode = mode;
    prepareNextEntry();
    co_return;
}

void GstAudioPlayer::play()
{
    m_wantPlaying = true;
    // After a stop or a failure nothing is open: open the current entry again.
    if (m_phase == Phase::Idle && m_index && *m_index < m_sources.size())
        load(*m_index, m_position, false);
    else
        applyTarget();
    publishState();
}

QCoro::Task<> GstAudioPlayer::pause()
{
    m_wantPlaying = false;
    applyTarget();
    publishState();
    co_return;
}

QCoro::Task<> GstAudioPlayer::stop()
{
    m_wantPlaying = false;
    refreshPosition();
    resetPipeline();
    m_completed = false;
    resolveWaiters(QStringLiteral("The player was stopped"));
    publishState();
    co_return;
}

QCoro::Task<> GstAudioPlayer::setVolume(double volume)
{
    m_volume = std::clamp(volume, 0.0, 1.0);
    g_object_set(m_playbin, "volume", m_volume, nullptr);
    co_return;
}

QCoro::Task<> GstAudioPlayer::seek(Duration position, std::optional<int> index)
{
    position = std::max(position, Duration::zero());
    if (index && (*index < 0 || *index >= m_sources.size()))
        throw AudioPlayerError("no queue entry " + std::to_string(*index) + " in a queue of "
                               + std::to_string(m_sources.size()) + " entries");
    if (!index && !m_index)
        throw AudioPlayerError("nothing to seek in: the queue is empty");

    auto waiter = addWaiter();
    const int target = index.value_or(*m_index);
    if (target != m_index || m_phase == Phase::Idle) {
        load(target, position, false);
    } else if (m_phase == Phase::Settled) {
        m_position = position;
        Q_EMIT positionChanged();
        startSeek(position, true);
    } else {
        // Opening or seeking already: go there as soon as that is done.
        m_pendingSeek = position;
        m_pendingSeekRequested = true;
        m_position = position;
        Q_EMIT positionChanged();
    }
    // Named, not a temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilSettled(std::move(waiter));
    co_await settled;
}

// --- Readings ----------------------------------------------------------------

ProcessingState GstAudioPlayer::processingState() const
{
    if (m_completed)
        return ProcessingState::Completed;
    switch (m_phase) {
    case Phase::Idle:
        return ProcessingState::Idle;
    case Phase::Prerolling:
        return m_buffering ? ProcessingState::Buffering : ProcessingState::Loading;
    case Phase::Seeking:
    case Phase::Settled:
        return m_buffering ? ProcessingState::Buffering : ProcessingState::Ready;
    }
    return ProcessingState::Idle;
}

// --- Bus messages ------------------------------------------------------------

void GstAudioPlayer::handleMessage(GstMessage *message, quint64 run)
{
    if (run != m_run.load())
        return; // from a run that was reset since
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        handleError(message);
        break;
    case GST_MESSAGE_EOS:
        handleEndOfStream();
        break;
    case GST_MESSAGE_ASYNC_DONE:
        handleAsyncDone();
        break;
    case GST_MESSAGE_BUFFERING: {
        gint percent = 100;
        gst_message_parse_buffering(message, &percent);
        GstBufferingMode mode = GST_BUFFERING_STREAM;
        gst_message_parse_buffering_stats(message, &mode, nullptr, nullptr, nullptr);
        // The download buffer posts from its reading and its writing thread,
        // so a stale lower figure can follow the 100 % of the finished
        // download. Once the whole entry is on disk nothing can run dry.
        if (mode == GST_BUFFERING_DOWNLOAD) {
            if (m_downloaded)
                break;
            m_downloaded = percent >= 100;
        }
        const bool buffering = percent < 100;
        if (m_progressWatchdog.isActive())
            m_progressWatchdog.start();
        if (buffering != m_buffering && m_phase != Phase::Idle) {
            m_buffering = buffering;
            applyTarget();
            publishState();
        }
        refreshBufferedPosition();
        break;
    }
    case GST_MESSAGE_DURATION_CHANGED:
        refreshDuration();
        break;
    case GST_MESSAGE_STREAM_START:
        handleStreamStart(message);
        break;
    case GST_MESSAGE_APPLICATION: {
        const GstStructure *data = gst_message_get_structure(message);
        gint index = 0;
        if (data && gst_structure_has_name(data, nextEntryMessage) && gst_structure_get_int(data, "index", &index))
            m_gaplessIndex = index;
        break;
    }
    default:
        break;
    }
}

void GstAudioPlayer::handleAsyncDone()
{
    if (m_phase != Phase::Prerolling && m_phase != Phase::Seeking)
        return;
    if (m_pendingSeek) {
        startSeek(*m_pendingSeek, m_pendingSeekRequested);
        return;
    }
    settle();
}

void GstAudioPlayer::handleStreamStart(GstMessage *message)
{
    guint group = GST_GROUP_ID_INVALID;
    gst_message_parse_group_id(message, &group);
    if (group != GST_GROUP_ID_INVALID && m_currentGroup == GST_GROUP_ID_INVALID) {
        m_currentGroup = group; // the entry this player opened itself
        return;
    }
    if (!m_gaplessIndex || (group != GST_GROUP_ID_INVALID && group == m_currentGroup))
        return;
    m_currentGroup = group;
    // The entry prepared on about-to-finish is now playing.
    m_index = *m_gaplessIndex;
    m_gaplessIndex.reset();
    m_position = Duration::zero();
    m_buffered = Duration::zero();
    prepareNextEntry();
    Q_EMIT currentIndexChanged();
    Q_EMIT positionChanged();
    setDuration(std::nullopt);
    refreshDuration();
}

void GstAudioPlayer::handleEndOfStream()
{
    if (!m_index)
        return;
    const auto next = indexAfter(*m_index);
    if (!next) {
        refreshPosition();
        m_completed = true;
        updatePositionTimer();
        Q_EMIT positionChanged();
        publishState();
        return;
    }
    // The gapless hand-over did not happen (the entry ended before it could be
    // prepared): open the next entry the ordinary way.
    load(*next, Duration::zero(), false);
}

void GstAudioPlayer::handleError(GstMessage *message)
{
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    const std::optional<int> index = failedEntry(message);
    if (index && *index < m_sources.size())
        text += QStringLiteral(" (") + m_sources[*index].uri + QLatin1Char(')');
    fail(text, index);
}

std::optional<int> GstAudioPlayer::failedEntry(GstMessage *message) const
{
    if (!m_gaplessIndex)
        return m_index;
    // An entry is being prepared for a gapless start while the current one
    // plays out: the address of the decoding bin that failed tells which of
    // the two it was.
    for (GstObject *object = GST_MESSAGE_SRC(message); object; object = GST_OBJECT_PARENT(object)) {
        if (!GST_IS_ELEMENT(object) || !hasProperty(GST_ELEMENT(object), "uri") || GST_IS_PIPELINE(object))
            continue;
        gchar *uri = nullptr;
        g_object_get(object, "uri", &uri, nullptr);
        const QString address = QString::fromUtf8(uri);
        g_free(uri);
        if (address == m_sources.value(*m_gaplessIndex).uri)
            return m_gaplessIndex;
        if (m_index && address == m_sources.value(*m_index).uri)
            return m_index;
    }
    return m_gaplessIndex;
}

// --- Pipeline control --------------------------------------------------------

void GstAudioPlayer::load(int index, Duration position, bool queueReplaced)
{
    const bool indexChanged = m_index != index;
    resetPipeline();
    m_index = index;
    m_completed = false;
    m_position = position;
    m_buffered = Duration::zero();
    if (position > Duration::zero()) {
        m_pendingSeek = position;
        m_pendingSeekRequested = false;
    }
    g_object_set(m_playbin, "uri", m_sources[index].uri.toUtf8().constData(), nullptr);
    m_phase = Phase::Prerolling;
    m_progressWatchdog.start();
    prepareNextEntry();
    requestState(GST_STATE_PAUSED);

    if (indexChanged || queueReplaced)
        Q_EMIT currentIndexChanged();
    Q_EMIT positionChanged();
    Q_EMIT bufferedPositionChanged();
    setDuration(std::nullopt);
    publishState();
}

void GstAudioPlayer::resetPipeline()
{
    // NULL stops every streaming thread and removes every decoding element
    // before it returns (READY can leave a decoder that is still being
    // plugged running into the next run). What was posted until then carries
    // the old run number and is dropped.
    gst_element_set_state(m_playbin, GST_STATE_NULL);
    m_requestedState = GST_STATE_NULL;
    ++m_run;
    m_phase = Phase::Idle;
    m_buffering = false;
    m_pendingSeek.reset();
    m_gaplessIndex.reset();
    m_currentGroup = GST_GROUP_ID_INVALID;
    m_downloaded = false;
    m_progressWatchdog.stop();
    updatePositionTimer();
}

void GstAudioPlayer::startSeek(Duration position, bool requested)
{
    m_pendingSeek.reset();
    m_completed = false;
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (gst_element_seek_simple(m_playbin, GST_FORMAT_TIME, flags, toNanoseconds(position))) {
        m_phase = Phase::Seeking;
        m_progressWatchdog.start();
        return;
    }
    if (!requested) {
        // The entry is open, only not at the remembered position (a live
        // stream cannot seek): play it from where it is.
        settle();
        return;
    }
    m_phase = Phase::Settled;
    m_progressWatchdog.stop();
    refreshPosition();
    applyTarget();
    Q_EMIT positionChanged();
    publishState();
    resolveWaiters(QStringLiteral("The stream cannot seek"));
}

void GstAudioPlayer::settle()
{
    m_phase = Phase::Settled;
    m_progressWatchdog.stop();
    refreshPosition();
    refreshDuration();
    refreshBufferedPosition();
    applyTarget();
    Q_EMIT positionChanged();
    publishState();
    resolveWaiters(std::nullopt);
}

void GstAudioPlayer::fail(const QString &message, std::optional<int> failedIndex)
{
    const bool indexChanged = failedIndex != m_index;
    // Resetting also drops the further error messages of the same failure.
    resetPipeline();
    m_index = failedIndex;
    m_completed = false;
    if (indexChanged) {
        m_position = Duration::zero();
        prepareNextEntry();
        Q_EMIT currentIndexChanged();
        Q_EMIT positionChanged();
        setDuration(std::nullopt);
    }
    publishState();
    Q_EMIT errorOccurred(audio::PlayerErrorEvent{failedIndex, message});
    resolveWaiters(message);
}

void GstAudioPlayer::checkOpenFailure()
{
    // A state change that fails at once normally posts an ERROR too, already
    // queued before this check; the check covers the case where none comes.
    const quint64 run = m_run.load();
    QMetaObject::invokeMethod(
        this,
        [this, run] {
            if (run == m_run.load() && m_phase != Phase::Idle)
                fail(QStringLiteral("The stream could not be opened"), m_index);
        },
        Qt::QueuedConnection);
}

void GstAudioPlayer::applyTarget()
{
    // While opening, the pipeline prerolls paused; the wanted state is applied
    // once it has settled.
    if (m_phase == Phase::Idle || m_phase == Phase::Prerolling)
        return;
    requestState(m_wantPlaying && !m_buffering ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void GstAudioPlayer::requestState(GstState state)
{
    if (state != m_requestedState) {
        m_requestedState = state;
        if (gst_element_set_state(m_playbin, state) == GST_STATE_CHANGE_FAILURE)
            checkOpenFailure();
    }
    updatePositionTimer();
}

void GstAudioPlayer::updatePositionTimer()
{
    const bool running = m_requestedState == GST_STATE_PLAYING && m_phase != Phase::Idle && !m_completed;
    if (running && !m_positionTimer.isActive())
        m_positionTimer.start();
    else if (!running)
        m_positionTimer.stop();
}

void GstAudioPlayer::publishState()
{
    const ProcessingState state = processingState();
    if (state == m_publishedState && m_wantPlaying == m_publishedPlaying)
        return;
    m_publishedState = state;
    m_publishedPlaying = m_wantPlaying;
    Q_EMIT playbackStateChanged();
}

void GstAudioPlayer::refreshPosition()
{
    if (m_phase != Phase::Settled)
        return;
    gint64 position = 0;
    if (gst_element_query_position(m_playbin, GST_FORMAT_TIME, &position) && position >= 0)
        m_position = fromNanoseconds(position);
    refreshBufferedPosition();
    if (!m_duration)
        refreshDuration();
}

void GstAudioPlayer::refreshBufferedPosition()
{
    Duration buffered = m_position;
    if (m_duration && m_phase != Phase::Idle) {
        GstQuery *query = gst_query_new_buffering(GST_FORMAT_PERCENT);
        if (gst_element_query(m_playbin, query)) {
            GstFormat format = GST_FORMAT_UNDEFINED;
            gint64 stop = -1;
            gst_query_parse_buffering_range(query, &format, nullptr, &stop, nullptr);
            if (format == GST_FORMAT_PERCENT && stop >= 0)
                buffered = *m_duration * std::min<gint64>(stop, GST_FORMAT_PERCENT_MAX) / GST_FORMAT_PERCENT_MAX;
        }
        gst_query_unref(query);
    }
    buffered = std::max(buffered, m_position);
    if (buffered != m_buffered) {
        m_buffered = buffered;
        Q_EMIT bufferedPositionChanged();
    }
}

void GstAudioPlayer::refreshDuration()
{
    if (m_phase == Phase::Idle || m_phase == Phase::Prerolling)
        return;
    gint64 duration = 0;
    if (gst_element_query_duration(m_playbin, GST_FORMAT_TIME, &duration) && duration >= 0)
        setDuration(fromNanoseconds(duration));
}

void GstAudioPlayer::setDuration(std::optional<Duration> duration)
{
    if (duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged();
}

void GstAudioPlayer::prepareNextEntry()
{
    std::shared_ptr<const NextEntry> next;
    if (m_index && *m_index < m_sources.size()) {
        if (const auto index = indexAfter(*m_index))
            next = std::make_shared<const NextEntry>(NextEntry{m_run.load(), *index, m_sources[*index].uri.toUtf8()});
    }
    m_nextEntry.store(std::move(next));
}

std::optional<int> GstAudioPlayer::indexAfter(int index) const
{
    if (index + 1 < m_sources.size())
        return index + 1;
    if (m_loopMode == LoopMode::All && !m_sources.isEmpty())
        return 0;
    return std::nullopt;
}

// --- Waiting callers ---------------------------------------------------------

std::shared_ptr<GstAudioPlayer::Waiter> GstAudioPlayer::addWaiter()
{
    auto waiter = std::make_shared<Waiter>();
    m_waiters.push_back(waiter);
    return waiter;
}

GstAudioPlayer::SettledAwaiter GstAudioPlayer::untilSettled(std::shared_ptr<Waiter> waiter)
{
    return SettledAwaiter(std::move(waiter));
}

void GstAudioPlayer::resolveWaiters(std::optional<QString> error)
{
    if (m_waiters.empty())
        return;
    auto waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        waiter->done = true;
        waiter->error = error;
    }
    // Resumed from the event loop, not from inside the message handling that
    // settled them, so that a caller's next request meets a consistent player.
    QMetaObject::invokeMethod(
        this,
        [waiters = std::move(waiters)] {
            for (const auto &waiter : waiters) {
                if (waiter->handle)
                    waiter->handle.resume();
            }
        },
        Qt::QueuedConnection);
}

} // namespace mossgate::audio_backend
