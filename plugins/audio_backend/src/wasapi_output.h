#pragma once

#include <memory>
#include <string>

#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// The Windows output at any layout the player may choose, converted to the
// device's mix format when the two differ (createPlatformOutput takes
// 44100 Hz stereo). Its check under Wine plays other layouts through it.
std::unique_ptr<AudioOutput> createWasapiOutput(const std::string &applicationName, SampleFormat format);

} // namespace mossgate::audio_backend
