#pragma once

#include <memory>
#include <stdexcept>

#include "mossgate/audio_player.h"

namespace mossgate::audio {

// The native media library cannot be used; the message names what is missing.
class AudioBackendUnavailable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What the audio backend plug-in publishes to the application: the native
// media library behind the audio player component.
class AudioBackendService
{
public:
    virtual ~AudioBackendService() = default;
    // Brings the native media library up; once per process, a second call
    // does nothing. Throws AudioBackendUnavailable.
    virtual void initialize() = 0;
    // A new player with default settings; only after initialize().
    virtual std::unique_ptr<AudioPlayer> createPlayer() = 0;
};

// The name under which the plug-in publishes its service.
inline constexpr const char *audioBackendServiceName = "mossgate.audio_backend";

} // namespace mossgate::audio
