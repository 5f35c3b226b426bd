#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// Keeps an output's OutputHealth: its thread notes each render call and
// each underflow; any thread reads. Lock-free.
class HealthMeter
{
public:
    using Clock = std::chrono::steady_clock;

    // On the output's thread, around each render call made while the
    // stream plays (the gap between calls counts only then).
    Clock::time_point renderBegins()
    {
        const auto now = Clock::now();
        if (m_lastBegin && m_settled)
            raise(m_longestGap, now - *m_lastBegin);
        // The gap after the first call is the device's start, not a stall.
        m_settled = m_lastBegin.has_value();
        m_lastBegin = now;
        return now;
    }
    void renderEnds(Clock::time_point began) { raise(m_longestRender, Clock::now() - began); }
    // Paused, flushed, reconnected: the next render call starts afresh.
    void restart()
    {
        m_lastBegin.reset();
        m_settled = false;
    }

    // The device or server ran dry for `length` (zero when unknown yet).
    void underflow(Clock::duration length = {})
    {
        m_underflows.fetch_add(1, std::memory_order_relaxed);
        raise(m_longestUnderflow, length);
    }
    // The length of the last underflow, once known.
    void underflowLasted(Clock::duration length) { raise(m_longestUnderflow, length); }

    OutputHealth read() const
    {
        using std::chrono::microseconds;
        return {.underflows = m_underflows.load(std::memory_order_relaxed),
                .longestUnderflow = microseconds(m_longestUnderflow.load(std::memory_order_relaxed)),
                .longestRenderGap = microseconds(m_longestGap.load(std::memory_order_relaxed)),
                .longestRender = microseconds(m_longestRender.load(std::memory_order_relaxed))};
    }

private:
    static void raise(std::atomic<std::int64_t> &longest, Clock::duration length)
    {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
        auto seen = longest.load(std::memory_order_relaxed);
        while (us > seen && !longest.compare_exchange_weak(seen, us, std::memory_order_relaxed)) {}
    }

    // The output's thread's own.
    std::optional<Clock::time_point> m_lastBegin;
    bool m_settled = false;
    std::atomic<std::uint64_t> m_underflows{0};
    std::atomic<std::int64_t> m_longestUnderflow{0};
    std::atomic<std::int64_t> m_longestGap{0};
    std::atomic<std::int64_t> m_longestRender{0};
};

// The outputs' debug output: they use no Qt, so a line of their own on
// the standard error, written in one call.
inline void logOutput(const std::string &message)
{
    std::fprintf(stderr, "mossgate.audio.output: %s\n", message.c_str());
}

// Whether an output can reach the listener now (AudioOutput::deviceAvailable):
// its thread says when it gets there and when it loses it, and why; any
// thread reads. The reason is logged once for each loss, not again for
// every retry that fails the same way.
class DeviceAvailability
{
public:
    bool available() const { return m_available.load(std::memory_order_acquire); }

    // On the output's thread.
    void reached()
    {
        m_available.store(true, std::memory_order_release);
        m_lastReason.clear();
    }
    void lost(const std::string &why)
    {
        const bool was = m_available.exchange(false, std::memory_order_acq_rel);
        if (was || why != m_lastReason)
            logOutput(why);
        m_lastReason = why;
    }

private:
    std::atomic<bool> m_available{false};
    std::string m_lastReason; // the output's thread's own
};

} // namespace mossgate::audio_backend
