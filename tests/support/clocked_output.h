#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "mossgate/audio_output.h"

namespace mossgate::test {

struct ClockedOutputSettings {
    // Mono suits the tone checks; the player converts to whatever is set.
    audio_backend::SampleFormat format{44100, 1};
    // The device's clock: one period is heard every `period`.
    std::chrono::milliseconds period{10};
    // Rendered periods held before they are heard, as a sound card's buffer.
    int queuedPeriods = 2;
};

// An output for tests that behaves like a sound card without one: a thread
// of its own that, on a steady clock, plays one period every `period` from
// a queue it keeps full from the renderer (as far as the renderer gives:
// one that waits for sound gives less). What the listener would hear,
// period after period in real time, goes to the listener callback: the
// oldest rendered frames while running, silence while paused or where the
// queue ran dry (after a discard, before the first render). A late thread
// catches up the periods it missed at once, so the count of periods heard
// follows the clock.
//
// Like the platform outputs, it fills its queue even while paused (after a
// start or a discard), so a play is heard at once.
class ClockedOutput final : public audio_backend::AudioOutput
{
public:
    // What the listener hears: one period of interleaved samples. Called on
    // the output's thread, never with its lock held, in the order heard.
    using Listener = std::function<void(const float *samples, std::int64_t frames)>;

    explicit ClockedOutput(ClockedOutputSettings settings = {});
    ~ClockedOutput() override;

    // Before start(); the listener is called from the output's thread.
    void setListener(Listener listener);
    // The queue's depth from the next period on.
    void setQueuedPeriods(int periods);

    std::int64_t periodFrames() const { return m_periodFrames; }
    // Rendered frames the listener has heard so far (silence not counted).
    std::int64_t heardFrames() const { return m_heard.load(); }
    // Periods played since start(), silent or not: the device's clock.
    std::int64_t periodsPlayed() const { return m_periods.load(); }

    audio_backend::SampleFormat format() const override { return m_settings.format; }
    void start(audio_backend::AudioRenderer *renderer, bool running) override;
    void setRunning(bool running) override;
    void withRenderingStopped(const std::function<void()> &change, bool discardQueued) override;
    std::int64_t queuedFrames() const override { return m_queued.load(); }
    // Applied to each period as it is heard, as a device's stream volume.
    void setVolume(float volume) override { m_volume.store(volume); }
    audio_backend::OutputHealth health() const override { return {}; }

private:
    void run();
    // One period of the clock: plays, then refills. Returns what was heard.
    void tick(std::vector<float> &heard);
    void updateQueued();

    const ClockedOutputSettings m_settings;
    const std::int64_t m_periodFrames;
    Listener m_listener;

    std::mutex m_mutex; // guards all below but the atomics
    std::condition_variable m_wake;
    audio_backend::AudioRenderer *m_renderer = nullptr;
    bool m_running = false;
    bool m_stopping = false;
    int m_queuedPeriods;
    // Rendered samples not yet heard.
    std::deque<float> m_queue;
    std::vector<float> m_scratch;

    std::atomic<std::int64_t> m_queued{0};
    std::atomic<float> m_volume{1.0F};
    std::atomic<std::int64_t> m_heard{0};
    std::atomic<std::int64_t> m_periods{0};
    std::thread m_thread;
};

} // namespace mossgate::test
