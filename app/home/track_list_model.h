#pragma once

#include <optional>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "core/ordered_string_set.h"
#include "home/home_types.h"
#include "home/playlist_video_roles.h"

namespace mossgate {

// The queue browser's rows: the catalog's items that pass the search, in
// catalog order, each with whether it is the current track and whether the
// active listener saved it.
//
// The search text is trimmed and lower-cased; an item passes when its
// lower-cased title or artist contains what is left (a plain substring
// test), and every item passes when nothing is left.
//
// Views build their row delegates lazily; this model keeps the ones of
// unchanged rows alive. A new search reports only the runs of rows that
// left or joined, so rows that stay keep their delegates. When a search
// changes the rows in more than `maxIncrementalRuns` separate places the
// model resets instead, which rebuilds only the delegates in view and is
// cheaper than thousands of small changes. A new catalog always resets.
class TrackListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    // After the roles of `PlaylistVideoRole`; `TitleRole` is the title the
    // player reports for the current row.
    enum Role {
        IsCurrentRole = PlaylistVideoOwnRoles,
        IsSavedRole,
    };
    Q_ENUM(Role)

    static constexpr int maxIncrementalRuns = 256;

    explicit TrackListModel(QObject *parent = nullptr);

    // A new catalog; the search text stays and applies to it.
    void resetCatalog(QList<PlaylistVideo> videos);
    // Returns whether the rows changed.
    bool setSearchText(const QString &text);
    // The current track (none when nothing plays yet) and its reported title.
    void setCurrentTrack(const std::optional<QString> &trackId, const QString &title);
    void setSavedTrackIds(const OrderedStringSet &saved);

    int count() const { return rowCount(); }
    // The items of the rows, in catalog order.
    QList<PlaylistVideo> visibleVideos() const;
    const QList<PlaylistVideo> &videos() const { return m_videos; }
    // Whether a saved track is in the catalog, shown or not.
    bool catalogHoldsSavedTrack() const;
    // The rows whose track is saved.
    int savedRowCount() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();
    // After a reset, once every view has taken it in (views rebuild their
    // rows and go back to the top while `modelReset` is delivered), so that
    // a view can put back what the reset took from it, such as its offset.
    void resetHandled();

private:
    // A sorted list of catalog positions, or all of them.
    struct RowSet {
        bool all = true;
        QList<int> list;
        int size(int catalogSize) const { return all ? catalogSize : int(list.size()); }
        int at(int k) const { return all ? k : list.at(k); }
    };

    // The catalog positions that pass `needle` (looking only at `within`
    // unless it is all of them).
    RowSet searchRows(const QString &needle, const RowSet &within) const;
    void setRows(RowSet next);
    int incrementalRuns(const RowSet &next) const;
    void applyIncrementally(const RowSet &next);
    // The catalog position shown in `row`.
    int catalogPositionAt(int row) const;
    // The row that shows a catalog position, or -1 when it is filtered out.
    int rowOfCatalogPosition(int position) const;
    void rowsOfIdChanged(const QString &trackId, const QList<int> &roles);

    QList<PlaylistVideo> m_videos;
    QHash<QString, QList<int>> m_positionsById;
    // Lower-cased titles and artists of `m_videos`, for the search.
    QStringList m_lowerTitles;
    QStringList m_lowerArtists;
    // The trimmed, lower-cased search text that gave `m_rows`.
    QString m_needle;
    RowSet m_rows;
    // While an incremental update runs, the model shows the first `m_placed`
    // rows of `m_next`, then the old rows from `m_oldCursor` on.
    const RowSet *m_next = nullptr;
    int m_placed = 0;
    int m_oldCursor = 0;

    std::optional<QString> m_currentId;
    QString m_currentTitle;
    OrderedStringSet m_saved;
};

} // namespace mossgate
