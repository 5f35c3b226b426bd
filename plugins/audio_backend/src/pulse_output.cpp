// The Linux output: one PulseAudio playback stream on libpulse's threaded
// mainloop (PipeWire desktops serve the same protocol through pipewire-pulse).
//
// Everything below runs either on the mainloop's thread (its callbacks, with
// the mainloop's lock held) or on the player's thread with that lock taken,
// so the lock guards every member but those fixed at construction.
#include "mossgate/growing_pause.h"
#include "output_health.h"
#include "platform_output.h"
#include "thread_priority.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace mossgate::audio_backend {

namespace {

// How much sound the server keeps queued for the stream, besides what the
// sink has mixed ahead of it (about half as much again): what a stall of
// this process (a loaded machine, a burst of page faults, a descheduled
// thread) may last before the listener hears a hole. Half a second, as
// desktop players keep; the listener's controls do not wait for it: a pause
// corks, a seek or a change of entry flushes, and the volume is the stream's
// own, applied where the server mixes.
constexpr pa_usec_t queueLength = 500 * PA_USEC_PER_MSEC;
// What the server needs queued to start playing again after running dry:
// one piece of the size it asks for at the least, not the whole queue, so a
// hole lasts no longer than the stall that made it.
constexpr pa_usec_t restartLength = 50 * PA_USEC_PER_MSEC;
// While the renderer waits for sound (an entry opening, a seek), how soon it
// is asked again: the sound starts at most this much after it is ready.
constexpr pa_usec_t refillPause = 5 * PA_USEC_PER_MSEC;
// Pauses between attempts to reach the sound server: a restarted server is
// found again within a second.
constexpr GrowingPause retryPauses{std::chrono::milliseconds(50), std::chrono::milliseconds(500)};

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
                m_retries = 0;
                connectContext(false);
            } else if (!m_context) {
                cancelRetry();
            }
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    void setVolume(float volume) override
    {
        if (!m_mainloop)
            return;
        pa_threaded_mainloop_lock(m_mainloop);
        m_volume = std::clamp(volume, 0.0F, 1.0F);
        if (m_context && m_stream && pa_stream_get_state(m_stream) == PA_STREAM_READY) {
            const pa_cvolume level = streamVolume();
            forget(pa_context_set_sink_input_volume(m_context, pa_stream_get_index(m_stream), &level, nullptr, nullptr));
        }
        pa_threaded_mainloop_unlock(m_mainloop);
    }

    OutputHealth health() const override { return m_health.read(); }

    bool deviceAvailable() const override { return m_availability.available(); }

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
            m_health.restart();
            m_underflowAt.reset();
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
    pa_cvolume streamVolume() const
    {
        pa_cvolume level{};
        pa_cvolume_set(&level, static_cast<unsigned>(m_format.channels), pa_sw_volume_from_linear(double(m_volume)));
        return level;
    }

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
            m_availability.lost("no PulseAudio context could be made; trying again");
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
            connectionLost("cannot connect to the sound server");
    }

    // The context's last error, as PulseAudio words it.
    std::string contextError() const { return m_context ? pa_strerror(pa_context_errno(m_context)) : "no connection"; }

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
    void connectionLost(const std::string &what)
    {
        m_availability.lost(what + ": " + contextError() + (m_running ? "; trying again" : "; trying again on play"));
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
        const auto pause = retryPauses.at(m_retries);
        m_retries = std::min(m_retries + 1, 16);
        m_retry = startTimer(pa_usec_t(pause.count()) * PA_USEC_PER_MSEC, &PulseOutput::retryDue);
    }

    void cancelRetry() { stopTimer(m_retry); }

    // A one-shot timer of the mainloop, calling `due` with this output.
    pa_time_event *startTimer(pa_usec_t after, pa_time_event_cb_t due)
    {
        timeval at{};
        pa_gettimeofday(&at);
        pa_timeval_add(&at, after);
        return api()->time_new(api(), &at, due, this);
    }

    void stopTimer(pa_time_event *&timer)
    {
        if (timer) {
            api()->time_free(timer);
            timer = nullptr;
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
                self->connectionLost("lost the sound server");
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
            m_availability.lost("cannot make a stream: " + contextError() + "; trying again");
            scheduleRetry();
            return;
        }
        pa_stream_set_state_callback(m_stream, &PulseOutput::streamStateChanged, this);
        pa_stream_set_write_callback(m_stream, &PulseOutput::streamWritable, this);
        pa_stream_set_underflow_callback(m_stream, &PulseOutput::streamUnderflow, this);
        pa_stream_set_started_callback(m_stream, &PulseOutput::streamStarted, this);

        // `queueLength` is the stream's own queue at the server; the server
        // picks the size of its requests and the sink's buffer from it (the
        // sink mixes about half a second less two requests ahead). It asks
        // for more in large pieces, about twice a second, which keeps its
        // own work and our wake-ups low. A cork, a flush and a change of the
        // stream's volume still act on what is heard next: PulseAudio
        // rewinds the sink over what it had mixed ahead (and PipeWire keeps
        // its sink's buffer short whatever a stream asks). A stream that
        // asks for an overall latency instead (ADJUST_LATENCY) had requests
        // answered twice as often and cost the server several times the
        // CPU.
        pa_buffer_attr buffer{};
        buffer.maxlength = static_cast<std::uint32_t>(-1);
        buffer.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(queueLength, &layout));
        buffer.prebuf = static_cast<std::uint32_t>(pa_usec_to_bytes(restartLength, &layout));
        buffer.minreq = static_cast<std::uint32_t>(-1);
        buffer.fragsize = static_cast<std::uint32_t>(-1);
        // No device: the server's default sink, and the server moves the
        // stream when the default changes.
        auto flags = PA_STREAM_AUTO_TIMING_UPDATE;
        if (!m_running)
            flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
        m_corked = !m_running;
        pa_gettimeofday(&m_corkedAt);
        m_writtenSinceOpen = 0;
        m_lastQueued = 0;
        restartCount();
        m_health.restart();
        m_underflowAt.reset();
        const pa_cvolume level = streamVolume();
        if (pa_stream_connect_playback(m_stream, nullptr, &buffer, flags, &level, nullptr) < 0) {
            m_availability.lost("cannot open a stream: " + contextError() + "; trying again");
            closeStream();
            scheduleRetry();
        }
    }

    void closeStream()
    {
        cancelRefill();
        m_rendererDry = false;
        if (!m_stream)
            return;
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        pa_stream_set_started_callback(m_stream, nullptr, nullptr);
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
        m_health.restart();
        m_underflowAt.reset();
        forget(pa_stream_cork(m_stream, m_corked ? 1 : 0, nullptr, nullptr));
        forget(pa_stream_update_timing_info(m_stream, nullptr, nullptr));
    }

    static void streamStateChanged(pa_stream *stream, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            self->m_retries = 0;
            self->m_availability.reached();
            self->applyRunning();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The stream alone (the context's own failure is handled by the
            // context, before its streams hear of it): say the server has no
            // sink to play on for the moment. Opens it again after a pause.
            self->m_availability.lost(
                std::string("the stream ") + (pa_stream_get_state(stream) == PA_STREAM_FAILED ? "failed" : "was closed")
                + ": " + self->contextError() + (self->m_running ? "; trying again" : "; trying again on play"));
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

    // The server ran out of our sound while playing: a hole the listener
    // hears, until it has a request's worth again (started). Not the
    // output's fault when the renderer itself had nothing to give.
    static void streamUnderflow(pa_stream *, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        if (self->m_rendererDry)
            return;
        self->m_health.underflow();
        self->m_underflowAt = HealthMeter::Clock::now();
    }

    static void streamStarted(pa_stream *, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        if (self->m_underflowAt)
            self->m_health.underflowLasted(HealthMeter::Clock::now() - *self->m_underflowAt);
        self->m_underflowAt.reset();
    }

    // The renderer had less than the server asked for: asks it again after
    // a short pause for what the server still wants. The server asks again
    // by itself only once it has played some of what it holds.
    void scheduleRefill()
    {
        if (!m_refill)
            m_refill = startTimer(refillPause, &PulseOutput::refillDue);
    }

    void cancelRefill() { stopTimer(m_refill); }

    static void refillDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
    {
        auto *self = static_cast<PulseOutput *>(userdata);
        api->time_free(event);
        self->m_refill = nullptr;
        if (self->m_stream && pa_stream_get_state(self->m_stream) == PA_STREAM_READY) {
            const size_t writable = pa_stream_writable_size(self->m_stream);
            if (writable != static_cast<size_t>(-1) && writable > 0)
                self->fill(self->m_stream, writable);
        }
    }

    // Renders straight into the server's memory block: no copy, and no
    // allocation of ours on this thread.
    void fill(pa_stream *stream, size_t bytes)
    {
        if (!m_priorityRaised) {
            m_priorityRaised = true;
            raiseThreadPriority(ThreadRole::Output);
        }
        const auto frameBytes = static_cast<size_t>(m_format.channels) * sizeof(float);
        const bool timed = !m_corked;
        const auto began = timed ? m_health.renderBegins() : HealthMeter::Clock::time_point{};
        bool dry = false;
        while (bytes >= frameBytes && !dry) {
            void *data = nullptr;
            size_t size = bytes;
            if (pa_stream_begin_write(stream, &data, &size) < 0 || !data)
                break;
            size = std::min(size, bytes);
            size -= size % frameBytes;
            auto frames = static_cast<std::int64_t>(size / frameBytes);
            auto *samples = static_cast<float *>(data);
            if (frames > 0 && m_renderer) {
                const std::int64_t rendered = m_renderer->render(samples, frames);
                dry = rendered < frames;
                frames = std::clamp<std::int64_t>(rendered, 0, frames);
            } else {
                std::fill(samples, samples + frames * m_format.channels, 0.0F);
            }
            if (frames == 0) {
                pa_stream_cancel_write(stream);
                break;
            }
            const auto written = static_cast<size_t>(frames) * frameBytes;
            if (pa_stream_write(stream, data, written, nullptr, 0, PA_SEEK_RELATIVE) != 0)
                break;
            m_writtenSinceOpen += frames;
            m_writtenSinceRestart += frames;
            bytes -= written;
        }
        m_rendererDry = dry;
        if (dry)
            scheduleRefill();
        if (timed)
            m_health.renderEnds(began);
    }

    const std::string m_name;
    const SampleFormat m_format;
    pa_threaded_mainloop *const m_mainloop;

    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    pa_time_event *m_retry = nullptr;
    pa_time_event *m_refill = nullptr;
    // The renderer's last answer was short: it waits for sound.
    bool m_rendererDry = false;
    int m_retries = 0; // failed attempts in a row: the step of retryPauses
    AudioRenderer *m_renderer = nullptr;
    bool m_started = false;
    bool m_running = false;
    bool m_corked = false;
    timeval m_corkedAt{}; // when the stream was last corked
    bool m_connecting = false;
    bool m_priorityRaised = false;
    float m_volume = 1.0F;
    HealthMeter m_health;
    DeviceAvailability m_availability;
    std::optional<HealthMeter::Clock::time_point> m_underflowAt;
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
