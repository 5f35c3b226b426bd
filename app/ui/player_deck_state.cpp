#include "ui/player_deck_state.h"

#include "core/async.h"
#include "playback/radio_audio_handler.h"
#include "ui/material_icons.h"
#include "ui/screen_text.h"

namespace mossgate {

PlaybackControls::PlaybackControls(QObject *parent) : QObject(parent) {}

QObject *PlaybackControls::audioHandlerObject() const
{
    return m_handler.data();
}

void PlaybackControls::setAudioHandler(QObject *handler)
{
    auto *engine = qobject_cast<MossgateAudioHandler *>(handler);
    if (engine == m_handler)
        return;
    m_handler = engine;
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
    if (m_handler->snapshot().value().playing)
        startDetached(m_handler->pause(), QStringLiteral("Pause failed"));
    else
        startDetached(m_handler->play(), QStringLiteral("Play failed"));
}

void PlaybackControls::seekTo(double barValue)
{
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
    if (m_handler)
        setVolume(screen::muteButtonTarget(m_handler->snapshot().value().volume));
}

PlayerDeckState::PlayerDeckState(QObject *parent) : PlaybackControls(parent)
{
    readSnapshot();
}

void PlayerDeckState::handlerReplaced()
{
    disconnect(m_connection);
    if (MossgateAudioHandler *engine = audioHandler())
        m_connection = connect(engine, &MossgateAudioHandler::snapshotChanged, this, &PlayerDeckState::readSnapshot);
    readSnapshot();
}

void PlayerDeckState::readSnapshot()
{
    const RadioPlaybackSnapshot snapshot = audioHandler() ? audioHandler()->snapshot().value() : RadioPlaybackSnapshot{};
    m_playing = snapshot.playing;
    m_modeLine = screen::deckModeLine(snapshot.currentIndex, int(snapshot.queue.size()));
    m_positionText = screen::formatDuration(snapshot.position);
    m_durationText = screen::formatDuration(snapshot.duration.value_or(audio::Duration{0}));
    const screen::SeekBar bar = screen::seekBar(snapshot.position, snapshot.duration);
    m_seekMaximum = bar.maximum;
    m_seekValue = bar.value;
    m_seekEnabled = bar.enabled;
    m_volume = snapshot.volume;
    Q_EMIT snapshotChanged();
}

QString PlayerDeckState::header() const
{
    return screen::deckHeader(m_playing);
}

QString PlayerDeckState::volumeText() const
{
    return screen::volumePercentText(m_volume);
}

QString PlayerDeckState::volumeGlyph() const
{
    switch (screen::volumeIcon(m_volume)) {
    case screen::VolumeIcon::Off:
        return icons::volumeOff;
    case screen::VolumeIcon::Quiet:
        return icons::volumeDown;
    case screen::VolumeIcon::Loud:
        break;
    }
    return icons::volumeUp;
}

QString PlayerDeckState::muteTooltip() const
{
    return screen::muteTooltip(m_volume);
}

} // namespace mossgate
