/*
 * Forwards each Player property read and method call from the bus to the owning session, which
 * holds all state and decides every action. The session's seeked signal is re-emitted as this
 * interface's Seeked, so bus clients learn of jumps in position.
 */
#include "desktop/mpris_player_adaptor.h"

#include "desktop/mpris_media_session.h"

namespace mossgate {

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisMediaSession *session) : QDBusAbstractAdaptor(session), m_session(session)
{
    // QtDBus relays an adaptor's own signals onto the bus, so this connection turns each session
    // jump into a D-Bus Seeked signal.
    connect(session, &MprisMediaSession::seeked, this, &MprisPlayerAdaptor::Seeked);
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return m_session->playbackStatus();
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return m_session->metadata();
}

double MprisPlayerAdaptor::volume() const
{
    return m_session->volume();
}

void MprisPlayerAdaptor::setVolume(double volume)
{
    m_session->setVolume(volume);
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_session->positionMicroseconds();
}

bool MprisPlayerAdaptor::hasQueue() const
{
    return m_session->hasQueue();
}

bool MprisPlayerAdaptor::canSeek() const
{
    return m_session->canSeek();
}

void MprisPlayerAdaptor::Next()
{
    m_session->command(MediaSessionCommand::SkipToNext);
}

void MprisPlayerAdaptor::Previous()
{
    m_session->command(MediaSessionCommand::SkipToPrevious);
}

void MprisPlayerAdaptor::Pause()
{
    m_session->command(MediaSessionCommand::Pause);
}

void MprisPlayerAdaptor::PlayPause()
{
    m_session->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_session->command(MediaSessionCommand::Pause);
}

void MprisPlayerAdaptor::Play()
{
    m_session->command(MediaSessionCommand::Play);
}

// Offset is relative and in microseconds; the session turns it into a seek or a skip.
void MprisPlayerAdaptor::Seek(qlonglong Offset)
{
    m_session->seekBy(Offset);
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &TrackId, qlonglong Position)
{
    // The position is absolute, in microseconds, and applies only to the named track.
    m_session->setPosition(TrackId, Position);
}

} // namespace mossgate
