#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace mossgate::audio_backend {

// A single-producer single-consumer ring of samples, allocated once: the
// decoding thread writes, the output's thread reads, neither waits for the
// other nor takes a lock. Indices count samples since the last reset and
// only grow, so full and empty need no extra flag.
class SampleRing
{
public:
    // The memory is not cleared: pages are touched as the ring first fills.
    explicit SampleRing(std::size_t capacity)
        : m_data(std::make_unique_for_overwrite<float[]>(capacity)), m_capacity(capacity)
    {
    }
    SampleRing(const SampleRing &) = delete;
    SampleRing &operator=(const SampleRing &) = delete;

    std::size_t capacity() const { return m_capacity; }

    // Samples ready to read. Exact on the consumer's thread; from any other,
    // a value that was true a moment ago.
    std::size_t size() const
    {
        const auto written = m_write.load(std::memory_order_acquire);
        const auto read = m_read.load(std::memory_order_acquire);
        return std::size_t(written - read);
    }

    // --- Producer's thread

    std::size_t space() const { return m_capacity - size(); }

    // Copies up to `count` samples in; returns how many fitted.
    std::size_t write(const float *in, std::size_t count)
    {
        const auto written = m_write.load(std::memory_order_relaxed);
        const auto read = m_read.load(std::memory_order_acquire);
        count = std::min(count, m_capacity - std::size_t(written - read));
        copyIn(in, written, count);
        m_write.store(written + count, std::memory_order_release);
        return count;
    }

    // --- Consumer's thread

    // Copies up to `count` samples out; returns how many there were.
    std::size_t read(float *out, std::size_t count)
    {
        const auto read = m_read.load(std::memory_order_relaxed);
        const auto written = m_write.load(std::memory_order_acquire);
        count = std::min(count, std::size_t(written - read));
        copyOut(out, read, count);
        m_read.store(read + count, std::memory_order_release);
        return count;
    }

    // --- Neither side running (both stopped by their owners' own means)

    void reset()
    {
        m_read.store(0, std::memory_order_relaxed);
        m_write.store(0, std::memory_order_release);
    }

private:
    // The ring's part from index `at` on, `count` samples, wrapping once.
    void copyIn(const float *in, std::uint64_t at, std::size_t count)
    {
        const std::size_t start = std::size_t(at % m_capacity);
        const std::size_t first = std::min(count, m_capacity - start);
        std::memcpy(m_data.get() + start, in, first * sizeof(float));
        std::memcpy(m_data.get(), in + first, (count - first) * sizeof(float));
    }
    void copyOut(float *out, std::uint64_t at, std::size_t count) const
    {
        const std::size_t start = std::size_t(at % m_capacity);
        const std::size_t first = std::min(count, m_capacity - start);
        std::memcpy(out, m_data.get() + start, first * sizeof(float));
        std::memcpy(out + first, m_data.get(), (count - first) * sizeof(float));
    }

    const std::unique_ptr<float[]> m_data;
    const std::size_t m_capacity;
    // Apart, so that each side's writes do not evict the other's line.
    alignas(64) std::atomic<std::uint64_t> m_write{0};
    alignas(64) std::atomic<std::uint64_t> m_read{0};
};

} // namespace mossgate::audio_backend
