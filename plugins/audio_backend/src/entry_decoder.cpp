#include "entry_decoder.h"

#include <algorithm>
#include <cstring>

#include "ffmpeg_decoder.h"

namespace mossgate::audio_backend {

EntryDecoder::EntryDecoder(std::unique_ptr<ByteSource> source, SampleFormat format, std::chrono::microseconds start,
                           std::int64_t aheadFrames, Events events)
    : m_source(std::move(source))
    , m_format(format)
    , m_aheadFrames(std::max<std::int64_t>(aheadFrames, format.sampleRate / 10))
    , m_refillBelow(m_aheadFrames - m_aheadFrames / 4)
    , m_events(std::move(events))
{
    if (start > std::chrono::microseconds::zero())
        m_pendingSeek = start;
    m_nextFrame = start.count() * format.sampleRate / 1000000;
    m_thread = std::thread([this] { run(); });
}

EntryDecoder::~EntryDecoder()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_source->abort();
    m_wake.notify_all();
    m_thread.join();
}

std::uint64_t EntryDecoder::seek(std::chrono::microseconds position)
{
    std::lock_guard lock(m_mutex);
    m_chunks.clear();
    m_bufferedFrames = 0;
    m_nextFrame = position.count() * m_format.sampleRate / 1000000;
    m_pendingSeek = std::max(position, std::chrono::microseconds::zero());
    m_ended = false;
    ++m_generation;
    m_wake.notify_all();
    return m_generation;
}

EntryDecoder::Taken EntryDecoder::take(float *out, std::int64_t frames)
{
    std::lock_guard lock(m_mutex);
    Taken taken{.frames = 0, .entryFrame = m_nextFrame};
    const auto channels = std::size_t(m_format.channels);
    while (taken.frames < frames && !m_chunks.empty()) {
        Chunk &chunk = m_chunks.front();
        const auto available = std::int64_t((chunk.samples.size() - chunk.offset) / channels);
        const auto count = std::min(available, frames - taken.frames);
        std::memcpy(out + std::size_t(taken.frames) * channels, chunk.samples.data() + chunk.offset,
                    std::size_t(count) * channels * sizeof(float));
        chunk.offset += std::size_t(count) * channels;
        taken.frames += count;
        if (chunk.offset >= chunk.samples.size())
            m_chunks.pop_front();
    }
    m_bufferedFrames -= taken.frames;
    m_nextFrame += taken.frames;
    if (taken.frames > 0 && m_bufferedFrames <= m_refillBelow)
        m_wake.notify_all();
    return taken;
}

bool EntryDecoder::exhausted() const
{
    std::lock_guard lock(m_mutex);
    return m_chunks.empty() && (m_ended || m_failed) && !m_pendingSeek;
}

std::int64_t EntryDecoder::nextFrame() const
{
    std::lock_guard lock(m_mutex);
    return m_nextFrame;
}

bool EntryDecoder::failed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

bool EntryDecoder::decodedToEnd() const
{
    std::lock_guard lock(m_mutex);
    return m_ended && !m_pendingSeek;
}

bool EntryDecoder::waitForRoom(std::unique_lock<std::mutex> &lock)
{
    if (m_bufferedFrames >= m_aheadFrames)
        m_wake.wait(lock, [this] { return m_stop || m_pendingSeek || m_bufferedFrames <= m_refillBelow; });
    return !m_stop;
}

void EntryDecoder::run()
{
    FfmpegDecoder decoder(*m_source, m_format);
    auto fail = [&] {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            m_failed = true;
        }
        m_events.failed(decoder.error(), decoder.sourceFailed());
    };
    if (!decoder.open()) {
        fail();
        return;
    }
    std::uint64_t answered = 0;
    bool announced = false;
    std::vector<float> decoded;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_pendingSeek) {
            const auto target = *m_pendingSeek;
            const auto generation = m_generation;
            m_pendingSeek.reset();
            lock.unlock();
            const bool moved = decoder.seek(target);
            lock.lock();
            if (m_stop)
                break;
            if (!moved) {
                lock.unlock();
                fail();
                return;
            }
            if (m_pendingSeek)
                continue; // asked to go elsewhere meanwhile
            answered = generation;
            announced = false;
        }
        if (m_ended) {
            // Waits for a seek back into the entry, or for the end.
            m_wake.wait(lock, [this] { return m_stop || m_pendingSeek; });
            continue;
        }
        if (!waitForRoom(lock))
            break;
        if (m_pendingSeek)
            continue;
        const auto generation = m_generation;
        lock.unlock();
        decoded.clear();
        const auto status = decoder.decode(decoded);
        lock.lock();
        if (m_stop)
            break;
        if (m_generation != generation)
            continue; // a seek came while decoding: what was decoded is stale
        if (status == FfmpegDecoder::Status::Failed) {
            lock.unlock();
            fail();
            return;
        }
        if (!decoded.empty()) {
            const auto frames = std::int64_t(decoded.size()) / m_format.channels;
            const std::int64_t first = m_nextFrame + m_bufferedFrames;
            m_chunks.push_back(Chunk{.samples = decoded, .firstFrame = first});
            m_bufferedFrames += frames;
            m_framesDecoded.fetch_add(std::uint64_t(frames), std::memory_order_relaxed);
        }
        const bool ended = status == FfmpegDecoder::Status::EndOfStream;
        m_ended = ended;
        // Settled once the first frames after the opening or a seek are
        // here (or the entry has nothing more to give).
        const bool announce = !announced && (!decoded.empty() || ended);
        announced = announced || announce;
        if (announce || ended) {
            const auto answeredGeneration = answered;
            const std::int64_t endFrame = m_nextFrame + m_bufferedFrames;
            lock.unlock();
            if (announce)
                m_events.ready(answeredGeneration, decoder.duration());
            if (ended)
                m_events.decodedToEnd(endFrame);
            lock.lock();
        }
    }
}

} // namespace mossgate::audio_backend
