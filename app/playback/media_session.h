#pragma once

#include <optional>
#include <set>

#include <QDateTime>
#include <QList>
#include <QString>

#include <mossgate/audio_player.h>

#include "catalog/radio_catalog.h"

namespace mossgate {

// The records the playback engine publishes for the media-session service,
// which mirrors them to the system's media controls where there are any
// (notification, lock screen, headset buttons).

// One track as the media session sees it. Only these fields are filled.
struct SessionItem {
    QString id;
    QString title;
    QString artist;
    bool playable = true;

    friend bool operator==(const SessionItem &, const SessionItem &) = default;
};

SessionItem toSessionItem(const RadioTrack &track);

// The media session's queue: the SessionItem of every track of a list, each
// built when it is read. It shares the list (no copy, nothing per track), so
// publishing the queue of a 50,000-track catalog costs what a short one does.
class SessionQueue
{
public:
    SessionQueue() = default;
    explicit SessionQueue(QList<RadioTrack> tracks) : m_tracks(std::move(tracks)) {}

    qsizetype size() const { return m_tracks.size(); }
    bool isEmpty() const { return m_tracks.isEmpty(); }
    SessionItem at(qsizetype index) const { return toSessionItem(m_tracks.at(index)); }

private:
    QList<RadioTrack> m_tracks;
};

enum class SessionAction { SkipToPrevious, Play, Pause, SkipToNext, Seek, SeekForward, SeekBackward };

enum class SessionProcessingState { Idle, Loading, Buffering, Ready, Completed };

enum class SessionRepeatMode { None, One, All, Group };
enum class SessionShuffleMode { None, All, Group };

// One button of the media controls.
struct SessionControl {
    QString iconResource; // name of the platform icon to draw
    QString label;
    SessionAction action;

    friend bool operator==(const SessionControl &, const SessionControl &) = default;
};

struct SessionPlaybackState {
    QList<SessionControl> controls;
    std::set<SessionAction> systemActions;
    // Which of `controls` appear in the compact view (by position).
    QList<int> compactActionIndices;
    SessionProcessingState processingState = SessionProcessingState::Idle;
    bool playing = false;
    audio::Duration updatePosition{0};
    audio::Duration bufferedPosition{0};
    double speed = 1.0;
    std::optional<int> queueIndex;
    SessionRepeatMode repeatMode = SessionRepeatMode::None;
    SessionShuffleMode shuffleMode = SessionShuffleMode::None;
    std::optional<int> errorCode;
    QString errorMessage;
    bool captioningEnabled = false;
    // When the record was built; `updatePosition` is the position then.
    QDateTime updateTime;
};

// The media controls for a player that is or is not playing: Previous, then
// Pause or Play, then Next.
QList<SessionControl> sessionControls(bool playing);

SessionProcessingState toSessionProcessingState(audio::ProcessingState state);

} // namespace mossgate
