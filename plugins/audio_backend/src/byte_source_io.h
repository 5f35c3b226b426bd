#pragma once

#include <cstdint>
#include <functional>

#include "byte_source.h"
#include "ffmpeg_handles.h"

namespace mossgate::audio_backend {

// FFmpeg's I/O over a ByteSource: the demuxer reads and seeks through it and
// opens nothing of its own (no FFmpeg protocol, no further URL). Once a read
// of the source fails (or was aborted) every further read, seek and blocking
// loop of FFmpeg's stops at once: sourceFailed() then tells the caller that
// the failure is the source's, whatever FFmpeg's own code says.
class ByteSourceIo
{
public:
    // Sees every run of bytes read, with the object's offset it starts at.
    using Watcher = std::function<void(std::int64_t offset, const std::uint8_t *data, std::int64_t size)>;

    ByteSourceIo(ByteSource &source, Watcher watcher);
    ByteSourceIo(const ByteSourceIo &) = delete;
    ByteSourceIo &operator=(const ByteSourceIo &) = delete;

    // Makes the AVIOContext and hands it to `container` (which must be
    // closed before this is destroyed). False for want of memory.
    bool attach(AVFormatContext &container);

    bool sourceFailed() const { return m_sourceFailed; }
    ByteSource &source() const { return m_source; }

private:
    static int readBytes(void *opaque, std::uint8_t *data, int size);
    static std::int64_t seekBytes(void *opaque, std::int64_t offset, int whence);
    static int interrupted(void *opaque);
    static int refuseIo(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **);

    ByteSource &m_source;
    const Watcher m_watcher;
    IoContextHandle m_io;
    std::int64_t m_offset = 0; // where the next read of the source starts
    bool m_sourceFailed = false;
};

} // namespace mossgate::audio_backend
