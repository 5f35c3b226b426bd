// The Linux output: one PulseAudio playback stream on libpulse's threaded
// mainloop (PipeWire desktops serve the same protocol through pipewire-pulse).
//
// Everything below runs either on the mainloop's thread (its callbacks, with
// the mainloop's lock held) or on the player's thread with that lock taken,
// so the lock guards every member but those fixed at construction.
#include "platform_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mossgate::audio_backend {

namespace {

// The whole latency the stream asks for, the server's buffer and the sink's
// together. A pause corks and a seek or a change of entry flushes, so
// neither waits for the buffer, but the sink follows the stream's latency
// (it mixes in blocks of about that size), so the first sound after a play
// comes up to that late: 250 ms gave 160-170 ms at a null sink. Too short,
// and a loaded two-core machine runs the stream dry now and then (with
// 100 ms: 40-70 ms of silence at the sink, samples skipped).
constexpr pa_usec_t targetLatency = 150 * PA_USEC_PER_MSEC;
// How much the server asks for at a time: the renderer runs about this often.
// Asking for 50 ms (100 ms left queued at each request) woke the output
// thread half as often but ran the stream dry at a join on a loaded machine.
constexpr pa_usec_t requestSize = 25 * PA_USEC_PER_MSEC;
// Pauses between attempts to reach the sound server, doubling from the first
// to the longest: a restarted server is found again within a second.
constexpr pa_usec_t firstRetryPause = 50 * PA_USEC_PER_MSEC;
constexpr pa_usec_t longestRetryPause = 500 * PA_USEC_PER_MSEC;

void forget(pa_operation *operation)
{
    if (operation)
        pa_operation_unref(operation);
}

class PulseOutput final : public AudioOutput
{
public:
    PulseOutput(std::string applicationName, SampleFormat format)
        : m_name(std::move(applicationName)), m_format(format), m_mainloop(pa_threaded_mainloop_new())
    {
    }

    ~PulseOutput() override
    {
        if (!m_mainloop)
            return;
        pa_threaded_mainloop_lock(m_mainloop);
        m_started = false;
        cancelRetry();
        closeStream();
        closeContext();
        pa_threaded_mainloop_unlock(m_mainloop);
        // Joins the mainloop's thread: no callback runs after this.
        pa_threaded_mainloop_stop(m_mainloop);
        pa_threaded_mainloop_free(m_mainloop);
    }

    SampleFormat format() const override { return m_format; }

    void start(AudioRenderer *renderer, bool running) override
    {
        if (!m_mainloop)
            return;
        pa_threaded_mainloop_lock(m_mainloop);
        m_renderer = renderer;
        m_running = running;
        m_started = true;
        pa_threaded_mainloop_unlock(m_mainloop);
        pa_threaded_mainloop_set_name(m_mainloop, "mg-pulse-output");
        if (pa_threaded_mainloop_start(m_mainloop) < 0)
            return;
        pa_threaded_mainloop_lock(m_mainloop);
        // The first attempt may start the user's sound server the way any
        // PulseAudio client would; the retries after it only look for one.
        connectContext(true);
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    void setRunning(bool running) override
    {
        if (!m_mainloop)
            return;
        pa_threaded_mainloop_lock(m_mainloop);
        m_running = running;
        if (m_started) {
            if (m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
                applyRunning();
            } else if (!m_context && running) {
                // Retries wait while paused; a play tries at once.
                cancelRetry();
                m_retryPause = firstRetryPause;
                connectContext(false);
            } else if (!m_context) {
                cancelRetry();
            }
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    void withRenderingStopped(const std::function<void()> &change, bool discardQueued) override
    {
        if (!m_mainloop) {
            change();
            return;
        }
        pa_threaded_mainloop_lock(m_mainloop);
        change();
        if (discardQueued && m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            // The server drops its queue (and rewinds the sink over what it
            // had mixed of it), then asks for a full queue again: the write
            // callback refills it from the renderer's new position.
            forget(pa_stream_flush(m_stream, nullptr, nullptr));
            forget(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
            restartCount();
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    std::int64_t queuedFrames() const override
    {
        if (!m_mainloop)
            return 0;
        pa_threaded_mainloop_lock(m_mainloop);
        const std::int64_t frames = queuedFramesLocked();
        pa_threaded_mainloop_unlock(m_mainloop);
        return frames;
    }

private:
    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(m_mainloop); }

    std::int64_t toFrames(pa_usec_t usec) const
    {
        return static_cast<std::int64_t>(usec * static_cast<pa_usec_t>(m_format.sampleRate) / PA_USEC_PER_SEC);
    }

    // What the server holds of the stream, and the sink of it, that has not
    // been played yet: from the server's last timing report (how far the
    // sink has read the stream, and how much the sink holds), with what was
    // written since, less what played since the report on the local clock.
    // libpulse's own interpolation is not used: it ran on while a stream
    // opened corked sat paused, and its time never went back, so the queue
    // read as empty for as long as the stream had sat paused.
    //
    // Until the first report after the stream opens or is flushed, nothing
    // written since can have been played: it all counts. Frames that were
    // queued in a server that went away are gone: with no stream there is no
    // queue (they count as heard, and the player's position moves on over
    // them).
    std::int64_t queuedFramesLocked() const
    {
        if (!m_stream || pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return 0;
        const pa_timing_info *timing = pa_stream_get_timing_info(m_stream);
        if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) {
            // No report yet, or one made stale by a flush or a cork: the
            // next comes within a round trip to the server.
            return m_countRestarted ? m_writtenSinceRestart : m_lastQueued;
        }
        const auto frameBytes = std::int64_t(m_format.channels) * std::int64_t(sizeof(float));
        std::int64_t queued = std::max<std::int64_t>(0, timing->write_index - timing->read_index) / frameBytes;
        if (timing->playing) {
            queued += toFrames(timing->sink_usec);
            timeval until{};
            if (m_corked)
                until = m_corkedAt;
            else
                pa_gettimeofday(&until);
            if (pa_timeval_cmp(&until, &timing->timestamp) > 0)
                queued -= toFrames(pa_timeval_diff(&until, &timing->timestamp));
        }
        m_countRestarted = false;
        m_lastQueued = std::clamp<std::int64_t>(queued, 0, m_writtenSinceOpen);
        return m_lastQueued;
    }

    void restartCount()
    {
        m_writtenSinceRestart = 0;
        m_countRestarted = true;
    }

    // --- connection ---

    void connectContext(bool mayAutospawn)
    {
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, m_name.c_str());
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        m_context = pa_context_new_with_proplist(api(), m_name.c_str(), properties);
        pa_proplist_free(properties);
        if (!m_context) {
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(m_context, &PulseOutput::contextStateChanged, this);
        // A connection that fails at once may report it from inside the
        // call: handled here, after it returns.
        m_connecting = true;
        const int result = pa_context_connect(m_context, nullptr,
                                              mayAutospawn ? PA_CONTEXT_NOFLAGS : PA_CONTEXT_NOAUTOSPAWN, nullptr);
        m_connecting = false;
        if (result < 0 || !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            connectionLost();
    }

    void closeContext()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context)))
            pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // The server refused us, was never there or went away: whatever it held
    // of the stream is lost. Tries again after a pause while running.
    void connectionLost()
    {
        closeStream();
        closeContext();
        if (m_running)
            scheduleRetry();
    }

    void scheduleRetry()
    {
        cancelRetry();
        if (!m_started)
            return;
        timeval due{};
        pa_gettimeofday(&due);
        pa_timeval_add(&due, m_retryPause);
        m_retryPause = std::min(m_retryPause * 2, longestRetryPause);
        m_retry = api()->time_new(api(), &due, &PulseOutput::retryDue, this);
    }

    void cancelRetry()
    {
        if (m_retry) {
            api()->time_free(m_retry);
            m_retry = nullptr;
        }
    }

    static void retryDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        api->time_free(event);
        self->m_retry = nullptr;
        if (!self->m_started)
            return;
        if (!self->m_context)
            self->connectContext(false);
        else if (!self->m_stream && pa_context_get_state(self->m_context) == PA_CONTEXT_READY)
            self->openStream();
    }

    static void contextStateChanged(pa_context *context, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->openStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (!self->m_connecting)
                self->connectionLost();
            break;
        default:
            break;
        }
    }

    // --- stream ---

    void openStream()
    {
        const pa_sample_spec layout{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(m_format.sampleRate),
                                    static_cast<std::uint8_t>(m_format.channels)};
        pa_channel_map channels{};
        pa_channel_map_init_auto(&channels, layout.channels, PA_CHANNEL_MAP_DEFAULT);
        pa_proplist *properties = pa_proplist_new();
        pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
        m_stream = pa_stream_new_with_proplist(m_context, m_name.c_str(), &layout, &channels, properties);
        pa_proplist_free(properties);
        if (!m_stream) {
            scheduleRetry();
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseOutput::streamStateChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseOutput::streamWritable, this);

        // The latency is the stream's and the sink's together (ADJUST_LATENCY):
        // the server splits it between the sink's buffer and ours.
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(targetLatency, &layout));
        buffer.prebuf = static_cast<std::uint32_t>(-1);
        buffer.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(requestSize, &layout));
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        // No device: the server's default sink, and the server moves the
        // stream when the default changes.
        auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
        if (!m_running)
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
        m_corked = !m_running;
        pa_gettimeofday(&m_corkedAt);
        m_writtenSinceOpen = 0;
        m_lastQueued = 0;
        restartCount();
        if (pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, nullptr, nullptr) < 0) {
            closeStream();
            scheduleRetry();
        }
    }

    void closeStream()
    {
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream)))
            pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }

    void applyRunning()
    {
        if (m_corked == !m_running)
            return;
        m_corked = !m_running;
        pa_gettimeofday(&m_corkedAt);
        forget(pa_stream_cork(m_stream, m_corked ? 1 : 0, nullptr, nullptr));
        forget(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }

    static void streamStateChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->m_retryPause = firstRetryPause;
            self->applyRunning();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The stream alone (the context's own failure is handled by the
            // context, before its streams hear of it): say the server has no
            // sink to play on for the moment. Opens it again after a pause.
            self->closeStream();
            if (self->m_running)
                self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void streamWritable(pa_stream *stream, size_t bytes, void *userdata)
    {
        static_cast<PulseOutput *>(userdata)->fill(stream, bytes);
    }

    void fill(pa_stream *stream, size_t bytes)
    {
        const auto frameBytes = static_cast<size_t>(m_format.channels) * sizeof(float);
        const auto frames = static_cast<std::int64_t>(bytes / frameBytes);
        if (frames <= 0)
            return;
        m_scratch.resize(static_cast<size_t>(frames * m_format.channels));
        if (m_renderer)
            m_renderer->render(m_scratch.data(), frames);
        else
            std::fill(m_scratch.begin(), m_scratch.end(), 0.0F);
        if (pa_stream_write(stream, m_scratch.data(), static_cast<size_t>(frames) * frameBytes, nullptr, 0,
                            PA_SEEK_RELATIVE)
            == 0) {
            m_writtenSinceOpen += frames;
            m_writtenSinceRestart += frames;
        }
    }

    const std::string m_name;
    const SampleFormat m_format;
    pa_threaded_mainloop *const m_mainloop;

    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_retry = nullptr;
    pa_usec_t m_retryPause = firstRetryPause;
    AudioRenderer *m_renderer = nullptr;
    bool m_started = false;
    bool m_running = false;
    bool m_corked = false;
    timeval m_corkedAt{}; // when the stream was last corked
    bool m_connecting = false;
    std::vector<float> m_scratch;
    // Frames written into the current stream, and since it opened or was
    // last flushed (see queuedFramesLocked).
    std::int64_t m_writtenSinceOpen = 0;
    std::int64_t m_writtenSinceRestart = 0;
    mutable bool m_countRestarted = true;
    mutable std::int64_t m_lastQueued = 0;
};

} // namespace

std::unique_ptr<AudioOutput> createPlatformOutput(const std::string &applicationName)
{
    return std::make_unique<PulseOutput>(applicationName, SampleFormat{44100, 2});
}

} // namespace mossgate::audio_backend
