#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mossgate::audio_backend {

// A readable, seekable stream of bytes for the decoder: an object on a
// server, or a file. Used from one thread at a time (the decoding thread).
class ByteSource
{
public:
    // What a read returns besides a byte count.
    static constexpr std::int64_t endOfStream = 0;
    static constexpr std::int64_t failed = -1;

    virtual ~ByteSource() = default;

    // Reads up to `size` bytes at the current offset, waiting for them as
    // long as they may still come. Returns the count read (at least one),
    // endOfStream at the end of the object, or failed when the bytes cannot
    // be had (the reason in error()) or the read was aborted.
    virtual std::int64_t read(char *data, std::int64_t size) = 0;
    // Moves to `offset`; false when the source cannot go there.
    virtual bool seek(std::int64_t offset) = 0;
    virtual std::int64_t offset() const = 0;
    // The size of the whole object, when known.
    virtual std::optional<std::int64_t> size() const = 0;
    // Why the last read failed, for the debug output.
    virtual std::string error() const = 0;
    // Makes a read under way, and every later one, fail at once: the reader
    // is being closed. Safe from any thread.
    virtual void abort() {}
};

} // namespace mossgate::audio_backend
