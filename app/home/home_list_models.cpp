/*
 * Two list models for QML, each replaced whole through a reset. countChanged fires only when the
 * row count actually differs. The profile model can also move its active mark through dataChanged
 * alone.
 */
#include "home/home_list_models.h"

#include "home/playlist_video_roles.h"

namespace mossgate {

void PlaylistVideoListModel::setVideos(QList<PlaylistVideo> videos)
{
    // The count is taken before the reset so that countChanged is sent only on a real difference,
    // such as 5 rows becoming 3.
    const int before = count();
    beginResetModel();
    m_videos = std::move(videos);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

int PlaylistVideoListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant PlaylistVideoListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    // The role mapping for these rows is shared through playlistVideoData.
    return playlistVideoData(m_videos.at(index.row()), role);
}

QHash<int, QByteArray> PlaylistVideoListModel::roleNames() const
{
    return playlistVideoRoleNames();
}

void ListenerProfileListModel::setProfiles(QList<ListenerProfile> profiles, QString activeProfileId)
{
    const int before = count();
    beginResetModel();
    m_profiles = std::move(profiles);
    m_activeProfileId = std::move(activeProfileId);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

void ListenerProfileListModel::setActiveProfileId(const QString &activeProfileId)
{
    if (m_activeProfileId == activeProfileId)
        return;
    m_activeProfileId = activeProfileId;
    // Only IsActiveRole is reported as changed, across every row, for example rows 0 to 2 of
    // three; an empty list needs no signal.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), {IsActiveRole});
}

int ListenerProfileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ListenerProfileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const ListenerProfile &profile = m_profiles.at(index.row());
    switch (role) {
    // The display role shows the profile's name.
    case Qt::DisplayRole:
    case NameRole:
        return profile.name();
    case ProfileIdRole:
        return profile.id();
    case SavedCountRole:
        // The count of saved tracks, narrowed to int for QML.
        return int(profile.savedTrackIds().size());
    case IsActiveRole:
        return profile.id() == m_activeProfileId;
    default:
        return {};
    }
}

QHash<int, QByteArray> ListenerProfileListModel::roleNames() const
{
    return {
        {ProfileIdRole, "profileId"}, {NameRole, "name"}, {SavedCountRole, "savedCount"}, {IsActiveRole, "isActive"}};
}

} // namespace mossgate
