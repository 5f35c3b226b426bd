/*
 * Forwards the screens' transport buttons to a MossgateAudioHandler that QML sets. Without a
 * handler, each action does nothing. Otherwise it passes the handler's returned operation to
 * startDetached with a failure message, without waiting on it. Subclasses learn of a new handler
 * through handlerReplaced, which runs before audioHandlerChanged is emitted.
 */
#include "ui/playback_controls.h"

#include "core/async.h"
#include "ui/screen_text.h"

namespace mossgate {

PlaybackControls::PlaybackControls(QObject *parent) : QObject(parent) {}

QObject *PlaybackControls::audioHandlerObject() const
{
    return m_handler.data();
}

void PlaybackControls::setAudioHandler(QObject *handler)
{
    // An object that is not a MossgateAudioHandler casts to null, which clears the handler.
    auto *audioHandler = qobject_cast<MossgateAudioHandler *>(handler);
    if (audioHandler == m_handler)
        return;
    m_handler = audioHandler;
    handlerReplaced();
    Q_EMIT audioHandlerChanged();
}

void PlaybackControls::previous()
{
    if (m_handler)
        startDetached(m_handler->skipToPrevious(), QStringLiteral("Previous track failed"));
}

void PlaybackControls::next()
{
    if (m_handler)
        startDetached(m_handler->skipToNext(), QStringLiteral("Next track failed"));
}

void PlaybackControls::togglePlay()
{
    if (!m_handler)
        return;
    // The current snapshot decides between pause and play.
    if (m_handler->snapshot().value().playing)
        startDetached(m_handler->pause(), QStringLiteral("Pause failed"));
    else
        startDetached(m_handler->play(), QStringLiteral("Play failed"));
}

void PlaybackControls::seekTo(double barValue)
{
    // The bar value goes through screen::seekTarget before the seek.
    if (m_handler)
        startDetached(m_handler->seek(screen::seekTarget(barValue)), QStringLiteral("Seek failed"));
}

void PlaybackControls::setVolume(double volume)
{
    if (m_handler)
        startDetached(m_handler->setVolume(volume), QStringLiteral("Volume change failed"));
}

void PlaybackControls::toggleMute()
{
    // screen::muteButtonTarget picks the new volume from the current one, and it is then sent
    // through setVolume.
    if (m_handler)
        setVolume(screen::muteButtonTarget(m_handler->snapshot().value().volume));
}

} // namespace mossgate
