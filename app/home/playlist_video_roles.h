#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

#include "home/home_types.h"

namespace mossgate {

// The roles every list model of catalog items on the home screen has; a
// model's own roles start at `PlaylistVideoOwnRoles`.
enum PlaylistVideoRole : int {
    TrackIdRole = Qt::UserRole + 1,
    TitleRole, // also Qt::DisplayRole
    ArtistRole,
    CatalogIndexRole,
    PlaylistVideoOwnRoles,
};

// The item's value for one of those roles; invalid for any other role.
QVariant playlistVideoData(const PlaylistVideo &video, int role);
// Their names in QML: trackId, title, artist, catalogIndex.
QHash<int, QByteArray> playlistVideoRoleNames();

} // namespace mossgate
