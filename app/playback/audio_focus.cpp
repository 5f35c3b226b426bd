/*
 * Builds the music player's audio-focus record, and gives the desktop focus service a configure
 * that ignores the record it is passed.
 */
#include "playback/audio_focus.h"

namespace mossgate {

AudioFocusConfig musicPlaybackFocusConfig()
{
    AudioFocusConfig config;
    config.category = AudioSessionCategory::Playback;
    config.categoryOptions = std::nullopt;
    config.mode = AudioSessionMode::Default;
    config.routeSharingPolicy = std::nullopt;
    config.activationOptions = std::nullopt;
    // In field order: music content, no flags, media usage (platform code 1).
    config.attributes = {AudioContentType::Music, 0, AudioUsage::Media};
    config.focusGainType = AudioFocusGainType::Gain;
    config.willPauseWhenDucked = true;
    return config;
}

AudioFocusService::~AudioFocusService() = default;

QCoro::Task<> DesktopAudioFocusService::configure(AudioFocusConfig)
{
    co_return;
}

} // namespace mossgate
