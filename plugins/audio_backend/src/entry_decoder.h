#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "byte_source.h"
#include "mossgate/audio_output.h"
#include "sample_ring.h"

namespace mossgate::audio_backend {

// One open queue entry: its byte source, its decoder and the one thread that
// decodes it ahead of the output into a ring of frames allocated once.
//
// The decoding thread owns the decoder and writes the ring; the output's
// thread reads it (take()) without a lock, so a decoder that is slow, or a
// thread that is descheduled while it holds this entry's lock, never holds
// the sound up. The player's thread asks for seeks and reads the state.
// Every event is reported through Events, called on the decoding thread (the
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
        // `sourceFailed`: the byte source failed (or was aborted), not the
        // object.
        std::function<void(const std::string &message, bool sourceFailed)> failed;
        // Optional. A seek the object cannot carry out (a live stream, a
        // source of unknown size, a demuxer that fails) does not end the
        // entry: it plays on from `position`, where decoding was, instead of
        // where it was asked to go (nextFrame() tells it too). ready() for
        // the seek's generation follows, as for any seek. `reason` for the
        // debug output.
        std::function<void(std::uint64_t generation, std::chrono::microseconds position, const std::string &reason)>
            seekNotCarriedOut = nullptr;
    };

    // Takes `source` over. The thread starts at once: it opens the object and
    // positions it at `start`, then keeps up to `ahead` frames decoded
    // beyond what the output has taken, refilling in bursts.
    EntryDecoder(std::unique_ptr<ByteSource> source, SampleFormat format, std::chrono::microseconds start,
                 std::int64_t aheadFrames, Events events);
    // Aborts the source and joins the thread: no event follows.
    ~EntryDecoder();
    EntryDecoder(const EntryDecoder &) = delete;
    EntryDecoder &operator=(const EntryDecoder &) = delete;

    // Drops what is buffered and goes to `position`; answered by ready()
    // with the returned generation (or failed() when the source fails). An
    // object that cannot seek plays on from where its decoding was (see
    // Events::seekNotCarriedOut). Player's thread, while no take() is under
    // way (see AudioOutput::withRenderingStopped).
    std::uint64_t seek(std::chrono::microseconds position);

    // --- Output side: lock-free, real-time safe

    struct Taken {
        std::int64_t frames = 0;     // copied to `out`
        std::int64_t entryFrame = 0; // the entry's frame the first of them is
    };
    // Copies up to `frames` frames to `out`. One thread at a time.
    Taken take(float *out, std::int64_t frames);
    // Nothing buffered and nothing more will come: decoded to the end, or failed.
    bool exhausted() const;
    // The entry's frame the next take() starts at.
    std::int64_t nextFrame() const { return m_nextFrame.load(std::memory_order_acquire); }
    bool failed() const { return m_failed.load(std::memory_order_acquire); }
    // Opened on a source that can go elsewhere (its size is known): false
    // for a live stream, and until the entry has opened.
    bool seekable() const { return m_seekable.load(std::memory_order_acquire); }
    bool decodedToEnd() const;
    // Frames decoded since the entry was opened: a sign of progress.
    std::uint64_t framesDecoded() const { return m_framesDecoded.load(std::memory_order_relaxed); }

    ByteSource &source() { return *m_source; }
    const SampleFormat &format() const { return m_format; }

private:
    void run();
    // Wakes the decoding thread: a command, or room in the ring.
    void ring();
    // Waits, without the lock, until ring() after `seen` was read.
    void waitForBell(std::unique_lock<std::mutex> &lock, std::uint32_t seen);

    const std::unique_ptr<ByteSource> m_source;
    const SampleFormat m_format;
    const std::int64_t m_aheadFrames;
    // A full buffer is filled again once it holds this little: the thread
    // then decodes a quarter of the buffer in one go and sleeps for as
    // long, instead of waking for every few milliseconds the output takes.
    const std::int64_t m_refillBelow;
    const Events m_events;

    SampleRing m_ring;
    // Bumped (and waited on) for every reason the decoding thread may have
    // to act: the output's take() crossing the refill mark (no lock, no
    // allocation), a seek, the end.
    std::atomic<std::uint32_t> m_bell{0};
    std::atomic<std::int64_t> m_nextFrame{0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_seekable{false};
    std::atomic<bool> m_seekPending{false};
    std::atomic<std::uint64_t> m_framesDecoded{0};

    // Guards the commands, and the ring's producer side against a seek.
    mutable std::mutex m_mutex;
    bool m_stop = false;
    std::optional<std::chrono::microseconds> m_pendingSeek;
    std::uint64_t m_generation = 0;
    // The entry's frame the next frame written to the ring is.
    std::int64_t m_writeFrame = 0;

    std::thread m_thread;
};

} // namespace mossgate::audio_backend
