#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "entry_decoder.h"
#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// What the output plays: the frames of the current entry and, joined to its
// last frame, those of the next one, each at its own levelling gain. (The
// listener's volume is the output's: see AudioOutput::setVolume.)
//
// It also keeps where each stretch of rendered frames came from (marks), so
// that the player can tell which entry, and which frame of it, the listener
// hears now: the frame rendered `queued` frames ago, where `queued` is what
// the output holds and has not played yet.
//
// The render side takes no lock and allocates nothing: the entry to join is
// handed over through an atomic pointer, the marks travel to the player's
// thread through a fixed ring, and the rendered count and the entry being
// rendered are published as atomics.
class Timeline final : public AudioRenderer
{
public:
    struct Entry {
        EntryDecoder *decoder = nullptr;
        std::uint64_t serial = 0; // the player's name for the opened entry, never 0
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

    // `marked` is called on the output's thread, at the end of a render
    // call, whenever a new stretch began in it (another entry, or silence):
    // the player looks again. It must be as real-time safe as render().
    Timeline(SampleFormat format, std::function<void()> marked);

    // Renders nothing for an entry that has no frames ready yet (see
    // AudioRenderer::render); silence only where nothing is to be played.
    std::int64_t render(float *out, std::int64_t frames) override;

    // --- Player's thread. These two only while rendering is stopped (see
    // AudioOutput::withRenderingStopped), with the output's queue dropped.
    // The entries given before are let go of.

    // Plays `current` from now on, from its next frame; nothing follows it yet.
    void restart(Entry current);
    // Plays nothing.
    void clear();

    // --- Player's thread, any time.

    // The entry to join to the end of the current one; nothing to take back
    // the one offered before. `next` must stay valid until it is taken back
    // or the timeline is restarted or cleared. Returns whether the entry
    // offered before was taken back: false when there was none, or when
    // the render side had already joined it (it is being rendered now).
    bool offerNext(const Entry *next);
    // The serial of the entry whose frames are being rendered now; 0 for none.
    std::uint64_t renderingSerial() const { return m_renderingSerial.load(std::memory_order_acquire); }
    // What the listener hears, given the frames the output holds unplayed.
    // Forgets the stretches before it. Nothing when nothing was rendered.
    std::optional<Heard> heard(std::int64_t queuedFrames);

private:
    struct Mark {
        std::int64_t streamFrame = 0;
        Heard heard;
    };
    // Render side: a new stretch begins, unless `heard` continues the last.
    void mark(const Heard &heard);
    // Player's side: moves the marks over from the ring.
    void collectMarks();

    const SampleFormat m_format;
    const std::function<void()> m_marked;

    // The render side's own (and the player's while rendering is stopped).
    std::optional<Entry> m_current;
    std::int64_t m_rendered = 0;
    std::optional<Mark> m_lastMark;
    bool m_markedSinceRender = false;
    // The current entry has given frames since it was (re)started.
    bool m_delivered = false;

    std::atomic<const Entry *> m_next{nullptr};
    std::atomic<std::int64_t> m_renderedPublished{0};
    std::atomic<std::uint64_t> m_renderingSerial{0};

    // Marks on their way to the player: the render side writes, the player
    // reads. A stretch begins a few times a second at most, and the player
    // looks five times a second while playing; should it not look for many
    // seconds, marks that find the ring full are lost (the position reads
    // wrong until the next stretch) and rendering goes on.
    static constexpr std::size_t markCapacity = 256;
    std::array<Mark, markCapacity> m_ring{};
    std::atomic<std::uint64_t> m_ringWrite{0};
    std::atomic<std::uint64_t> m_ringRead{0};

    // The player's own.
    std::deque<Mark> m_marks;
};

} // namespace mossgate::audio_backend
