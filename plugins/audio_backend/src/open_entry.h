#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "entry_decoder.h"
#include "mossgate/audio_backend.h"
#include "timeline.h"

namespace mossgate::audio_backend {

class NetworkThread;

// An entry opened for playing: the current one or the one to follow it. The
// player's, on its thread; the decoder's thread and the source's report
// through an EntryEventSink.
struct OpenEntry {
    std::uint64_t serial = 0; // the player's name for this opening, never 0
    int index = 0;
    QString uri; // where it streams from, for the messages about it
    float gain = 1.0f;
    std::unique_ptr<EntryDecoder> decoder;
    // What the timeline is given of it; stays put while offered to it.
    Timeline::Entry onTimeline;
    // Has answered its opening at least once: it is no longer loading.
    bool opened = false;
    // Has answered the last opening or seek asked of it.
    bool settled = false;
    std::uint64_t awaitedGeneration = 0;
    bool reconnecting = false;
    bool decodedToEnd = false;
    std::optional<QString> failure;
    bool gaveUp = false; // the failure is an interruption that lasted too long
    // Opened ahead to follow the current entry, before anyone listened.
    bool preparedAhead = false;
    std::optional<audio::Duration> duration;
    std::int64_t bytesBuffered = 0;
    std::optional<std::int64_t> bytesTotal;
};

// What an open entry's threads report, delivered on the player's thread,
// where each is matched by serial (the entry may have been closed since).
class EntryEventSink
{
public:
    virtual ~EntryEventSink() = default;
    // Opened, or a seek answered (`generation`, 0 for the opening).
    virtual void entryReady(std::uint64_t serial, std::uint64_t generation, std::optional<audio::Duration> duration) = 0;
    virtual void entryDecodedToEnd(std::uint64_t serial, std::int64_t endFrame) = 0;
    // `gaveUp`: the source was interrupted and did not come back in time.
    virtual void entryFailed(std::uint64_t serial, const QString &message, bool gaveUp) = 0;
    virtual void entryReconnecting(std::uint64_t serial, bool reconnecting) = 0;
    // Seek `generation` could not be carried out (the object cannot seek):
    // the entry plays on from `position`; its ready() follows.
    virtual void entrySeekNotCarriedOut(std::uint64_t serial, std::uint64_t generation, audio::Duration position,
                                        const QString &reason) = 0;
    virtual void entryProgress(std::uint64_t serial, std::int64_t held, std::optional<std::int64_t> total) = 0;
};

struct EntryOpening {
    std::uint64_t serial = 0;
    int index = 0;
    audio::StreamSource source;
    audio::Duration position{0};
    SampleFormat format;
    std::int64_t aheadFrames = 0;
};

// Opens an entry: its bytes from `openSource` when set, else streamed over
// HTTP(S) on `network`; its decoding thread starts at once. Its events reach
// `sink` through `context`'s event queue (both live on the player's thread
// and outlive the entry).
std::unique_ptr<OpenEntry> openEntry(const EntryOpening &opening, const PlayerOptions &options, NetworkThread &network,
                                     QObject *context, EntryEventSink *sink);

} // namespace mossgate::audio_backend
