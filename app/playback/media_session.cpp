/*
 * Turns playback-engine data into media-session records: a track into a SessionItem, the playing
 * flag into the three control buttons, and the player's processing state into the session's own
 * enum.
 */
#include "playback/media_session.h"

namespace mossgate {

SessionItem toSessionItem(const RadioTrack &track)
{
    // Every item is marked playable; only id, title and artist come from the track.
    return {track.id, track.title, track.artist, true};
}

QList<SessionControl> sessionControls(bool playing)
{
    // Icon names of the Material icon set, which the desktop build ships.
    const SessionControl previous{QStringLiteral("skip_previous"), QStringLiteral("Previous"),
                                  SessionAction::SkipToPrevious};
    const SessionControl play{QStringLiteral("play_arrow"), QStringLiteral("Play"), SessionAction::Play};
    const SessionControl pause{QStringLiteral("pause"), QStringLiteral("Pause"), SessionAction::Pause};
    const SessionControl next{QStringLiteral("skip_next"), QStringLiteral("Next"), SessionAction::SkipToNext};
    // Only the middle button changes, so Previous keeps position 0 and Next position 2 in either
    // state.
    if (playing)
        return {previous, pause, next};
    return {previous, play, next};
}

SessionProcessingState toSessionProcessingState(audio::ProcessingState state)
{
    switch (state) {
    case audio::ProcessingState::Idle:
        return SessionProcessingState::Idle;
    case audio::ProcessingState::Loading:
        return SessionProcessingState::Loading;
    case audio::ProcessingState::Buffering:
        return SessionProcessingState::Buffering;
    case audio::ProcessingState::Ready:
        return SessionProcessingState::Ready;
    case audio::ProcessingState::Completed:
        return SessionProcessingState::Completed;
    }
    // Reached only for a value outside the five listed states, such as a cast integer, which then
    // reads as Idle.
    return SessionProcessingState::Idle;
}

} // namespace mossgate
