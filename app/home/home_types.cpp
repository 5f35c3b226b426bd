/*
 * Builds id lists from tracks and compares track lists and player statuses by their ids alone.
 * hasSamePlayerStatus rests on sameTrackIds, which checks size, then shared data, then each id in
 * order; titles and other fields are never compared.
 */
#include "home/home_types.h"

#include <algorithm>

namespace mossgate {

QStringList trackIds(const QList<RadioTrack> &tracks)
{
    QStringList ids;
    ids.reserve(tracks.size());
    for (const RadioTrack &track : tracks)
        ids.append(track.id);
    return ids;
}

QStringList PlayerStatus::queueIds() const
{
    return trackIds(queue);
}

QStringList PlayerStatus::catalogIds() const
{
    return trackIds(catalog);
}

bool sameIds(const QStringList &a, const QStringList &b)
{
    // The size check comes first so std::equal never reads past the end of b; order counts, so
    // ["a","b"] and ["b","a"] differ.
    return a.size() == b.size() && std::equal(a.cbegin(), a.cend(), b.cbegin());
}

bool sameTrackIds(const QList<RadioTrack> &a, const QList<RadioTrack> &b)
{
    if (a.size() != b.size())
        return false;
    // Lists that share their data (the usual case between snapshots) are equal
    // without looking at 50,000 ids.
    if (a.isSharedWith(b))
        return true;
    return std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const RadioTrack &x, const RadioTrack &y) { return x.id == y.id; });
}

bool hasSamePlayerStatus(const std::optional<PlayerStatus> &previous, const PlayerStatus &next)
{
    // With no earlier status, any status counts as changed.
    if (!previous)
        return false;
    return previous->trackId == next.trackId && previous->currentIndex == next.currentIndex
        && previous->playing == next.playing && sameTrackIds(previous->queue, next.queue)
        && sameTrackIds(previous->catalog, next.catalog);
}

qint64 microsecondsSinceEpoch()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

} // namespace mossgate
