#pragma once

#include <cstdint>
#include <functional>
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
    // Whether reads fail because the source was interrupted (a network
    // outage) and did not come back in time, rather than because the object
    // is broken or the source was aborted. Safe from any thread.
    virtual bool gaveUpAfterInterruption() const { return false; }
};

// What a source may report while it is read, on any thread; a source that
// never waits for anything reports nothing.
struct ByteSourceEvents {
    // The source is waiting to be reachable again (true), or no longer
    // (false). Reads wait meanwhile.
    std::function<void(bool reconnecting)> reconnectingChanged;
    // Bytes held from the start of the object and the object's size when
    // known: for the buffered position.
    std::function<void(std::int64_t held, std::optional<std::int64_t> size)> progress;
};

} // namespace mossgate::audio_backend
