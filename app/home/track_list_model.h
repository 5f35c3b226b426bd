#pragma once

#include <optional>

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "catalog/radio_catalog.h"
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
// The model indexes the catalog's tracks instead of copying them: it holds
// the catalog's own list (shared, not copied), builds a row's item when the
// row is read, and keeps beside it only what the search and the id lookups
// need (the lower-cased titles in one string, each distinct lower-cased
// artist once, and a table of positions by track id), so a 50,000-track
// catalog costs a few bytes per track here.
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

    // A new catalog, its tracks in catalog order; the search text stays and
    // applies to it.
    void resetCatalog(QList<RadioTrack> tracks);
    // Returns whether the rows changed.
    bool setSearchText(const QString &text);
    // The current track (none when nothing plays yet) and its reported title.
    void setCurrentTrack(const std::optional<QString> &trackId, const QString &title);
    void setSavedTrackIds(const OrderedStringSet &saved);

    int count() const { return rowCount(); }
    // The catalog's tracks, as given to `resetCatalog`.
    const QList<RadioTrack> &tracks() const { return m_tracks; }
    int catalogSize() const { return int(m_tracks.size()); }
    // The item of the track at a catalog position.
    PlaylistVideo videoAt(int position) const;
    // The items of all tracks, and of the rows, in catalog order.
    QList<PlaylistVideo> videos() const;
    QList<PlaylistVideo> visibleVideos() const;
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

    void indexCatalog();
    // Calls `visit` with every catalog position whose track has `trackId`,
    // in ascending order, until it returns false.
    template <typename Visit>
    void visitPositionsOf(const QString &trackId, Visit visit) const;
    // The lower-cased title of a catalog position.
    QStringView lowerTitleAt(int position) const;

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

    QList<RadioTrack> m_tracks;
    // Catalog positions by track id: an open-addressed table (linear
    // probing, at most half full) of positions, -1 where empty. The
    // positions of one id lie along its probe sequence in ascending order.
    QList<int> m_positionSlots;
    // The search keys. The lower-cased titles one after another; the title
    // of position p ends at m_titleEnds[p] and starts where the one before
    // ends. Each distinct lower-cased artist once, and per position the
    // index of its artist.
    QString m_lowerTitles;
    QList<qsizetype> m_titleEnds;
    QStringList m_lowerArtists;
    QList<int> m_artistOf;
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
