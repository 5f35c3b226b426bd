#pragma once

#include "core/service_slot.h"

namespace mossgate {

class MossgateAudioHandler;

// The one playback engine of the process, assigned once by start-up before
// the first screen exists; every screen and controller that drives playback
// reaches it here.
inline ServiceSlot<MossgateAudioHandler> audioHandler{"audioHandler"};

} // namespace mossgate
