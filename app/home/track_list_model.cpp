/*
 * Serves the filtered catalog as a list model. `resetCatalog` builds the side indexes (probe table
 * of positions, packed lower-case titles, distinct artists), and `setSearchText` turns the needle
 * into a sorted `RowSet`. `setRows` then reports the difference either as runs of removals and
 * insertions or as one reset. While the runs are reported, `m_next`, `m_placed` and `m_oldCursor`
 * describe a half-updated state, which `rowCount` and `data` follow. Current-track and saved-id
 * changes reach only the rows of the affected ids through the probe table.
 */
#include "home/track_list_model.h"

#include <algorithm>
#include <vector>

namespace mossgate {

TrackListModel::TrackListModel(QObject *parent) : QAbstractListModel(parent) {}

void TrackListModel::resetCatalog(QList<RadioTrack> tracks)
{
    const int before = rowCount();
    beginResetModel();
    m_tracks = std::move(tracks);
    indexCatalog();
    // The current needle is matched against the whole new catalog, because the old rows mean
    // nothing for it.
    m_rows = searchRows(m_needle, RowSet{});
    endResetModel();
    if (rowCount() != before)
        Q_EMIT countChanged();
    // Sent after `endResetModel`, so that views have already handled `modelReset`.
    Q_EMIT resetHandled();
}

void TrackListModel::indexCatalog()
{
    const int size = int(m_tracks.size());

    // At most half full, so that a probe soon meets an empty slot.
    qsizetype slotCount = 0;
    // This gives the smallest power of two that is at least twice the size, and at least 2. For
    // example, 3 tracks give 2, then 4, then 8 slots. The power of two lets `& mask` stand in for
    // a modulo. An empty catalog gets no slots.
    if (size > 0) {
        slotCount = 2;
        while (slotCount < 2 * qsizetype(size))
            slotCount *= 2;
    }
    m_positionSlots = QList<int>(slotCount, -1);
    const std::size_t mask = std::size_t(slotCount) - 1;
    // Positions are placed in ascending order, so repeated ids lie along their probe sequence in
    // ascending order, as `visitPositionsOf` promises.
    for (int position = 0; position < size; ++position) {
        std::size_t slot = qHash(m_tracks.at(position).id) & mask;
        while (m_positionSlots.at(slot) >= 0)
            slot = (slot + 1) & mask;
        m_positionSlots[slot] = position;
    }

    qsizetype titleChars = 0;
    for (const RadioTrack &track : std::as_const(m_tracks))
        titleChars += track.title.size();
    m_lowerTitles = QString();
    m_lowerTitles.reserve(titleChars); // lower case is as long, but for a few letters
    m_titleEnds = QList<qsizetype>();
    m_titleEnds.reserve(size);
    m_lowerArtists = QStringList();
    m_artistOf = QList<int>();
    m_artistOf.reserve(size);
    // Catalogs have few artists and many tracks each.
    QHash<QString, int> artistIndex;
    for (const RadioTrack &track : std::as_const(m_tracks)) {
        // For example, titles "Ab" and "Cde" give "abcde" with ends [2, 5]. Position 1 then spans
        // from 2 to 5.
        m_lowerTitles += track.title.toLower();
        m_titleEnds.append(m_lowerTitles.size());
        // The artist is keyed by its original spelling, so two spellings that differ only in case
        // get two entries with the same lower-cased text.
        auto artist = artistIndex.constFind(track.artist);
        if (artist == artistIndex.cend()) {
            artist = artistIndex.insert(track.artist, int(m_lowerArtists.size()));
            m_lowerArtists.append(track.artist.toLower());
        }
        m_artistOf.append(*artist);
    }
    // Gives back whatever the reserve overshot.
    m_lowerTitles.squeeze();
}

template <typename Visit>
void TrackListModel::visitPositionsOf(const QString &trackId, Visit visit) const
{
    if (m_positionSlots.isEmpty())
        return;
    const std::size_t mask = std::size_t(m_positionSlots.size()) - 1;
    for (std::size_t slot = qHash(trackId) & mask;; slot = (slot + 1) & mask) {
        const int position = m_positionSlots.at(slot);
        // An empty slot ends every probe. With the table at most half full, one is always reached,
        // so the loop ends even for an unknown id.
        if (position < 0)
            return;
        // Other ids that hashed into the same run are skipped. `visit` returning false stops at
        // the first match it wants.
        if (m_tracks.at(position).id == trackId && !visit(position))
            return;
    }
}

QStringView TrackListModel::lowerTitleAt(int position) const
{
    const qsizetype start = position == 0 ? 0 : m_titleEnds.at(position - 1);
    return QStringView(m_lowerTitles).sliced(start, m_titleEnds.at(position) - start);
}

PlaylistVideo TrackListModel::videoAt(int position) const
{
    const RadioTrack &track = m_tracks.at(position);
    return PlaylistVideo{track.id, track.title, position, track.artist};
}

QList<PlaylistVideo> TrackListModel::videos() const
{
    QList<PlaylistVideo> videos;
    videos.reserve(m_tracks.size());
    for (int position = 0; position < m_tracks.size(); ++position)
        videos.append(videoAt(position));
    return videos;
}

bool TrackListModel::setSearchText(const QString &text)
{
    const QString needle = text.trimmed().toLower();
    // A text that contains the last one can only match rows that matched it
    // (typing more letters): only those are looked at again.
    const bool narrowing = !m_needle.isEmpty() && needle.contains(m_needle);
    // For example, going from "ro" to "rock" re-checks only the rows that matched "ro". Retyping
    // the same needle also narrows and yields the same rows. Clearing the text gives all rows.
    RowSet next = searchRows(needle, narrowing ? m_rows : RowSet{});
    m_needle = needle;
    // Compares representations, so the rows still count as changed when `all` flips and the list
    // covers every position, even if the positions are identical.
    if (next.all == m_rows.all && next.list == m_rows.list)
        return false;
    setRows(std::move(next));
    return true;
}

TrackListModel::RowSet TrackListModel::searchRows(const QString &needle, const RowSet &within) const
{
    if (needle.isEmpty())
        return RowSet{};
    // Each distinct artist is looked at once, when a row first needs it.
    enum : char { Unknown, NoMatch, Match };
    std::vector<char> artistVerdicts(std::size_t(m_lowerArtists.size()), Unknown);
    const auto artistMatches = [&](int artist) {
        char &known = artistVerdicts[std::size_t(artist)];
        if (known == Unknown)
            known = m_lowerArtists.at(artist).contains(needle) ? Match : NoMatch;
        return known == Match;
    };
    // A filtered result is always a list, even when every position passes. It is ascending because
    // `within` is ascending.
    RowSet rows{false, {}};
    const int catalogSize = int(m_tracks.size());
    for (int k = 0; k < within.size(catalogSize); ++k) {
        const int position = within.at(k);
        // The title is tested first, so a row whose title matches never triggers the artist test.
        if (lowerTitleAt(position).contains(needle) || artistMatches(m_artistOf.at(position)))
            rows.list.append(position);
    }
    return rows;
}

void TrackListModel::setRows(RowSet next)
{
    const int before = rowCount();
    const int runs = incrementalRuns(next);
    // No rows moved. Only the representation may differ, for example `all` against a full list, so
    // it is stored without signals.
    if (runs == 0) {
        m_rows = std::move(next);
        return;
    }
    // Past the limit, one reset is cheaper than the many separate change notifications.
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
        return videos();
    QList<PlaylistVideo> videos;
    videos.reserve(m_rows.list.size());
    for (const int position : m_rows.list)
        videos.append(videoAt(position));
    return videos;
}

// Both linear in the saved set, not in the catalog.
bool TrackListModel::catalogHoldsSavedTrack() const
{
    return std::any_of(m_saved.begin(), m_saved.end(), [&](const QString &id) {
        bool found = false;
        visitPositionsOf(id, [&](int) {
            found = true;
            return false;
        });
        return found;
    });
}

int TrackListModel::savedRowCount() const
{
    int rows = 0;
    for (const QString &id : m_saved) {
        visitPositionsOf(id, [&](int position) {
            if (rowOfCatalogPosition(position) >= 0)
                ++rows;
            return true;
        });
    }
    return rows;
}

// The number of separate runs of removed or inserted rows between the rows
// shown and `next`; both are ascending, so one merge finds them.
int TrackListModel::incrementalRuns(const RowSet &next) const
{
    const int catalogSize = int(m_tracks.size());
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
        // A run is counted when a removal or insertion follows a keep or a different kind of step.
        // For example, old [1, 2, 3, 5] and new [2, 4, 5] give remove 1, keep 2, remove 3, insert
        // 4, keep 5, which is 3 runs.
        if (step != Step::Keep && step != last)
            ++runs;
        last = step;
    }
    return runs;
}

void TrackListModel::applyIncrementally(const RowSet &next)
{
    const int catalogSize = int(m_tracks.size());
    const int oldSize = m_rows.size(catalogSize);
    const int newSize = next.size(catalogSize);
    m_next = &next;
    m_placed = 0;
    m_oldCursor = 0;
    // The model shows next[0, m_placed) followed by old[m_oldCursor, oldSize).
    while (m_oldCursor < oldSize || m_placed < newSize) {
        // Each removal run leaves the view at row `m_placed`, and each insertion run enters there.
        // The cursors move between the begin and end calls, so `rowCount` and `data` already show
        // the post-change state when the end signal arrives.
        if (m_oldCursor < oldSize && m_placed < newSize && m_rows.at(m_oldCursor) == next.at(m_placed)) {
            ++m_oldCursor;
            ++m_placed;
        } else if (m_placed == newSize || (m_oldCursor < oldSize && m_rows.at(m_oldCursor) < next.at(m_placed))) {
            int end = m_oldCursor;
            while (end < oldSize && (m_placed == newSize || m_rows.at(end) < next.at(m_placed)))
                ++end;
            const int count = end - m_oldCursor;
            // For the example above, this removes row 0 (position 1), then row 1 (position 3), and
            // then inserts row 1 (position 4).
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
    const int catalogSize = int(m_tracks.size());
    // This is the count during `applyIncrementally`: the new rows placed so far plus the old rows
    // not yet passed.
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
    if (position < 0 || position >= m_tracks.size())
        return -1;
    if (m_rows.all)
        return position;
    // A filtered list is sorted, so a binary search finds a position's row.
    const auto it = std::lower_bound(m_rows.list.cbegin(), m_rows.list.cend(), position);
    return it != m_rows.list.cend() && *it == position ? int(it - m_rows.list.cbegin()) : -1;
}

QVariant TrackListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const int position = catalogPositionAt(index.row());
    const RadioTrack &track = m_tracks.at(position);
    const bool current = m_currentId && track.id == *m_currentId;
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        // A current row with an empty reported title falls back to the catalog title.
        return current && !m_currentTitle.isEmpty() ? m_currentTitle : track.title;
    case IsCurrentRole:
        return current;
    case IsSavedRole:
        return m_saved.contains(track.id);
    default:
        return playlistVideoData(videoAt(position), role);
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
    // Each catalog position holding the id is refreshed if it is shown, so duplicate ids refresh
    // every row that holds them.
    visitPositionsOf(trackId, [&](int position) {
        const int row = rowOfCatalogPosition(position);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), roles);
        return true;
    });
}

void TrackListModel::setCurrentTrack(const std::optional<QString> &trackId, const QString &title)
{
    if (trackId == m_currentId && title == m_currentTitle)
        return;
    const std::optional<QString> previous = std::exchange(m_currentId, trackId);
    m_currentTitle = title;
    // When the id stays the same and only the title changed, this refresh alone covers the row,
    // and the next branch is skipped.
    if (previous)
        rowsOfIdChanged(*previous, {IsCurrentRole, TitleRole, Qt::DisplayRole});
    if (m_currentId && m_currentId != previous)
        rowsOfIdChanged(*m_currentId, {IsCurrentRole, TitleRole, Qt::DisplayRole});
}

void TrackListModel::setSavedTrackIds(const OrderedStringSet &saved)
{
    // Only ids that entered or left the set are refreshed, in both directions.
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
