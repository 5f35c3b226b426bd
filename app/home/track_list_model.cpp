#include "home/track_list_model.h"

#include <algorithm>

namespace mossgate {

TrackListModel::TrackListModel(QObject *parent) : QAbstractListModel(parent) {}

void TrackListModel::resetCatalog(QList<PlaylistVideo> videos)
{
    const int before = rowCount();
    beginResetModel();
    m_videos = std::move(videos);
    m_positionsById.clear();
    m_positionsById.reserve(m_videos.size());
    m_lowerTitles.clear();
    m_lowerArtists.clear();
    m_lowerTitles.reserve(m_videos.size());
    m_lowerArtists.reserve(m_videos.size());
    // Catalogs have few artists and many tracks each: the tracks of one
    // artist share one lower-cased copy of the name.
    constexpr qsizetype maxSharedArtists = 1024;
    QHash<QString, QString> lowerArtistOf;
    for (int position = 0; position < m_videos.size(); ++position) {
        const PlaylistVideo &video = m_videos.at(position);
        m_positionsById[video.id].append(position);
        m_lowerTitles.append(video.title.toLower());
        if (const auto shared = lowerArtistOf.constFind(video.artist); shared != lowerArtistOf.cend()) {
            m_lowerArtists.append(*shared);
        } else {
            m_lowerArtists.append(video.artist.toLower());
            if (lowerArtistOf.size() < maxSharedArtists)
                lowerArtistOf.insert(video.artist, m_lowerArtists.constLast());
        }
    }
    m_rows = searchRows(m_needle, RowSet{});
    endResetModel();
    if (rowCount() != before)
        Q_EMIT countChanged();
    Q_EMIT resetHandled();
}

bool TrackListModel::setSearchText(const QString &text)
{
    const QString needle = text.trimmed().toLower();
    // A text that contains the last one can only match rows that matched it
    // (typing more letters): only those are looked at again.
    const bool narrowing = !m_needle.isEmpty() && needle.contains(m_needle);
    RowSet next = searchRows(needle, narrowing ? m_rows : RowSet{});
    m_needle = needle;
    if (next.all == m_rows.all && next.list == m_rows.list)
        return false;
    setRows(std::move(next));
    return true;
}

TrackListModel::RowSet TrackListModel::searchRows(const QString &needle, const RowSet &within) const
{
    if (needle.isEmpty())
        return RowSet{};
    const auto matches = [&](int position) {
        return m_lowerTitles.at(position).contains(needle) || m_lowerArtists.at(position).contains(needle);
    };
    RowSet rows{false, {}};
    const int catalogSize = int(m_videos.size());
    for (int k = 0; k < within.size(catalogSize); ++k) {
        const int position = within.at(k);
        if (matches(position))
            rows.list.append(position);
    }
    return rows;
}

void TrackListModel::setRows(RowSet next)
{
    const int before = rowCount();
    const int runs = incrementalRuns(next);
    if (runs == 0) {
        m_rows = std::move(next);
        return;
    }
    if (runs > maxIncrementalRuns) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        Q_EMIT resetHandled();
    } else {
        applyIncrementally(next);
        m_rows = std::move(next);
    }
    if (rowCount() != before)
        Q_EMIT countChanged();
}

QList<PlaylistVideo> TrackListModel::visibleVideos() const
{
    if (m_rows.all)
        return m_videos;
    QList<PlaylistVideo> videos;
    videos.reserve(m_rows.list.size());
    for (const int position : m_rows.list)
        videos.append(m_videos.at(position));
    return videos;
}

// Both linear in the saved set, not in the catalog.
bool TrackListModel::catalogHoldsSavedTrack() const
{
    return std::any_of(m_saved.begin(), m_saved.end(), [&](const QString &id) { return m_positionsById.contains(id); });
}

int TrackListModel::savedRowCount() const
{
    int rows = 0;
    for (const QString &id : m_saved) {
        for (const int position : m_positionsById.value(id)) {
            if (rowOfCatalogPosition(position) >= 0)
                ++rows;
        }
    }
    return rows;
}

// The number of separate runs of removed or inserted rows between the rows
// shown and `next`; both are ascending, so one merge finds them.
int TrackListModel::incrementalRuns(const RowSet &next) const
{
    const int catalogSize = int(m_videos.size());
    const int oldSize = m_rows.size(catalogSize);
    const int newSize = next.size(catalogSize);
    int runs = 0;
    int i = 0;
    int j = 0;
    enum class Step { Keep, Remove, Insert } last = Step::Keep;
    while (i < oldSize || j < newSize) {
        Step step;
        if (i < oldSize && j < newSize && m_rows.at(i) == next.at(j)) {
            step = Step::Keep;
            ++i;
            ++j;
        } else if (j == newSize || (i < oldSize && m_rows.at(i) < next.at(j))) {
            step = Step::Remove;
            ++i;
        } else {
            step = Step::Insert;
            ++j;
        }
        if (step != Step::Keep && step != last)
            ++runs;
        last = step;
    }
    return runs;
}

void TrackListModel::applyIncrementally(const RowSet &next)
{
    const int catalogSize = int(m_videos.size());
    const int oldSize = m_rows.size(catalogSize);
    const int newSize = next.size(catalogSize);
    m_next = &next;
    m_placed = 0;
    m_oldCursor = 0;
    // The model shows next[0, m_placed) followed by old[m_oldCursor, oldSize).
    while (m_oldCursor < oldSize || m_placed < newSize) {
        if (m_oldCursor < oldSize && m_placed < newSize && m_rows.at(m_oldCursor) == next.at(m_placed)) {
            ++m_oldCursor;
            ++m_placed;
        } else if (m_placed == newSize || (m_oldCursor < oldSize && m_rows.at(m_oldCursor) < next.at(m_placed))) {
            int end = m_oldCursor;
            while (end < oldSize && (m_placed == newSize || m_rows.at(end) < next.at(m_placed)))
                ++end;
            const int count = end - m_oldCursor;
            beginRemoveRows({}, m_placed, m_placed + count - 1);
            m_oldCursor = end;
            endRemoveRows();
        } else {
            int end = m_placed;
            while (end < newSize && (m_oldCursor == oldSize || next.at(end) < m_rows.at(m_oldCursor)))
                ++end;
            const int count = end - m_placed;
            beginInsertRows({}, m_placed, m_placed + count - 1);
            m_placed = end;
            endInsertRows();
        }
    }
    m_next = nullptr;
}

int TrackListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    const int catalogSize = int(m_videos.size());
    if (m_next)
        return m_placed + (m_rows.size(catalogSize) - m_oldCursor);
    return m_rows.size(catalogSize);
}

int TrackListModel::catalogPositionAt(int row) const
{
    if (m_next)
        return row < m_placed ? m_next->at(row) : m_rows.at(m_oldCursor + row - m_placed);
    return m_rows.at(row);
}

int TrackListModel::rowOfCatalogPosition(int position) const
{
    if (position < 0 || position >= m_videos.size())
        return -1;
    if (m_rows.all)
        return position;
    const auto it = std::lower_bound(m_rows.list.cbegin(), m_rows.list.cend(), position);
    return it != m_rows.list.cend() && *it == position ? int(it - m_rows.list.cbegin()) : -1;
}

QVariant TrackListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const PlaylistVideo &video = m_videos.at(catalogPositionAt(index.row()));
    const bool current = m_currentId && video.id == *m_currentId;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return current && !m_currentTitle.isEmpty() ? m_currentTitle : video.title;
    case IsCurrentRole:
        return current;
    case IsSavedRole:
        return m_saved.contains(video.id);
    default:
        return playlistVideoData(video, role);
    }
}

QHash<int, QByteArray> TrackListModel::roleNames() const
{
    QHash<int, QByteArray> names = playlistVideoRoleNames();
    names.insert(IsCurrentRole, "isCurrent");
    names.insert(IsSavedRole, "isSaved");
    return names;
}

void TrackListModel::rowsOfIdChanged(const QString &trackId, const QList<int> &roles)
{
    for (const int position : m_positionsById.value(trackId)) {
        const int row = rowOfCatalogPosition(position);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), roles);
    }
}

void TrackListModel::setCurrentTrack(const std::optional<QString> &trackId, const QString &title)
{
    if (trackId == m_currentId && title == m_currentTitle)
        return;
    const std::optional<QString> previous = std::exchange(m_currentId, trackId);
    m_currentTitle = title;
    if (previous)
        rowsOfIdChanged(*previous, {IsCurrentRole, TitleRole, Qt::DisplayRole});
    if (m_currentId && m_currentId != previous)
        rowsOfIdChanged(*m_currentId, {IsCurrentRole, TitleRole, Qt::DisplayRole});
}

void TrackListModel::setSavedTrackIds(const OrderedStringSet &saved)
{
    const OrderedStringSet previous = std::exchange(m_saved, saved);
    for (const QString &id : previous) {
        if (!m_saved.contains(id))
            rowsOfIdChanged(id, {IsSavedRole});
    }
    for (const QString &id : m_saved) {
        if (!previous.contains(id))
            rowsOfIdChanged(id, {IsSavedRole});
    }
}

} // namespace mossgate
