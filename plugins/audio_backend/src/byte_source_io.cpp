/*
 * Adapts a ByteSource to FFmpeg's custom I/O: attach builds an AVIOContext whose callbacks are the
 * static functions here, each given this object as opaque. Reads and seeks go to the source and
 * keep m_offset in step. A failed read sets m_sourceFailed, after which reads, seeks and the
 * interrupt callback all stop FFmpeg at once.
 */
#include "byte_source_io.h"

#include <optional>
#include <utility>

namespace mossgate::audio_backend {

namespace {

// Bytes FFmpeg asks of the source at a time.
constexpr int ioBufferSize = 32 * 1024;

} // namespace

ByteSourceIo::ByteSourceIo(ByteSource &source, Watcher watcher) : m_source(source), m_watcher(std::move(watcher)) {}

bool ByteSourceIo::attach(AVFormatContext &container)
{
    auto *buffer = static_cast<std::uint8_t *>(av_malloc(ioBufferSize));
    if (!buffer)
        return false;
    m_io.reset(
        avio_alloc_context(buffer, ioBufferSize, 0, this, &ByteSourceIo::readBytes, nullptr, &ByteSourceIo::seekBytes));
    if (!m_io) {
        // The context was not made, so the buffer is still ours to free.
        av_free(buffer);
        return false;
    }
    // Without a size the object is a live stream: FFmpeg reads it straight
    // through and never asks to seek.
    m_io->seekable = m_source.size() ? AVIO_SEEKABLE_NORMAL : 0;
    container.pb = m_io.get();
    container.flags |= AVFMT_FLAG_CUSTOM_IO;
    container.interrupt_callback = {&ByteSourceIo::interrupted, this};
    container.io_open = &ByteSourceIo::refuseIo;
    return true;
}

int ByteSourceIo::readBytes(void *opaque, std::uint8_t *data, int size)
{
    auto *self = static_cast<ByteSourceIo *>(opaque);
    if (self->m_sourceFailed)
        return AVERROR_EXIT;
    const std::int64_t count = self->m_source.read(reinterpret_cast<char *>(data), size);
    if (count == ByteSource::failed) {
        self->m_sourceFailed = true;
        return AVERROR_EXIT;
    }
    // endOfStream (0) is reported as FFmpeg's end of file.
    if (count <= 0)
        return AVERROR_EOF;
    // The watcher gets the offset where these bytes start, before m_offset moves past them: 100
    // bytes read at 4096 are reported at 4096, then m_offset becomes 4196.
    if (self->m_watcher)
        self->m_watcher(self->m_offset, data, count);
    self->m_offset += count;
    return int(count);
}

std::int64_t ByteSourceIo::seekBytes(void *opaque, std::int64_t offset, int whence)
{
    auto *self = static_cast<ByteSourceIo *>(opaque);
    const std::optional<std::int64_t> size = self->m_source.size();
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        // AVSEEK_SIZE only asks for the size and moves nothing; a live stream has none.
        return size ? *size : AVERROR(ENOSYS);
    case SEEK_SET:
        break;
    case SEEK_CUR:
        offset += self->m_offset;
        break;
    case SEEK_END:
        if (!size)
            return AVERROR(ENOSYS);
        offset += *size;
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (self->m_sourceFailed)
        return AVERROR_EXIT;
    if (offset < 0 || !self->m_source.seek(offset))
        return AVERROR(EIO);
    self->m_offset = offset;
    return offset;
}

// FFmpeg's loops that read ask here between reads.
int ByteSourceIo::interrupted(void *opaque)
{
    return static_cast<ByteSourceIo *>(opaque)->m_sourceFailed ? 1 : 0;
}

// Any attempt of the demuxer to open a further file or URL is refused.
int ByteSourceIo::refuseIo(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
{
    return AVERROR(EPERM);
}

} // namespace mossgate::audio_backend
