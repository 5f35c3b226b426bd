/*
 * Keeps the player deck's shown values in step with the audio handler's snapshot, emitting a
 * change signal only for a group of values that differs from the last read. While the view's
 * window is hidden, snapshot changes only mark the state stale, and a single read follows when the
 * window shows again. During a seek drag, the Hold records the track and the bar value. Moves
 * update the shown position and seek live. The release sends the last value if it was not already
 * sent, then reads the snapshot again.
 */
#include "ui/player_deck_state.h"

#include <cmath>

#include "playback/radio_audio_handler.h"
#include "ui/material_icons.h"
#include "ui/screen_text.h"
#include "ui/window_shown_watcher.h"

namespace mossgate {

PlayerDeckState::PlayerDeckState(QObject *parent) : PlaybackControls(parent)
{
    // With no handler yet, the read fills in defaults and, being the first, emits every group.
    readSnapshot();
}

void PlayerDeckState::setView(QQuickItem *view)
{
    if (view == m_view)
        return;
    // The old watcher is deleted before the new view is set. With a null view there is no watcher,
    // and the state always follows the handler.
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
    // Dropping the old connection stops snapshots from a previous handler from arriving.
    disconnect(m_connection);
    if (MossgateAudioHandler *handler = audioHandler())
        m_connection = connect(handler, &MossgateAudioHandler::snapshotChanged, this, &PlayerDeckState::onSnapshot);
    // The new handler's snapshot is read at once, whether or not the window is shown.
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
    // The first read emits every group at least once, even when the values equal the defaults.
    const bool first = !m_read;
    m_read = true;

    if (first || snapshot.playing != m_playing || snapshot.buffering != m_buffering
        || snapshot.outputAvailable != m_outputAvailable) {
        m_playing = snapshot.playing;
        m_buffering = snapshot.buffering;
        m_outputAvailable = snapshot.outputAvailable;
        Q_EMIT playingChanged();
    }
    QString modeLine = screen::deckModeLine(snapshot.currentIndex, int(snapshot.queue.size()));
    if (first || modeLine != m_modeLine) {
        m_modeLine = std::move(modeLine);
        Q_EMIT modeLineChanged();
    }
    // While the handle is held the bar keeps its scale and the handle's
    // place; both catch up on the release.
    QString durationText = screen::formatDuration(snapshot.duration.value_or(audio::Duration{0}));
    if (!m_held
        && (first || durationText != m_durationText || bar.maximum != m_seekMaximum || bar.enabled != m_seekEnabled)) {
        m_durationText = std::move(durationText);
        m_seekMaximum = bar.maximum;
        m_seekEnabled = bar.enabled;
        Q_EMIT durationChanged();
    }
    if (!m_held)
        showPosition(bar.value, screen::formatDuration(snapshot.position));
    if (first || snapshot.volume != m_volume) {
        m_volume = snapshot.volume;
        Q_EMIT volumeChanged();
    }
}

void PlayerDeckState::showPosition(qint64 seekValue, QString positionText)
{
    // After the first read, an unchanged text and value emit nothing.
    if (m_read && positionText == m_positionText && seekValue == m_seekValue)
        return;
    m_positionText = std::move(positionText);
    m_seekValue = seekValue;
    Q_EMIT positionChanged();
}

bool PlayerDeckState::holdingCurrentTrack() const
{
    if (!m_held || !audioHandler())
        return false;
    const RadioPlaybackSnapshot &now = audioHandler()->snapshot().value();
    // Both the queue index and the track id must match, so a drag that outlives a track change
    // never seeks in the new track.
    return now.currentIndex == m_held->index && now.currentTrack && now.currentTrack->id == m_held->trackId;
}

void PlayerDeckState::holdSeek(double barValue)
{
    if (!audioHandler())
        return;
    const RadioPlaybackSnapshot &now = audioHandler()->snapshot().value();
    if (!now.currentTrack)
        return; // nothing to seek in
    // With no current track, no hold is made and later moves seek directly.
    m_held = Hold{now.currentIndex, now.currentTrack->id, barValue, std::nullopt};
}

void PlayerDeckState::moveSeek(double barValue)
{
    // Without a hold, each move seeks straight away.
    if (!m_held) {
        seekTo(barValue);
        return;
    }
    m_held->value = barValue;
    showPosition(qint64(std::llround(barValue)),
                 screen::formatDuration(std::chrono::milliseconds(std::llround(barValue))));
    // (The release may report the last move again, to the millisecond.)
    if (holdingCurrentTrack() && (!m_held->lastSent || std::llround(*m_held->lastSent) != std::llround(barValue))) {
        // Moves are compared in whole milliseconds. For example, 1234.2 then 1234.4 both round to
        // 1234, so the second is not sent; 1234.6 rounds to 1235 and is sent.
        m_held->lastSent = barValue;
        seekTo(barValue);
    }
}

void PlayerDeckState::releaseSeek(double barValue)
{
    if (!m_held)
        return;
    const Hold held = *m_held;
    const bool sameTrack = holdingCurrentTrack();
    // The hold is cleared before the reread, so the bar takes the snapshot's scale and position
    // again.
    m_held.reset();
    // Compared in whole milliseconds, the unit of a seek: the bar may hold
    // the sent value rounded.
    if (sameTrack && (!held.lastSent || std::llround(*held.lastSent) != std::llround(barValue)))
        seekTo(barValue);
    readSnapshot();
}

QString PlayerDeckState::header() const
{
    return screen::deckHeader(m_playing, m_buffering, m_outputAvailable);
}

QString PlayerDeckState::miniLabel() const
{
    return screen::miniPlayerLabel(m_playing, m_buffering, m_outputAvailable);
}

QString PlayerDeckState::volumeText() const
{
    return screen::volumePercentText(m_volume);
}

QString PlayerDeckState::volumeGlyph() const
{
    // Loud, and any value the switch does not list, give volumeUp.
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
