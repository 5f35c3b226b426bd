#pragma once

#include <chrono>

namespace mossgate {

// The fixed waits of the playback engine. Tests shorten them.
struct PlaybackTimings {
    // Pause after a track failed to play before the engine moves on to the
    // next entry. Keeps an all-failing queue from spinning.
    std::chrono::milliseconds failedTrackSkipDelay{650};
    // Longest wait for the player to finish one track switch or in-track
    // seek. A switch or seek that takes longer is reported and left behind;
    // the next request goes ahead.
    std::chrono::milliseconds switchTimeout{12000};
    // Once every entry of the queue has failed in a row (the server is away,
    // say), the pause before the next round through the queue, instead of
    // the pause above; it doubles with every further round, up to the cap.
    // The radio keeps trying while the listener wants sound, without
    // hammering the server.
    std::chrono::milliseconds queueRetryPause{2000};
    std::chrono::milliseconds queueRetryPauseCap{30000};
};

} // namespace mossgate
