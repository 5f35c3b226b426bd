#include "desktop/desktop_media_session.h"

#ifdef MOSSGATE_HAVE_MPRIS
#include "desktop/mpris_media_session.h"
#endif

namespace mossgate {

std::unique_ptr<MediaSessionPlatform> createDesktopMediaSessionPlatform()
{
#ifdef MOSSGATE_HAVE_MPRIS
    // Connects to the bus only when configured, from the running program.
    return std::make_unique<MprisMediaSession>();
#else
    return std::make_unique<SilentMediaSessionPlatform>();
#endif
}

} // namespace mossgate
