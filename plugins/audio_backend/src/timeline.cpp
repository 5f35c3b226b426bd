/*
 * Renders the current entry into the output and joins the offered next entry to its last frame,
 * while recording marks: the stream frame where each stretch of frames or silence began, and what
 * it was. render() runs on the output's thread and calls mark(), which moves new stretches through
 * a single-writer ring. heard() runs on the player's thread: it reads the published rendered
 * count, drains the ring into m_marks, and maps the played frame back to an entry frame. restart()
 * and clear() reset both sides, so they need rendering stopped.
 */
#include "timeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mossgate::audio_backend {

Timeline::Timeline(SampleFormat format, std::function<void()> marked) : m_format(format), m_marked(std::move(marked)) {}

void Timeline::mark(const Heard &heard)
{
    if (m_lastMark) {
        const Mark &last = *m_lastMark;
        const std::int64_t elapsed = m_rendered - last.streamFrame;
        // Silence continues only at the same entry frame, and playing only when the entry frame
        // advanced by exactly the frames rendered since. Example: the last mark is at stream frame
        // 1000 and entry frame 0; with m_rendered at 1512, entry frame 512 continues, but 600
        // (after a seek) begins a new stretch.
        const bool continues = last.heard.serial == heard.serial && last.heard.waiting == heard.waiting
            && last.heard.pastEnd == heard.pastEnd
            && (heard.waiting || heard.pastEnd ? last.heard.entryFrame == heard.entryFrame
                                               : last.heard.entryFrame + elapsed == heard.entryFrame);
        if (continues)
            return;
    }
    m_lastMark = Mark{.streamFrame = m_rendered, .heard = heard};
    const auto write = m_ringWrite.load(std::memory_order_relaxed);
    // The counters only grow, so write minus read is the number still unread. When the ring is
    // full the mark is lost, but m_lastMark still moves on.
    if (write - m_ringRead.load(std::memory_order_acquire) < markCapacity) {
        m_ring[write % markCapacity] = *m_lastMark;
        m_ringWrite.store(write + 1, std::memory_order_release);
    }
    m_markedSinceRender = true;
}

std::int64_t Timeline::render(float *out, std::int64_t frames)
{
    const auto channels = m_format.channels;
    std::int64_t done = 0;
    while (done < frames) {
        float *at = out + done * channels;
        const std::int64_t wanted = frames - done;
        if (!m_current) {
            // With no entry, the silence still counts in m_rendered, so later marks keep true
            // stream positions.
            std::memset(at, 0, std::size_t(wanted * channels) * sizeof(float));
            m_rendered += wanted;
            done = frames;
            break;
        }
        EntryDecoder &decoder = *m_current->decoder;
        const auto taken = decoder.take(at, wanted);
        if (taken.frames > 0) {
            m_delivered = true;
            // Marked before m_rendered grows, so the stretch begins at this take's first frame.
            mark({.serial = m_current->serial, .entryFrame = taken.entryFrame});
            const float gain = m_current->gain;
            if (gain != 1.0f) {
                for (std::int64_t i = 0; i < taken.frames * channels; ++i)
                    at[i] *= gain;
            }
            m_rendered += taken.frames;
            done += taken.frames;
            continue;
        }
        // A failed decoder is treated as waiting, not ended, so nothing is joined after it.
        const bool pastEnd = decoder.exhausted() && !decoder.failed();
        if (pastEnd) {
            // Taking the offer here is why a later offerNext() reports that it was not taken back.
            if (const Entry *next = m_next.exchange(nullptr, std::memory_order_acq_rel)) {
                // The join: the next entry's first frame follows this one's
                // last in the same render call.
                m_current = *next;
                m_delivered = false;
                m_renderingSerial.store(m_current->serial, std::memory_order_release);
                continue;
            }
        }
        mark({.serial = m_current->serial,
              .entryFrame = decoder.nextFrame(),
              .waiting = !pastEnd,
              .pastEnd = pastEnd,
              .starved = !pastEnd && m_delivered && !decoder.failed()});
        // Past the end, the rest is silence. While waiting, render returns short with `done` below
        // `frames`.
        if (pastEnd) {
            std::memset(at, 0, std::size_t(wanted * channels) * sizeof(float));
            m_rendered += wanted;
            done = frames;
        }
        // Otherwise nothing: the output asks again soon.
        break;
    }
    m_renderedPublished.store(m_rendered, std::memory_order_release);
    if (std::exchange(m_markedSinceRender, false) && m_marked)
        m_marked();
    return done;
}

void Timeline::restart(Entry current)
{
    m_next.store(nullptr, std::memory_order_release);
    m_marks.clear();
    // Moving read up to write drops every unread mark. The ring is not touched by render() while
    // rendering is stopped.
    m_ringRead.store(m_ringWrite.load(std::memory_order_acquire), std::memory_order_release);
    const Heard start{.serial = current.serial, .entryFrame = current.decoder->nextFrame(), .waiting = true};
    m_current = current;
    m_delivered = false;
    m_renderingSerial.store(current.serial, std::memory_order_release);
    // Seeding both m_lastMark and m_marks lets heard() answer at once. The first waiting mark()
    // that render() makes then continues this stretch and is not sent again.
    m_lastMark = Mark{.streamFrame = m_rendered, .heard = start};
    m_marks.push_back(*m_lastMark);
}

void Timeline::clear()
{
    m_next.store(nullptr, std::memory_order_release);
    m_marks.clear();
    m_ringRead.store(m_ringWrite.load(std::memory_order_acquire), std::memory_order_release);
    m_current.reset();
    m_lastMark.reset();
    m_delivered = false;
    m_renderingSerial.store(0, std::memory_order_release);
}

bool Timeline::offerNext(const Entry *next)
{
    return m_next.exchange(next, std::memory_order_acq_rel) != nullptr;
}

void Timeline::collectMarks()
{
    const auto write = m_ringWrite.load(std::memory_order_acquire);
    auto read = m_ringRead.load(std::memory_order_relaxed);
    for (; read < write; ++read)
        m_marks.push_back(m_ring[read % markCapacity]);
    m_ringRead.store(read, std::memory_order_release);
}

std::optional<Timeline::Heard> Timeline::heard(std::int64_t queuedFrames)
{
    // The count first: every mark it covers is in the ring by then.
    const std::int64_t rendered = m_renderedPublished.load(std::memory_order_acquire);
    collectMarks();
    if (m_marks.empty())
        return std::nullopt;
    // Example: 10000 rendered with 4000 still queued gives played frame 6000. A larger queue
    // clamps to 0.
    const std::int64_t played = std::max<std::int64_t>(rendered - std::max<std::int64_t>(queuedFrames, 0), 0);
    // The last stretch that began at or before the played frame.
    auto it = std::upper_bound(m_marks.begin(), m_marks.end(), played,
                               [](std::int64_t frame, const Mark &mark) { return frame < mark.streamFrame; });
    // upper_bound finds the first mark after the played frame, and the one before it holds that
    // frame. When every mark lies after it, the first mark is kept.
    if (it != m_marks.begin())
        --it;
    m_marks.erase(m_marks.begin(), it);
    const Mark &mark = m_marks.front();
    Heard heard = mark.heard;
    if (!heard.waiting && !heard.pastEnd)
        heard.entryFrame += std::max<std::int64_t>(played - mark.streamFrame, 0);
    // Within a stretch of frames, never beyond where the next one begins.
    if (m_marks.size() > 1 && !heard.waiting && !heard.pastEnd) {
        const Mark &following = m_marks[1];
        // Example: a mark at stream frame 1000 and entry frame 0, followed by one at 1500, with
        // played at 1700: 700 is capped to 500.
        heard.entryFrame = std::min(heard.entryFrame, mark.heard.entryFrame + following.streamFrame - mark.streamFrame);
    }
    return heard;
}

} // namespace mossgate::audio_backend
