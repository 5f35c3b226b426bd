#include "mossgate/audio_player.h"

namespace mossgate::audio {

AudioPlayer::~AudioPlayer() = default;

} // namespace mossgate::audio
