#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace mossgate::audio_backend {

// The sample layout the player hands to an output: interleaved 32-bit float
// frames of `channels` samples at `sampleRate`. An output chooses it once,
// when it is made; the decoders convert every entry to it.
struct SampleFormat {
    int sampleRate = 44100;
    int channels = 2;
    bool operator==(const SampleFormat &) const = default;
};

// Where the output pulls its samples from: the player's timeline. Called on
// the output's own thread, with the output's lock held (see
// AudioOutput::withRenderingStopped).
class AudioRenderer
{
public:
    virtual ~AudioRenderer() = default;
    // Fills up to `frames` whole frames at `out` and returns how many it
    // filled. Fewer when the player waits for sound it has not got yet (an
    // entry opening, a seek, a stream waiting for the network): the output
    // hands over only those and asks again a few milliseconds later, so that
    // no silence of its own making stands queued before the sound. Silence
    // the player means (nothing to play, the end of the queue) is rendered.
    // Real-time safe: never blocks, takes no lock, allocates and frees nothing.
    virtual std::int64_t render(float *out, std::int64_t frames) = 0;
};

// How an output's pull held up while it ran: the times the device or sound
// server ran out of sound (each one a hole the listener heard), and how
// steadily the output's thread came for more.
struct OutputHealth {
    // Not counted: a run dry while the renderer itself had nothing (the
    // player says buffering then).
    std::uint64_t underflows = 0;
    // The longest of those holes, as far as the output can tell.
    std::chrono::microseconds longestUnderflow{0};
    // The longest time between two render calls while running, and the
    // longest render call: where a hole's cause lies (a late thread, a slow
    // renderer).
    std::chrono::microseconds longestRenderGap{0};
    std::chrono::microseconds longestRender{0};
};

// A thin sink for the player's samples: the sound server or device of the
// platform, or a test's probe. It pulls from its renderer in real time while
// running and keeps going by itself through trouble at its end (a sound
// server that restarts, a device that goes away): it reconnects and pulls on
// where it stopped.
//
// All calls come from the player's thread.
class AudioOutput
{
public:
    virtual ~AudioOutput() = default;

    // The layout this output takes, fixed for its life.
    virtual SampleFormat format() const = 0;

    // Starts pulling from `renderer` (which outlives the output) as soon as
    // there is a device; with `running` false it stays stopped until
    // setRunning(true). Called once. A stopped output may still fill its
    // queue (after the start, after a discard), so that a play is heard at
    // once: render() is called while paused too.
    virtual void start(AudioRenderer *renderer, bool running) = 0;

    // Runs or stops the pull: playing and paused. A stop keeps what was
    // handed over and not yet heard; running again plays it at once (no
    // stale stream clock: the first sample is heard within the device's
    // latency).
    virtual void setRunning(bool running) = 0;

    // Runs `change` while no render call is under way, then drops every
    // frame handed over and not yet heard, so that what the renderer gives
    // next is heard next (a seek, a switch of entry). `change` runs with the
    // output's lock held: of the output it may call queuedFrames() only.
    virtual void withRenderingStopped(const std::function<void()> &change, bool discardQueued) = 0;

    // Frames handed over by render() and not yet heard: where the listener
    // is behind the renderer. Safe from any thread.
    virtual std::int64_t queuedFrames() const = 0;

    // The listener's volume, 0 to 1, linear in amplitude. Applied where the
    // stream is mixed (the sound server's or the device's own stream
    // volume), not to the queued samples, so that a change is heard within
    // the device's latency however much is queued; kept across reconnections.
    virtual void setVolume(float volume) = 0;

    // Since start(). Safe from any thread.
    virtual OutputHealth health() const = 0;

    // Whether what is handed over can reach the listener now: connected to
    // the sound server, or the device open. False while there is none (no
    // sound server, no output device) and while the output reconnects; the
    // output logs why each time this turns false. Safe from any thread.
    virtual bool deviceAvailable() const { return true; }
};

} // namespace mossgate::audio_backend
