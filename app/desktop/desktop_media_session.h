#pragma once

#include <memory>

#include "desktop/media_session_service.h"

namespace mossgate {

// The platform media session of this build: the desktop's media controls
// (MPRIS on the session bus) on Linux, which stay silent when there is no
// session bus; nothing on systems without such a facility (Windows).
std::unique_ptr<MediaSessionPlatform> createDesktopMediaSessionPlatform();

} // namespace mossgate
