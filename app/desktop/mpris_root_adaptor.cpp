/*
 * Forwards the bus's Raise call to the session, which runs its raiser.
 */
#include "desktop/mpris_root_adaptor.h"

#include "desktop/mpris_media_session.h"

namespace mossgate {

MprisRootAdaptor::MprisRootAdaptor(MprisMediaSession *session) : QDBusAbstractAdaptor(session), m_session(session) {}

void MprisRootAdaptor::Raise()
{
    m_session->raise();
}

} // namespace mossgate
