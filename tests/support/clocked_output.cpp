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
    const auto samples = static_cast<std::size_t>(m_periodFrames * m_settings.format.channels);
    if (m_running && m_renderer && m_queue.empty() && m_queuedPeriods == 0) {
        // No queue: what is rendered is heard in the same period.
        m_queue.emplace_back(samples);
        m_renderer->render(m_queue.back().data(), m_periodFrames);
    }
    if (m_running && !m_queue.empty()) {
        heard = std::move(m_queue.front());
        m_queue.pop_front();
        m_heard += m_periodFrames;
    } else {
        heard.assign(samples, 0.0F);
    }
    while (m_renderer && std::ssize(m_queue) < m_queuedPeriods) {
        std::vector<float> block(samples);
        m_renderer->render(block.data(), m_periodFrames);
        m_queue.push_back(std::move(block));
    }
    updateQueued();
    ++m_periods;
}

void ClockedOutput::updateQueued()
{
    m_queued = std::int64_t(m_queue.size()) * m_periodFrames;
}

} // namespace mossgate::test
