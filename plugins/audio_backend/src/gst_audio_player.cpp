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

// What an ERROR message tells of the failure, for classifyFailure. The HTTP
// source attaches its status code to the errors of its requests; decoders
// and demuxers attach none.
StreamFailure describeFailure(GstMessage *message)
{
    const GstStructure *details = nullptr;
    gst_message_parse_error_details(message, &details);
    if (!details)
        return {};
    guint status = 0;
    if (gst_structure_get_uint(details, "http-status-code", &status))
        return {.kind = StreamFailure::Kind::RequestFailed, .status = status};
    // The HTTP source stopping its stream with a plain flow error and no
    // request error before it: it gave up waiting for the server (its own
    // time-out). A failing decoder or demuxer would have posted its error
    // first.
    gint flow = GST_FLOW_OK;
    GstObject *origin = GST_MESSAGE_SRC(message);
    if (!origin || !GST_IS_ELEMENT(origin) || !gst_structure_get_int(details, "flow-return", &flow)
        || flow != GST_FLOW_ERROR)
        return {};
    GstElementFactory *factory = gst_element_get_factory(GST_ELEMENT(origin));
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "souphttpsrc") == 0)
        return {.kind = StreamFailure::Kind::SourceStopped};
    return {};
}

// The address of the entry whose elements posted `message`: the "uri" of the
// nearest enclosing decoding bin. Read when the message is posted, while the
// failing elements are still in place (playbin may remove them before the
// message is handled). Empty when no such bin encloses the poster.
QString entryAddressOf(GstMessage *message)
{
    for (GstObject *object = GST_MESSAGE_SRC(message); object; object = GST_OBJECT_PARENT(object)) {
        if (!GST_IS_ELEMENT(object) || !hasProperty(GST_ELEMENT(object), "uri") || GST_IS_PIPELINE(object))
            continue;
        gchar *uri = nullptr;
        g_object_get(object, "uri", &uri, nullptr);
        QString address = QString::fromUtf8(uri);
        g_free(uri);
        return address;
    }
    return {};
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
            throw AudioPlayerError("invalid audio sink \"" + options.audioSink.toStdString()
                                   + "\": " + text.toStdString());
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

GstAudioPlayer::GstAudioPlayer(PlayerOptions options)
    : m_caFile(options.caFile.toUtf8())
    , m_networkTimeoutSeconds(guint(std::clamp<std::chrono::seconds::rep>(options.networkTimeout.count(), 1, 3600)))
    , m_recovery(RecoverySettings{std::chrono::seconds(m_networkTimeoutSeconds), options.reconnectPause,
                                  std::max(options.reconnectWindow, std::chrono::milliseconds::zero())},
                 m_bytesReceived,
                 StreamRecovery::Callbacks{
                     .waitingForData = [this] { return waitingForData(); },
                     .stalled = [this] { handleStall(); },
                     .reopen = [this](int index, Duration position) { reopenAfterInterruption(index, position); },
                     .giveUp = [this](int index, const QString &message) { fail(message, index); },
                 })
{
    GstElement *sink = makeAudioSink(options);
    m_playbin = gst_element_factory_make("playbin", nullptr);
    if (!m_playbin) {
        gst_object_unref(sink);
        throw InitializationError("GStreamer has no playbin element");
    }
    gst_object_ref_sink(m_playbin);
    g_object_set(m_playbin, "audio-sink", sink, "audio-filter", m_levelling.element(), "flags",
                 playFlagAudio | playFlagSoftVolume | playFlagDownload, "volume", 1.0, nullptr);
    m_audioSink = sink;

    g_signal_connect(m_playbin, "source-setup", G_CALLBACK(&GstAudioPlayer::onSourceSetup), this);
    g_signal_connect(m_playbin, "about-to-finish", G_CALLBACK(&GstAudioPlayer::onAboutToFinish), this);
    GstBus *bus = gst_element_get_bus(m_playbin);
    gst_bus_set_sync_handler(bus, &GstAudioPlayer::onBusMessage, this, nullptr);
    gst_object_unref(bus);

    m_positionTimer.setInterval(options.positionInterval);
    connect(&m_positionTimer, &QTimer::timeout, this, [this] {
        refreshPosition();
        Q_EMIT positionChanged();
        if (m_nextEntryFailed)
            checkEndBeforeFailedEntry();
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
    gst_object_unref(m_audioSink);
    // Callers still waiting are not resumed: they would run into a destroyed
    // player.
}

// --- GStreamer threads -------------------------------------------------------

// A sync handler that answers GST_BUS_DROP owns the message: the bus does not
// release it. Every message holds its poster, so a message left unreleased
// keeps that element (and with it the whole decoding chain of a past track,
// its buffers and its parser's index) alive for the life of the process.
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
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
    const quint64 run = self->m_run.load();
    // The handler's reference moves to the main thread with the message.
    std::shared_ptr<GstMessage> held(message, MessageUnref{});
    const QString origin = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? entryAddressOf(message) : QString();
    QMetaObject::invokeMethod(
        self, [self, held, run, origin] { self->handleMessage(held.get(), run, origin); }, Qt::QueuedConnection);
    return GST_BUS_DROP;
}

void GstAudioPlayer::onSourceSetup(GstElement *, GstElement *source, gpointer data)
{
    auto *self = static_cast<GstAudioPlayer *>(data);
    if (GstPad *pad = gst_element_get_static_pad(source, "src")) {
        gst_pad_add_probe(pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
                          &GstAudioPlayer::onSourceData, self, nullptr);
        gst_object_unref(pad);
    }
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

GstPadProbeReturn GstAudioPlayer::onSourceData(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *self = static_cast<GstAudioPlayer *>(data);
    gsize size = 0;
    if (GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info); buffer && (info->type & GST_PAD_PROBE_TYPE_BUFFER))
        size = gst_buffer_get_size(buffer);
    else if (GstBufferList *list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
             list && (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST))
        size = gst_buffer_list_calculate_size(list);
    self->m_bytesReceived.fetch_add(size, std::memory_order_relaxed);
    return GST_PAD_PROBE_OK;
}

void GstAudioPlayer::onAboutToFinish(GstElement *playbin, gpointer data)
{
    auto *self = static_cast<GstAudioPlayer *>(data);
    // Taken, not read: the same entry is handed over at most once.
    const auto next = self->m_nextEntry.exchange(nullptr);
    if (!next || next->run != self->m_run.load())
        return; // no next entry: playbin runs to its end of stream
    self->m_levelling.handOverAtNextBoundary(next->gainDb);
    g_object_set(playbin, "uri", next->uri.constData(), nullptr);
    GstStructure *data_ = gst_structure_new(nextEntryMessage, "index", G_TYPE_INT, next->index, nullptr);
    gst_element_post_message(playbin, gst_message_new_application(GST_OBJECT(playbin), data_));
}

// --- Operations --------------------------------------------------------------

QCoro::Task<> GstAudioPlayer::setQueue(QList<audio::StreamSource> sources, int initialIndex, Duration initialPosition)
{
    if (sources.isEmpty()) {
        cancelReconnection();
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
    cancelReconnection();
    m_sources = std::move(sources);
    // Taken before the load, which may settle or fail at once. Named, not a
    // temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilSettled();
    load(initialIndex, std::max(initialPosition, Duration::zero()), true);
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
    // After a stop, a failure or an interruption given up while paused
    // nothing is open: open the current entry again where it was.
    if (m_phase == Phase::Idle && m_index && *m_index < m_sources.size())
        load(*m_index, m_position, false);
    else if (m_phase == Phase::Settled && !m_outputStarted)
        reopenOutput();
    else
        applyTarget();
    m_recovery.watchProgress();
    publishState();
}

QCoro::Task<> GstAudioPlayer::pause()
{
    m_wantPlaying = false;
    // Nobody listens any more: stop trying. The entry stays current at the
    // position it had reached; play opens it again.
    if (const auto interruption = cancelReconnection())
        resolveWaiters(*interruption);
    applyTarget();
    m_recovery.watchProgress();
    publishState();
    co_return;
}

QCoro::Task<> GstAudioPlayer::stop()
{
    m_wantPlaying = false;
    cancelReconnection();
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

    // A switch or a seek goes to the network at once: it ends a wait
    // between reconnection attempts, and its own failure starts a new count.
    cancelReconnection();
    // Taken before the seek, which may settle or fail at once. Named, not a
    // temporary: GCC 12 destroys a temporary awaiter twice.
    auto settled = untilSettled();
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
    co_await settled;
}

// --- Readings ----------------------------------------------------------------

ProcessingState GstAudioPlayer::processingState() const
{
    if (m_completed)
        return ProcessingState::Completed;
    // Reopening after an interruption is buffering to the listener, whether
    // waiting for the next attempt or opening the entry again.
    if (m_recovery.reconnecting())
        return ProcessingState::Buffering;
    switch (m_phase) {
    case Phase::Idle:
        return ProcessingState::Idle;
    case Phase::Reconnecting:
        return ProcessingState::Buffering;
    case Phase::Prerolling:
        return m_buffering ? ProcessingState::Buffering : ProcessingState::Loading;
    case Phase::Seeking:
    case Phase::Settled:
        return m_buffering ? ProcessingState::Buffering : ProcessingState::Ready;
    }
    return ProcessingState::Idle;
}

// --- Bus messages ------------------------------------------------------------

void GstAudioPlayer::handleMessage(GstMessage *message, quint64 run, const QString &origin)
{
    if (run != m_run.load())
        return; // from a run that was reset since
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        handleError(message, origin);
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
        if (buffering != m_buffering && m_phase != Phase::Idle) {
            m_buffering = buffering;
            applyTarget();
            publishState();
        }
        m_recovery.watchProgress();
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

void GstAudioPlayer::checkEndBeforeFailedEntry()
{
    // playbin posts no end of stream when the group it was to go on with
    // failed: it waits at the end of the current one. A position that stands
    // still while playing from a fully opened entry is that end.
    if (m_phase != Phase::Settled || m_buffering || m_requestedState != GST_STATE_PLAYING
        || m_position != m_stillPosition) {
        m_stillPosition = m_position;
        m_stillSince.start();
        return;
    }
    if (m_stillSince.elapsed() >= 3 * std::max<qint64>(qint64(m_positionTimer.interval()), 100))
        handleEndOfStream();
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

void GstAudioPlayer::handleError(GstMessage *message, const QString &origin)
{
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    QString text = QString::fromUtf8(error ? error->message : "unknown error");
    g_clear_error(&error);
    const std::optional<int> index = failedEntry(origin);
    if (index && *index < m_sources.size())
        text += QStringLiteral(" (") + m_sources[*index].uri + QLatin1Char(')');
    if (m_gaplessIndex && index == m_gaplessIndex && index != m_index
        && origin == m_sources.value(*m_gaplessIndex).uri) {
        // The entry prepared to follow failed while the current one still
        // plays. Nothing is wrong with the current one, nor with whatever
        // a caller waits for: it plays to its end, and then the next entry
        // is opened the ordinary way (handleEndOfStream), where it is
        // reported or reconnected like any entry.
        if (m_phase == Phase::Prerolling || m_phase == Phase::Seeking) {
            // Unless the current one is still opening (an entry shorter
            // than the decoders' lookahead hands its follower over while it
            // prerolls): then playbin never completes that preroll. Open the
            // current entry again without a follower; it ends with an end of
            // stream, and the failed entry is opened after it.
            reopenWithoutFollower();
            return;
        }
        if (!m_nextEntryFailed) {
            m_nextEntryFailed = true;
            m_stillPosition = m_position;
            m_stillSince.start();
        }
        return;
    }
    if (classifyFailure(describeFailure(message)) == FailureVerdict::Interruption)
        interrupt(text, index);
    else
        fail(text, index);
}

std::optional<int> GstAudioPlayer::failedEntry(const QString &origin) const
{
    if (!m_gaplessIndex)
        return m_index;
    // An entry is being prepared for a gapless start while the current one
    // plays out: the address of the decoding bin that failed tells which of
    // the two it was.
    if (!origin.isEmpty()) {
        if (origin == m_sources.value(*m_gaplessIndex).uri)
            return m_gaplessIndex;
        if (m_index && origin == m_sources.value(*m_index).uri)
            return m_index;
    }
    return m_gaplessIndex;
}

// --- Pipeline control --------------------------------------------------------

void GstAudioPlayer::load(int index, Duration position, bool queueReplaced)
{
    const bool indexChanged = m_index != index;
    if (indexChanged || queueReplaced)
        m_followerHeldBack.reset();
    resetPipeline();
    m_index = index;
    m_completed = false;
    m_position = position;
    m_buffered = Duration::zero();
    if (position > Duration::zero()) {
        m_pendingSeek = position;
        m_pendingSeekRequested = false;
    }
    m_levelling.openEntry(levellingGainDb(index));
    g_object_set(m_playbin, "uri", m_sources[index].uri.toUtf8().constData(), nullptr);
    m_phase = Phase::Prerolling;
    prepareNextEntry();
    requestState(GST_STATE_PAUSED);
    m_recovery.watchProgress();

    if (indexChanged || queueReplaced)
        Q_EMIT currentIndexChanged();
    Q_EMIT positionChanged();
    Q_EMIT bufferedPositionChanged();
    setDuration(std::nullopt);
    publishState();
}

void GstAudioPlayer::reopenWithoutFollower()
{
    const bool requested = m_pendingSeekRequested;
    const Duration position = m_pendingSeek.value_or(m_position);
    m_followerHeldBack = m_index;
    load(*m_index, position, false);
    m_pendingSeekRequested = m_pendingSeek && requested;
}

void GstAudioPlayer::resetPipeline()
{
    // NULL stops every streaming thread and removes every decoding element
    // before it returns (READY can leave a decoder that is still being
    // plugged running into the next run). What was posted until then carries
    // the old run number and is dropped.
    gst_element_set_state(m_playbin, GST_STATE_NULL);
    m_requestedState = GST_STATE_NULL;
    m_outputStarted = false;
    ++m_run;
    m_phase = Phase::Idle;
    m_buffering = false;
    m_pendingSeek.reset();
    m_gaplessIndex.reset();
    m_nextEntryFailed = false;
    m_followerWithheld = false;
    m_currentGroup = GST_GROUP_ID_INVALID;
    m_downloaded = false;
    updatePositionTimer();
    m_recovery.watchProgress();
}

void GstAudioPlayer::startSeek(Duration position, bool requested)
{
    m_pendingSeek.reset();
    m_completed = false;
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (gst_element_seek_simple(m_playbin, GST_FORMAT_TIME, flags, toNanoseconds(position))) {
        m_phase = Phase::Seeking;
        m_recovery.watchProgress();
        return;
    }
    if (!requested) {
        // The entry is open, only not at the remembered position (a live
        // stream cannot seek): play it from where it is.
        settle();
        return;
    }
    m_phase = Phase::Settled;
    if (std::exchange(m_followerWithheld, false))
        prepareNextEntry();
    m_recovery.finished();
    m_recovery.watchProgress();
    refreshPosition();
    applyTarget();
    Q_EMIT positionChanged();
    publishState();
    resolveWaiters(QStringLiteral("The stream cannot seek"));
}

void GstAudioPlayer::reopenOutput()
{
    // The audio output opened its stream to the sound server when the entry
    // prerolled, and that stream has waited unstarted ever since. The stream
    // clock of some servers (PulseAudio's) runs on meanwhile, and the first
    // sample would be queued that far into the stream: the listener would
    // hear as many seconds of silence as the player sat paused. A fresh
    // stream, prerolled again where the entry stands, starts at once; the
    // decoding side stays open, so this costs a local seek, not a reopening.
    refreshPosition();
    // An entry shorter than the decoders' lookahead is read to its end while
    // it prerolls, and the entry after it is handed to playbin already; a
    // seek now would play that one, and reopening would hand it over again.
    // Such an entry (a second or two long) starts the plain way instead.
    if (m_gaplessIndex || (!m_nextEntry.load() && indexAfter(*m_index))) {
        applyTarget();
        return;
    }
    // Nor is the entry after it handed over during this seek: an entry that
    // short is read to its end again at once, and a hand-over in the middle
    // of the flush leaves the seek unfinished for good. It is prepared again
    // once the seek has settled.
    m_nextEntry.store(nullptr);
    m_followerWithheld = true;
    gst_element_set_state(m_audioSink, GST_STATE_READY);
    gst_element_sync_state_with_parent(m_audioSink);
    m_pendingSeek.reset();
    const auto flags = GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE);
    if (gst_element_seek_simple(m_playbin, GST_FORMAT_TIME, flags, toNanoseconds(m_position))) {
        m_phase = Phase::Seeking;
        m_recovery.watchProgress();
        return;
    }
    // Refused: the output was reset all the same, so open the entry afresh.
    load(*m_index, m_position, false);
}

void GstAudioPlayer::settle()
{
    m_phase = Phase::Settled;
    if (std::exchange(m_followerWithheld, false))
        prepareNextEntry();
    // Open and positioned again: an interruption is over.
    m_recovery.finished();
    m_recovery.watchProgress();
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
    m_recovery.finished();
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

void GstAudioPlayer::interrupt(const QString &message, std::optional<int> failedIndex)
{
    if (!failedIndex || *failedIndex < 0 || *failedIndex >= m_sources.size()) {
        fail(message, failedIndex);
        return;
    }
    // Where to come back to: the position reached in the entry, or the
    // start of an entry that was prepared to follow it.
    Duration resumeAt = Duration::zero();
    if (failedIndex == m_index) {
        refreshPosition();
        resumeAt = m_position;
    }
    const bool indexChanged = failedIndex != m_index;
    resetPipeline();
    m_index = failedIndex;
    m_completed = false;
    m_position = resumeAt;
    if (indexChanged) {
        prepareNextEntry();
        Q_EMIT currentIndexChanged();
        setDuration(std::nullopt);
    }
    Q_EMIT positionChanged();

    if (!m_wantPlaying) {
        // Paused: nothing retries and nothing is reported; the entry stays
        // current where it was and play opens it again.
        cancelReconnection();
        publishState();
        resolveWaiters(message);
        return;
    }
    m_phase = Phase::Reconnecting;
    m_recovery.interrupted(*failedIndex, resumeAt, message);
    // Waiting for the next attempt, or failed when the window was spent.
    publishState();
}

void GstAudioPlayer::reopenAfterInterruption(int index, Duration position)
{
    if (m_phase != Phase::Reconnecting)
        return;
    load(index, position, false);
}

std::optional<QString> GstAudioPlayer::cancelReconnection()
{
    const auto cancelled = m_recovery.cancel();
    if (!cancelled)
        return std::nullopt;
    if (m_phase != Phase::Idle) {
        // Waiting for the next attempt, or an attempt opening the entry:
        // either ends now. The entry stays current where it was.
        resetPipeline();
        m_position = cancelled->position;
    }
    return cancelled->lastError;
}

bool GstAudioPlayer::waitingForData() const
{
    switch (m_phase) {
    case Phase::Prerolling:
    case Phase::Seeking:
        return true;
    case Phase::Settled:
        // Playing from an empty buffer. Paused, a slow download harms nobody.
        return m_buffering && m_wantPlaying && !m_downloaded;
    case Phase::Idle:
    case Phase::Reconnecting:
        return false;
    }
    return false;
}

void GstAudioPlayer::handleStall()
{
    const StreamFailure failure{.kind = StreamFailure::Kind::NoProgress, .entryDownloaded = m_downloaded};
    if (classifyFailure(failure) == FailureVerdict::Broken) {
        fail(m_phase == Phase::Seeking
                 ? QStringLiteral("The stream did not complete the seek: no progress for %1 s")
                       .arg(m_networkTimeoutSeconds)
                 : QStringLiteral("The stream did not start: no progress for %1 s").arg(m_networkTimeoutSeconds),
             m_index);
        return;
    }
    QString message = QStringLiteral("The stream stalled: no data for %1 s").arg(m_networkTimeoutSeconds);
    if (m_index && *m_index < m_sources.size())
        message += QStringLiteral(" (") + m_sources[*m_index].uri + QLatin1Char(')');
    interrupt(message, m_index);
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
    if (m_phase == Phase::Idle || m_phase == Phase::Prerolling || m_phase == Phase::Reconnecting)
        return;
    requestState(m_wantPlaying && !m_buffering ? GST_STATE_PLAYING : GST_STATE_PAUSED);
}

void GstAudioPlayer::requestState(GstState state)
{
    if (state != m_requestedState) {
        m_requestedState = state;
        if (state == GST_STATE_PLAYING)
            m_outputStarted = true;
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
    if (m_duration && m_phase != Phase::Idle && m_phase != Phase::Reconnecting) {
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
    if (m_phase == Phase::Idle || m_phase == Phase::Prerolling || m_phase == Phase::Reconnecting)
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
    if (m_index && *m_index < m_sources.size() && m_followerHeldBack != m_index) {
        if (const auto index = indexAfter(*m_index))
            next = std::make_shared<const NextEntry>(
                NextEntry{m_run.load(), *index, m_sources[*index].uri.toUtf8(), levellingGainDb(*index)});
    }
    m_nextEntry.store(std::move(next));
}

double GstAudioPlayer::levellingGainDb(int index) const
{
    return audio::levellingGainDb(m_sources.value(index).loudness);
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

SharedCompletion::Awaiter GstAudioPlayer::untilSettled()
{
    if (!m_settled)
        m_settled = std::make_shared<SharedCompletion>();
    return SharedCompletion::wait(m_settled);
}

void GstAudioPlayer::resolveWaiters(std::optional<QString> error)
{
    if (!m_settled)
        return;
    // The outcome is fixed now; callers who ask after this wait for the next.
    auto settled = std::exchange(m_settled, nullptr);
    std::exception_ptr failure = error ? std::make_exception_ptr(AudioPlayerError(error->toStdString())) : nullptr;
    // Resumed from the event loop, not from inside the message handling that
    // settled them, so that a caller's next request meets a consistent player.
    QMetaObject::invokeMethod(
        this, [settled = std::move(settled), failure] { settled->finish(failure); }, Qt::QueuedConnection);
}

} // namespace mossgate::audio_backend
