/*
 * Maps the shared catalog-item roles to the fields of a `PlaylistVideo`, for list models that add
 * their own roles.
 */
#include "home/playlist_video_roles.h"

namespace mossgate {

QVariant playlistVideoData(const PlaylistVideo &video, int role)
{
    switch (role) {
    // Views that use the display role get the title.
    case Qt::DisplayRole:
    case TitleRole:
        return video.title;
    case TrackIdRole:
        return video.id;
    case ArtistRole:
        return video.artist;
    case CatalogIndexRole:
        return video.catalogIndex;
    default:
        return {};
    }
}

QHash<int, QByteArray> playlistVideoRoleNames()
{
    return {{TrackIdRole, "trackId"}, {TitleRole, "title"}, {ArtistRole, "artist"}, {CatalogIndexRole, "catalogIndex"}};
}

} // namespace mossgate
