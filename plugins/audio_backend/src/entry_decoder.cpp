#include "entry_decoder.h"

#include <algorithm>
#include <vector>

#include "ffmpeg_decoder.h"
#include "thread_priority.h"

namespace mossgate::audio_backend {

namespace {

std::int64_t toFrame(std::chrono::microseconds position, int rate)
{
    return position.count() * rate / 1000000;
}

} // namespace

EntryDecoder::EntryDecoder(std::unique_ptr<ByteSource> source, SampleFormat format, std::chrono::microseconds start,
                           std::int64_t aheadFrames, Events events)
    : m_source(std::move(source))
    , m_format(format)
    , m_aheadFrames(std::max<std::int64_t>(aheadFrames, format.sampleRate / 10))
    , m_refillBelow(m_aheadFrames - m_aheadFrames / 4)
    , m_events(std::move(events))
    , m_ring(std::size_t(m_aheadFrames * format.channels))
{
    start = std::max(start, std::chrono::microseconds::zero());
    if (start > std::chrono::microseconds::zero()) {
        m_pendingSeek = start;
        m_seekPending = true;
    }
    m_nextFrame = toFrame(start, format.sampleRate);
    m_writeFrame = m_nextFrame;
    m_thread = std::thread([this] { run(); });
}

EntryDecoder::~EntryDecoder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_source->abort();
    ring();
    m_thread.join();
}

void EntryDecoder::ring()
{
    m_bell.fetch_add(1, std::memory_order_release);
    m_bell.notify_all();
}

void EntryDecoder::waitForBell(std::unique_lock<std::mutex> &lock, std::uint32_t seen)
{
    lock.unlock();
    m_bell.wait(seen, std::memory_order_acquire);
    lock.lock();
}

std::uint64_t EntryDecoder::seek(std::chrono::microseconds position)
{
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_mutex);
        // The decoding thread writes only with the lock held, and the output
        // takes nothing meanwhile: both ends of the ring are still.
        m_ring.reset();
        position = std::max(position, std::chrono::microseconds::zero());
        m_nextFrame.store(toFrame(position, m_format.sampleRate), std::memory_order_release);
        m_writeFrame = m_nextFrame.load(std::memory_order_relaxed);
        m_pendingSeek = position;
        m_seekPending.store(true, std::memory_order_release);
        m_ended.store(false, std::memory_order_release);
        generation = ++m_generation;
    }
    ring();
    return generation;
}

EntryDecoder::Taken EntryDecoder::take(float *out, std::int64_t frames)
{
    // Until the decoding thread has taken a seek up, nothing is buffered, and
    // the frame it goes on from may still change (a seek not carried out).
    if (m_seekPending.load(std::memory_order_acquire))
        return {.frames = 0, .entryFrame = m_nextFrame.load(std::memory_order_acquire)};
    const auto channels = std::size_t(m_format.channels);
    const std::int64_t first = m_nextFrame.load(std::memory_order_acquire);
    const std::size_t before = m_ring.size();
    const std::size_t wanted = std::min(std::size_t(frames) * channels, before - before % channels);
    const std::size_t samples = m_ring.read(out, wanted);
    const auto taken = std::int64_t(samples / channels);
    if (taken > 0) {
        m_nextFrame.store(first + taken, std::memory_order_release);
        const auto left = std::int64_t((before - samples) / channels);
        // The decoding thread is woken once, when the ring drains past the
        // mark, not for every few milliseconds taken.
        if (left <= m_refillBelow && std::int64_t(before / channels) > m_refillBelow)
            ring();
    }
    return {.frames = taken, .entryFrame = first};
}

bool EntryDecoder::exhausted() const
{
    // The end is published after the last frames were written: read first,
    // it makes an empty ring mean that nothing more will come.
    const bool over = (m_ended.load(std::memory_order_acquire) || m_failed.load(std::memory_order_acquire))
        && !m_seekPending.load(std::memory_order_acquire);
    return over && m_ring.size() == 0;
}

bool EntryDecoder::decodedToEnd() const
{
    return m_ended.load(std::memory_order_acquire) && !m_seekPending.load(std::memory_order_acquire);
}

void EntryDecoder::run()
{
    raiseThreadPriority(ThreadRole::Decoding);
    FfmpegDecoder decoder(*m_source, m_format);
    auto fail = [&] {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_failed.store(true, std::memory_order_release);
        }
        const DecodeError &error = decoder.error();
        m_events.failed(error.text, error.kind == DecodeError::Kind::Source);
    };
    if (!decoder.open()) {
        fail();
        return;
    }
    m_seekable.store(m_source->size().has_value(), std::memory_order_release);
    const auto channels = std::size_t(m_format.channels);
    // The entry's frame the next frame the decoder gives is.
    std::int64_t decoderFrame = 0;
    std::uint64_t answered = 0;
    bool announced = false;
    // Decoded and not yet written (the ring was full), from `pendingAt` on.
    std::vector<float> decoded;
    std::size_t pendingAt = 0;
    bool endReached = false;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        const std::uint32_t seen = m_bell.load(std::memory_order_acquire);
        if (m_pendingSeek) {
            const auto target = *m_pendingSeek;
            const auto generation = m_generation;
            m_pendingSeek.reset();
            decoded.clear();
            pendingAt = 0;
            endReached = false;
            lock.unlock();
            const bool moved = decoder.seek(target);
            lock.lock();
            if (m_stop)
                break;
            if (!moved && decoder.error().kind != DecodeError::Kind::Unseekable) {
                lock.unlock();
                fail();
                return;
            }
            if (m_pendingSeek)
                continue; // asked to go elsewhere meanwhile
            if (moved) {
                decoderFrame = toFrame(target, m_format.sampleRate);
            } else {
                // Plays on from where decoding was: published before the seek
                // counts as taken up, so take() never numbers frames from
                // the place that was asked for.
                m_nextFrame.store(decoderFrame, std::memory_order_release);
                m_writeFrame = decoderFrame;
            }
            m_seekPending.store(false, std::memory_order_release);
            answered = generation;
            announced = false;
            if (!moved && m_events.seekNotCarriedOut) {
                const std::string reason = decoder.error().text;
                lock.unlock();
                m_events.seekNotCarriedOut(
                    generation, std::chrono::microseconds(decoderFrame * 1000000 / m_format.sampleRate), reason);
                lock.lock();
                continue;
            }
        }
        if (m_ended.load(std::memory_order_relaxed)) {
            // Waits for a seek back into the entry, or for the end.
            waitForBell(lock, seen);
            continue;
        }
        if (pendingAt < decoded.size()) {
            // Written with the lock held, so that a seek never meets frames
            // of the place it left arriving after it.
            const std::size_t room = m_ring.space() - m_ring.space() % channels;
            const std::size_t count = m_ring.write(decoded.data() + pendingAt,
                                                   std::min(room, decoded.size() - pendingAt));
            pendingAt += count;
            m_writeFrame += std::int64_t(count / channels);
            m_framesDecoded.fetch_add(count / channels, std::memory_order_relaxed);
        }
        const bool ended = endReached && pendingAt >= decoded.size();
        // Settled once the first frames after the opening or a seek are
        // here (or the entry has nothing more to give).
        const bool announce = !announced && (m_ring.size() > 0 || ended);
        if (announce || ended) {
            announced = true;
            if (ended)
                m_ended.store(true, std::memory_order_release);
            const auto answeredGeneration = answered;
            const std::int64_t endFrame = m_writeFrame;
            lock.unlock();
            if (announce)
                m_events.ready(answeredGeneration, decoder.duration());
            if (ended)
                m_events.decodedToEnd(endFrame);
            lock.lock();
            continue;
        }
        if (pendingAt < decoded.size()) {
            // The ring is full: sleeps until the output has drained it to
            // the refill mark, then decodes a quarter of it in one go.
            waitForBell(lock, seen);
            continue;
        }
        const auto generation = m_generation;
        lock.unlock();
        decoded.clear();
        pendingAt = 0;
        const auto status = decoder.decode(decoded);
        decoderFrame += std::int64_t(decoded.size() / channels);
        lock.lock();
        if (m_stop)
            break;
        if (m_generation != generation) {
            decoded.clear(); // a seek came while decoding: what was decoded is stale
            continue;
        }
        if (status == FfmpegDecoder::Status::Failed) {
            lock.unlock();
            fail();
            return;
        }
        endReached = status == FfmpegDecoder::Status::EndOfStream;
    }
}

} // namespace mossgate::audio_backend
