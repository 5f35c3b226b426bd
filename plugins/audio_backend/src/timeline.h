#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "entry_decoder.h"
#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// What the output plays: the frames of the current entry and, joined to its
// last frame, those of the next one, each at its own levelling gain and all
// at the listener's volume. Where nothing is ready it renders silence.
//
// It also keeps where each stretch of rendered frames came from (marks), so
// that the player can tell which entry, and which frame of it, the listener
// hears now: the frame rendered `queued` frames ago, where `queued` is what
// the output holds and has not played yet.
class Timeline final : public AudioRenderer
{
public:
    struct Entry {
        std::shared_ptr<EntryDecoder> decoder;
        std::uint64_t serial = 0; // the player's name for the opened entry
        float gain = 1.0f;        // levelling, linear
    };

    // What the listener hears at a moment.
    struct Heard {
        std::uint64_t serial = 0;
        std::int64_t entryFrame = 0;
        // Silence while the entry has no frames ready (opening, a seek, a
        // stream that waits for data).
        bool waiting = false;
        // Silence after the entry's last frame, with nothing to follow it.
        bool pastEnd = false;
        // Waiting after the entry had already played from where it was
        // opened or sought: its stream ran dry (not opening, not seeking).
        bool starved = false;
    };

    // `marked` is called on the output's thread whenever a new stretch
    // begins (another entry, or silence): the player looks again.
    Timeline(SampleFormat format, std::function<void()> marked);

    void render(float *out, std::int64_t frames) override;

    // --- Player's thread. These two only while rendering is stopped (see
    // AudioOutput::withRenderingStopped), with the output's queue dropped.

    // Plays `current` from now on, from its next frame; nothing follows it yet.
    void restart(Entry current);
    // Plays nothing.
    void clear();

    // --- Player's thread, any time.

    // The entry to join to the end of the current one (replaces any set
    // before); nothing when there is none.
    void setNext(std::optional<Entry> next);
    std::optional<std::uint64_t> nextSerial() const;
    // The serial of the entry whose frames are being rendered now.
    std::optional<std::uint64_t> renderingSerial() const;
    void setVolume(float volume) { m_volume.store(volume, std::memory_order_relaxed); }
    // What the listener hears, given the frames the output holds unplayed.
    // Forgets the stretches before it. Nothing when nothing was rendered.
    std::optional<Heard> heard(std::int64_t queuedFrames);

private:
    struct Mark {
        std::int64_t streamFrame = 0;
        Heard heard;
    };
    void mark(const Heard &heard);

    const SampleFormat m_format;
    const std::function<void()> m_marked;
    std::atomic<float> m_volume{1.0f};

    mutable std::mutex m_mutex;
    std::optional<Entry> m_current;
    std::optional<Entry> m_next;
    std::int64_t m_rendered = 0;
    std::deque<Mark> m_marks;
    bool m_markedSinceRender = false;
    // The current entry has given frames since it was (re)started.
    bool m_delivered = false;
};

} // namespace mossgate::audio_backend
