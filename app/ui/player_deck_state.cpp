#include "ui/player_deck_state.h"

#include "playback/radio_audio_handler.h"
#include "ui/material_icons.h"
#include "ui/screen_text.h"
#include "ui/window_shown_watcher.h"

namespace mossgate {

PlayerDeckState::PlayerDeckState(QObject *parent) : PlaybackControls(parent)
{
    readSnapshot();
}

void PlayerDeckState::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    delete m_watcher;
    m_watcher = nullptr;
    m_view = view;
    if (view) {
        m_watcher = new WindowShownWatcher(view, this);
        connect(m_watcher, &WindowShownWatcher::shownChanged, this, [this](bool shown) {
            if (shown && m_stale)
                readSnapshot();
        });
    }
    Q_EMIT viewChanged();
}

bool PlayerDeckState::following() const
{
    return !m_watcher || m_watcher->isShown();
}

void PlayerDeckState::handlerReplaced()
{
    disconnect(m_connection);
    if (MossgateAudioHandler *handler = audioHandler())
        m_connection = connect(handler, &MossgateAudioHandler::snapshotChanged, this, &PlayerDeckState::onSnapshot);
    readSnapshot();
}

void PlayerDeckState::onSnapshot()
{
    if (following())
        readSnapshot();
    else
        m_stale = true;
}

void PlayerDeckState::readSnapshot()
{
    m_stale = false;
    const RadioPlaybackSnapshot snapshot = audioHandler() ? audioHandler()->snapshot().value()
                                                          : RadioPlaybackSnapshot{};
    const screen::SeekBar bar = screen::seekBar(snapshot.position, snapshot.duration);
    const bool first = !m_read;
    m_read = true;

    if (first || snapshot.playing != m_playing || snapshot.recovering != m_recovering) {
        m_playing = snapshot.playing;
        m_recovering = snapshot.recovering;
        Q_EMIT playingChanged();
    }
    QString modeLine = screen::deckModeLine(snapshot.currentIndex, int(snapshot.queue.size()));
    if (first || modeLine != m_modeLine) {
        m_modeLine = std::move(modeLine);
        Q_EMIT modeLineChanged();
    }
    QString durationText = screen::formatDuration(snapshot.duration.value_or(audio::Duration{0}));
    if (first || durationText != m_durationText || bar.maximum != m_seekMaximum || bar.enabled != m_seekEnabled) {
        m_durationText = std::move(durationText);
        m_seekMaximum = bar.maximum;
        m_seekEnabled = bar.enabled;
        Q_EMIT durationChanged();
    }
    QString positionText = screen::formatDuration(snapshot.position);
    if (first || positionText != m_positionText || bar.value != m_seekValue) {
        m_positionText = std::move(positionText);
        m_seekValue = bar.value;
        Q_EMIT positionChanged();
    }
    if (first || snapshot.volume != m_volume) {
        m_volume = snapshot.volume;
        Q_EMIT volumeChanged();
    }
}

QString PlayerDeckState::header() const
{
    return screen::deckHeader(m_playing, m_recovering);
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
