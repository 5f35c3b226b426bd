#pragma once

namespace mossgate::audio_backend {

enum class ThreadRole {
    Decoding, // fills an entry's ring ahead of the output
    Output,   // hands the ring's frames to the sound server or device
};

// Raises the calling thread's scheduling priority as far as the platform
// allows an unprivileged process, and no further: on Linux within the
// process's RLIMIT_RTPRIO and RLIMIT_NICE (not by privilege: a player run
// as root behaves as it would for anyone), on Windows a higher thread
// priority for decoding (the output thread asks MMCSS itself). Quietly does
// nothing where nothing is allowed.
void raiseThreadPriority(ThreadRole role);

} // namespace mossgate::audio_backend
