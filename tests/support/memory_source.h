#pragma once

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "byte_source.h"

namespace mossgate::test {

// An object held in memory as a byte source: a decoder or a player fed
// without a server. Without a size it is a live stream, which cannot seek;
// with one it may still refuse every move. Reads fail (and keep failing)
// from `failFrom`'s offset on, or once broken down, as a connection that
// breaks; breakDown() and abort() are safe from any thread.
class MemorySource : public audio_backend::ByteSource
{
public:
    enum class Size { Told, Unknown };
    enum class Moves { Free, Refused };

    explicit MemorySource(QByteArray bytes, Size size = Size::Told, Moves moves = Moves::Free)
        : m_bytes(std::move(bytes)), m_sized(size == Size::Told), m_movable(m_sized && moves == Moves::Free)
    {
    }

    void failFrom(qint64 offset, std::string error)
    {
        m_failAt = offset;
        m_error = std::move(error);
    }
    void breakDown() { m_broken = true; }

    std::int64_t read(char *data, std::int64_t size) override
    {
        ++reads;
        if (m_broken || m_aborted || (m_failAt >= 0 && m_offset >= m_failAt)) {
            m_broken = true;
            return failed;
        }
        std::int64_t count = std::min<std::int64_t>(size, m_bytes.size() - m_offset);
        if (m_failAt >= 0)
            count = std::min<std::int64_t>(count, m_failAt - m_offset);
        if (count <= 0)
            return endOfStream;
        std::memcpy(data, m_bytes.constData() + m_offset, std::size_t(count));
        m_offset += count;
        return count;
    }
    bool seek(std::int64_t offset) override
    {
        if (!m_movable || offset < 0)
            return false;
        m_offset = offset;
        return true;
    }
    std::int64_t offset() const override { return m_offset; }
    std::optional<std::int64_t> size() const override
    {
        return m_sized ? std::optional<std::int64_t>(m_bytes.size()) : std::nullopt;
    }
    std::string error() const override { return m_aborted ? "aborted" : m_error; }
    void abort() override { m_aborted = true; }

    int reads = 0;

private:
    const QByteArray m_bytes;
    const bool m_sized;
    const bool m_movable;
    std::int64_t m_offset = 0;
    qint64 m_failAt = -1;
    std::atomic<bool> m_broken{false};
    std::atomic<bool> m_aborted{false};
    std::string m_error = "the connection broke";
};

} // namespace mossgate::test
