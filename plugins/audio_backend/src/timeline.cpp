#include "timeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mossgate::audio_backend {

Timeline::Timeline(SampleFormat format, std::function<void()> marked) : m_format(format), m_marked(std::move(marked)) {}

void Timeline::mark(const Heard &heard)
{
    if (!m_marks.empty()) {
        const Mark &last = m_marks.back();
        const std::int64_t elapsed = m_rendered - last.streamFrame;
        const bool continues = last.heard.serial == heard.serial && last.heard.waiting == heard.waiting
            && last.heard.pastEnd == heard.pastEnd
            && (heard.waiting || heard.pastEnd ? last.heard.entryFrame == heard.entryFrame
                                               : last.heard.entryFrame + elapsed == heard.entryFrame);
        if (continues)
            return;
    }
    m_marks.push_back(Mark{.streamFrame = m_rendered, .heard = heard});
    m_markedSinceRender = true;
}

void Timeline::render(float *out, std::int64_t frames)
{
    const auto channels = m_format.channels;
    bool marked = false;
    {
        std::lock_guard lock(m_mutex);
        const float volume = m_volume.load(std::memory_order_relaxed);
        std::int64_t done = 0;
        while (done < frames) {
            float *at = out + done * channels;
            const std::int64_t wanted = frames - done;
            if (!m_current) {
                std::memset(at, 0, std::size_t(wanted * channels) * sizeof(float));
                m_rendered += wanted;
                break;
            }
            EntryDecoder &decoder = *m_current->decoder;
            const auto taken = decoder.take(at, wanted);
            if (taken.frames > 0) {
                m_delivered = true;
                mark({.serial = m_current->serial, .entryFrame = taken.entryFrame});
                const float factor = m_current->gain * volume;
                if (factor != 1.0f) {
                    for (std::int64_t i = 0; i < taken.frames * channels; ++i)
                        at[i] *= factor;
                }
                m_rendered += taken.frames;
                done += taken.frames;
                continue;
            }
            if (decoder.exhausted() && !decoder.failed() && m_next) {
                // The join: the next entry's first frame follows this one's
                // last in the same render call.
                m_current = std::exchange(m_next, std::nullopt);
                m_delivered = false;
                continue;
            }
            const bool pastEnd = decoder.exhausted() && !decoder.failed();
            mark({.serial = m_current->serial,
                  .entryFrame = decoder.nextFrame(),
                  .waiting = !pastEnd,
                  .pastEnd = pastEnd,
                  .starved = !pastEnd && m_delivered && !decoder.failed()});
            std::memset(at, 0, std::size_t(wanted * channels) * sizeof(float));
            m_rendered += wanted;
            break;
        }
        marked = std::exchange(m_markedSinceRender, false);
    }
    if (marked && m_marked)
        m_marked();
}

void Timeline::restart(Entry current)
{
    std::lock_guard lock(m_mutex);
    m_marks.clear();
    m_next.reset();
    const Heard start{.serial = current.serial, .entryFrame = current.decoder->nextFrame(), .waiting = true};
    m_current = std::move(current);
    m_delivered = false;
    m_marks.push_back(Mark{.streamFrame = m_rendered, .heard = start});
}

void Timeline::clear()
{
    std::lock_guard lock(m_mutex);
    m_marks.clear();
    m_current.reset();
    m_next.reset();
    m_delivered = false;
}

void Timeline::setNext(std::optional<Entry> next)
{
    std::lock_guard lock(m_mutex);
    m_next = std::move(next);
}

std::optional<std::uint64_t> Timeline::nextSerial() const
{
    std::lock_guard lock(m_mutex);
    if (!m_next)
        return std::nullopt;
    return m_next->serial;
}

std::optional<std::uint64_t> Timeline::renderingSerial() const
{
    std::lock_guard lock(m_mutex);
    if (!m_current)
        return std::nullopt;
    return m_current->serial;
}

std::optional<Timeline::Heard> Timeline::heard(std::int64_t queuedFrames)
{
    std::lock_guard lock(m_mutex);
    if (m_marks.empty())
        return std::nullopt;
    const std::int64_t played = std::max<std::int64_t>(m_rendered - std::max<std::int64_t>(queuedFrames, 0), 0);
    // The last stretch that began at or before the played frame.
    auto it = std::upper_bound(m_marks.begin(), m_marks.end(), played,
                               [](std::int64_t frame, const Mark &mark) { return frame < mark.streamFrame; });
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
        heard.entryFrame = std::min(heard.entryFrame, mark.heard.entryFrame + following.streamFrame - mark.streamFrame);
    }
    return heard;
}

} // namespace mossgate::audio_backend
