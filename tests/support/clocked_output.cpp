/*
 * Simulates a sound card on a thread of its own. run wakes once per period on a fixed deadline;
 * tick plays one period from the queue, or straight from the renderer when no queue is wanted, and
 * then refills the queue; the listener then gets the period with the lock released. All non-atomic
 * state is guarded by m_mutex, so calls from other threads take effect between ticks. start
 * creates the thread, so it is called once, after setListener.
 */
#include "clocked_output.h"

#include <algorithm>
#include <utility>

namespace mossgate::test {

ClockedOutput::ClockedOutput(ClockedOutputSettings settings)
    : m_settings(settings)
    , m_periodFrames(std::max<std::int64_t>(
          1, std::int64_t(settings.format.sampleRate) * settings.period.count() / std::int64_t(1000)))
    , m_queuedPeriods(std::max(0, settings.queuedPeriods))
{
}

ClockedOutput::~ClockedOutput()
{
    {
        const std::lock_guard lock(m_mutex);
        // The flag is set under the lock so that the wait's predicate cannot miss it between its
        // check and its sleep.
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ClockedOutput::setListener(Listener listener)
{
    const std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

void ClockedOutput::setQueuedPeriods(int periods)
{
    const std::lock_guard lock(m_mutex);
    m_queuedPeriods = std::max(0, periods);
}

void ClockedOutput::start(audio_backend::AudioRenderer *renderer, bool running)
{
    {
        const std::lock_guard lock(m_mutex);
        m_renderer = renderer;
        m_running = running;
    }
    m_thread = std::thread([this] { run(); });
}

void ClockedOutput::setRunning(bool running)
{
    const std::lock_guard lock(m_mutex);
    m_running = running;
}

void ClockedOutput::withRenderingStopped(const std::function<void()> &change, bool discardQueued)
{
    // The lock is held through both the change and the discard, so no tick can run between them.
    const std::lock_guard lock(m_mutex);
    change();
    if (discardQueued) {
        m_queue.clear();
        updateQueued();
    }
}

void ClockedOutput::run()
{
    std::vector<float> heard;
    auto due = std::chrono::steady_clock::now();
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        // Deadlines step forward from the first one rather than from now. After a late wake,
        // wait_until returns at once for each missed deadline, so the missed periods are caught up
        // back to back.
        due += m_settings.period;
        if (m_wake.wait_until(lock, due, [this] { return m_stopping; }))
            break;
        tick(heard);
        // The listener runs unlocked: it may ask the output anything.
        Listener listener = m_listener;
        lock.unlock();
        if (listener)
            listener(heard.data(), m_periodFrames);
        lock.lock();
    }
}

void ClockedOutput::tick(std::vector<float> &heard)
{
    const auto channels = std::size_t(m_settings.format.channels);
    const auto periodSamples = static_cast<std::size_t>(m_periodFrames) * channels;
    heard.assign(periodSamples, 0.0F);
    // The direct path is used only when nothing is queued and the wanted depth is zero.
    if (m_running && m_renderer && m_queue.empty() && m_queuedPeriods == 0) {
        // No queue: what is rendered is heard in the same period.
        const auto rendered = std::clamp<std::int64_t>(m_renderer->render(heard.data(), m_periodFrames), 0,
                                                       m_periodFrames);
        // Whatever the renderer did not fill is zeroed.
        std::fill(heard.begin() + std::ptrdiff_t(std::size_t(rendered) * channels), heard.end(), 0.0F);
        m_heard += rendered;
    } else if (m_running) {
        // What the queue holds of this period; a queue that ran dry (the
        // renderer waited for sound) plays silence for the rest.
        const std::size_t count = std::min(m_queue.size(), periodSamples);
        std::copy_n(m_queue.begin(), count, heard.begin());
        m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(count));
        // Only frames taken from the queue are counted; silence after a dry queue is not.
        m_heard += std::int64_t(count / channels);
    }
    if (const float volume = m_volume.load(); volume != 1.0F) {
        for (float &sample : heard)
            sample *= volume;
    }
    // Kept full from the renderer, which may give less than asked.
    const std::size_t wanted = periodSamples * std::size_t(m_queuedPeriods);
    while (m_renderer && m_queue.size() < wanted) {
        const auto frames = std::int64_t((wanted - m_queue.size()) / channels);
        m_scratch.resize(std::size_t(frames) * channels);
        const auto rendered = std::clamp<std::int64_t>(m_renderer->render(m_scratch.data(), frames), 0, frames);
        m_queue.insert(m_queue.end(), m_scratch.begin(),
                       m_scratch.begin() + std::ptrdiff_t(std::size_t(rendered) * channels));
        // A short render means the renderer has nothing more for now, so the loop stops instead of
        // asking again.
        if (rendered < frames)
            break;
    }
    updateQueued();
    ++m_periods;
}

void ClockedOutput::updateQueued()
{
    // The queue holds interleaved samples, so dividing by the channel count gives frames.
    m_queued = std::int64_t(m_queue.size()) / m_settings.format.channels;
}

} // namespace mossgate::test
