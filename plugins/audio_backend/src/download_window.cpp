/*
 * Keeps the bytes of an HTTP object around its reader and decides what each read does. plan()
 * picks an action from the reader's offset, copy() serves held bytes and drops those that fall
 * more than behindLimit behind, and relocate() carries out Return, Peek or Move. The download
 * writes through appendSpace() and then appended(), in that order, because appended() trims the
 * space appendSpace() added. RateMeter times only the runs in which bytes flow, and reach() turns
 * that rate into how far past the end a read still waits.
 */
#include "download_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace mossgate::audio_backend {

namespace {

// A run measures the rate once it has lasted this long or brought this
// much: a fast line brings a whole answer in a millisecond.
constexpr RateMeter::Clock::duration measuringTime = std::chrono::milliseconds(50);
constexpr std::int64_t measuringBytes = 64 * 1024;
// Dropped bytes are erased from the front once there are this many (and
// half of what is stored): not at every read.
constexpr std::size_t eraseChunk = 64 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// RateMeter

void RateMeter::started(Clock::time_point at)
{
    // Closes any open run first, so that its measured rate is kept as the last rate before the new
    // run begins.
    stopped();
    m_runStart = at;
    m_lastArrival = at;
    m_runBytes = 0;
}

void RateMeter::arrived(std::int64_t bytes, Clock::time_point at)
{
    if (!m_runStart) {
        m_runStart = at;
        m_lastArrival = at;
        m_runBytes = 0;
        return;
    }
    m_runBytes += bytes;
    m_lastArrival = at;
}

void RateMeter::stopped()
{
    if (!m_runStart)
        return;
    if (const std::optional<double> run = measured(m_runBytes, m_lastArrival - *m_runStart))
        m_lastRate = run;
    m_runStart.reset();
}

std::optional<double> RateMeter::rate() const
{
    if (m_runStart) {
        if (const std::optional<double> run = measured(m_runBytes, m_lastArrival - *m_runStart))
            return run;
    }
    return m_lastRate;
}

std::optional<double> RateMeter::measured(std::int64_t bytes, Clock::duration time)
{
    // For example, 30 ms with 10 KiB gives no rate, while 30 ms with 64 KiB does.
    if (time < measuringTime && bytes < measuringBytes)
        return std::nullopt;
    // The 1 ms floor keeps a burst that arrives all at one instant from dividing by zero: 64 KiB
    // in 0 ms counts as 65,536,000 bytes per second.
    const double seconds = std::chrono::duration<double>(std::max<Clock::duration>(time, std::chrono::milliseconds(1)))
                               .count();
    return double(bytes) / seconds;
}

// ---------------------------------------------------------------------------
// DownloadWindow

void DownloadWindow::Span::clear(std::int64_t at)
{
    bytes.clear();
    head = 0;
    start = at;
    complete = false;
    peek = false;
}

void DownloadWindow::Span::dropBefore(std::int64_t offset)
{
    // Clamped to end() so head never passes bytes.size(). For example, with start 1000 and 500
    // bytes held, offset 1200 moves head on by 200 and start to 1200.
    const std::int64_t keepFrom = std::min(offset, end());
    if (keepFrom <= start)
        return;
    head += std::size_t(keepFrom - start);
    start = keepFrom;
    if (head == bytes.size()) {
        bytes.clear();
        head = 0;
    } else if (head >= eraseChunk && head >= bytes.size() / 2) {
        bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(head));
        head = 0;
    }
}

DownloadWindow::DownloadWindow(WindowSettings settings) : m_settings(settings)
{
    // A negative behindLimit would drop bytes ahead of the reader in dropBefore().
    m_settings.aheadLimit = std::max<std::int64_t>(m_settings.aheadLimit, 1);
    m_settings.behindLimit = std::max<std::int64_t>(m_settings.behindLimit, 0);
}

std::int64_t DownloadWindow::reach() const
{
    // Keeps most at or above minimumReach even when maximumReach is set below it.
    const std::int64_t most = std::max(m_settings.maximumReach, m_settings.minimumReach);
    const std::optional<double> bytesPerSecond = m_rate.rate();
    if (!bytesPerSecond)
        return m_settings.minimumReach;
    // For example, 200,000 bytes/s over a 500 ms horizon gives 100,000 bytes, which lies between
    // both bounds and is returned as it is.
    const double due = *bytesPerSecond * std::chrono::duration<double>(m_settings.waitHorizon).count();
    if (due >= double(most))
        return most;
    return std::max(m_settings.minimumReach, std::int64_t(std::llround(due)));
}

bool DownloadWindow::reachable(const Span &span) const
{
    return m_readPosition >= span.start && m_readPosition <= span.end() + reach();
}

DownloadWindow::Plan DownloadWindow::plan() const
{
    // The checks run in this order: held bytes win, and a parked window is tried only once the
    // current one cannot serve the read.
    if (m_readPosition >= m_current.start && m_readPosition < m_current.end())
        return Plan::Copy;
    if (m_size && m_readPosition >= *m_size)
        return Plan::EndOfStream;
    if (reachable(m_current))
        return Plan::Wait;
    if (m_parked && reachable(*m_parked))
        return Plan::Return;
    // A second look elsewhere from a look at the end keeps the window parked
    // (the one the reader plays from) and drops the look.
    if (m_size && !m_current.peek && m_readPosition >= *m_size - m_settings.tail)
        return Plan::Peek;
    return Plan::Move;
}

std::int64_t DownloadWindow::copy(char *data, std::int64_t size)
{
    // The count is negative when the reader is past end(), and 0 is returned.
    const std::int64_t count = std::min(size, m_current.end() - m_readPosition);
    if (count <= 0 || m_readPosition < m_current.start)
        return 0;
    std::memcpy(data, m_current.bytes.data() + m_current.head + std::size_t(m_readPosition - m_current.start),
                std::size_t(count));
    m_readPosition += count;
    m_current.dropBefore(m_readPosition - m_settings.behindLimit);
    return count;
}

void DownloadWindow::relocate(Plan plan)
{
    switch (plan) {
    case Plan::Return:
        // The window being left becomes the parked one, so a further look at the end can return to
        // it.
        std::swap(m_current, *m_parked);
        break;
    case Plan::Peek:
        m_parked = std::move(m_current);
        m_current = {};
        m_current.clear(m_readPosition);
        m_current.peek = true;
        break;
    case Plan::Move:
        m_current.clear(m_readPosition);
        break;
    case Plan::Copy:
    case Plan::EndOfStream:
    case Plan::Wait:
        return;
    }
    // Each relocation ends the rate run, because the new window's bytes only come after a new
    // request.
    m_rate.stopped();
}

std::optional<std::int64_t> DownloadWindow::parkedStart() const
{
    if (!m_parked)
        return std::nullopt;
    return m_parked->start;
}

std::int64_t DownloadWindow::room() const
{
    if (!reachable(m_current))
        return 0;
    const std::int64_t ahead = std::max<std::int64_t>(0, m_current.end() - m_readPosition);
    // For example, a 32 MiB limit with 1 MiB held ahead leaves 31 MiB.
    return m_settings.aheadLimit - ahead;
}

char *DownloadWindow::appendSpace(std::int64_t count)
{
    // A negative count makes no space.
    m_pendingSpace = std::max<std::int64_t>(count, 0);
    const std::size_t old = m_current.bytes.size();
    m_current.bytes.resize(old + std::size_t(m_pendingSpace));
    return m_current.bytes.data() + old;
}

void DownloadWindow::appended(std::int64_t count, Clock::time_point at)
{
    // The space appendSpace() made ends the bytes: cut it back to what came.
    const std::int64_t kept = std::clamp<std::int64_t>(count, 0, m_pendingSpace);
    // For example, appendSpace(4096) followed by appended(1000) takes the vector back by 3096
    // bytes.
    m_current.bytes.resize(m_current.bytes.size() - std::size_t(m_pendingSpace - kept));
    m_pendingSpace = 0;
    if (kept == 0)
        return;
    m_rate.arrived(kept, at);
    m_current.dropBefore(m_readPosition - m_settings.behindLimit);
}

} // namespace mossgate::audio_backend
