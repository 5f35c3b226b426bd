#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "byte_source.h"
#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// One open queue entry: its byte source, its decoder and the one thread that
// decodes it ahead of the output into a bounded buffer of frames.
//
// The decoding thread owns the decoder. The output's thread takes frames
// (take()); the player's thread asks for seeks and reads the state. Every
// event is reported through Events, called on the decoding thread (the
// player forwards them to its own thread).
class EntryDecoder
{
public:
    struct Events {
        // Opened and positioned: frames follow (or the end). `duration` when
        // the container tells it. `generation` is the seek it answers (0 for
        // the opening).
        std::function<void(std::uint64_t generation, std::optional<std::chrono::microseconds> duration)> ready;
        // Decoded to the end of the object, whose last frame is
        // `endFrame` - 1; the buffer still holds its tail.
        std::function<void(std::int64_t endFrame)> decodedToEnd;
        // The entry cannot be played (further); `message` for the debug output.
        std::function<void(const std::string &message, bool sourceFailed)> failed;
    };

    // Takes `source` over. The thread starts at once: it opens the object and
    // positions it at `start`, then decodes up to `ahead` frames beyond what
    // the output has taken.
    EntryDecoder(std::unique_ptr<ByteSource> source, SampleFormat format, std::chrono::microseconds start,
                 std::int64_t aheadFrames, Events events);
    // Aborts the source and joins the thread: no event follows.
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder &) = delete;
    EntryDecoder &operator=(const EntryDecoder &) = delete;

    // Drops what is buffered and goes to `position`; answered by ready()
    // with the returned generation (or failed()). Player's thread.
    std::uint64_t seek(std::chrono::microseconds position);

    // --- Output side (any thread, short lock)

    struct Taken {
        std::int64_t frames = 0;     // copied to `out`
        std::int64_t entryFrame = 0; // the entry's frame the first of them is
    };
    // Copies up to `frames` frames to `out`.
    Taken take(float *out, std::int64_t frames);
    // Nothing buffered and nothing more will come: decoded to the end, or failed.
    bool exhausted() const;
    // The entry's frame the next take() starts at.
    std::int64_t nextFrame() const;
    bool failed() const;
    bool decodedToEnd() const;
    // Frames decoded since the entry was opened: a sign of progress.
    std::uint64_t framesDecoded() const { return m_framesDecoded.load(std::memory_order_relaxed); }

    ByteSource &source() { return *m_source; }
    const SampleFormat &format() const { return m_format; }

private:
    struct Chunk {
        std::vector<float> samples;
        std::int64_t firstFrame = 0;
        std::size_t offset = 0; // samples already taken
    };

    void run();
    // With a full buffer, waits until it has drained to the refill mark, or
    // for a command; false to stop.
    bool waitForRoom(std::unique_lock<std::mutex> &lock);

    const std::unique_ptr<ByteSource> m_source;
    const SampleFormat m_format;
    const std::int64_t m_aheadFrames;
    // A full buffer is filled again once it holds this little: the thread
    // then decodes a quarter of the buffer in one go and sleeps for as
    // long, instead of waking for every few milliseconds the output takes.
    const std::int64_t m_refillBelow;
    const Events m_events;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Chunk> m_chunks;
    std::int64_t m_bufferedFrames = 0;
    std::int64_t m_nextFrame = 0;
    bool m_stop = false;
    bool m_ended = false;
    bool m_failed = false;
    std::optional<std::chrono::microseconds> m_pendingSeek;
    std::uint64_t m_generation = 0;
    std::atomic<std::uint64_t> m_framesDecoded{0};

    std::thread m_thread;
};

} // namespace mossgate::audio_backend
