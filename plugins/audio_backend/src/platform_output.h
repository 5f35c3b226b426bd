#pragma once

#include <memory>
#include <string>

#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// The platform's sound output: PulseAudio's asynchronous API on Linux
// (PipeWire desktops serve it through pipewire-pulse), WASAPI shared mode on
// Windows, both at 44100 Hz stereo. `applicationName` (UTF-8) names the
// application and its stream on the sound server.
//
// Never fails for want of a sound server: the output keeps trying to
// connect (and reconnects after losing it) while it runs, and follows the
// default device when it changes. The outputs themselves use no Qt, so that
// they build and are checked on their own (the Windows one under Wine).
std::unique_ptr<AudioOutput> createPlatformOutput(const std::string &applicationName);

} // namespace mossgate::audio_backend
