/*
 * Computes the next new-song history from the stored one and a catalog, with the count announced
 * and whether anything is to be stored.
 */
#include "library/playlist_history.h"

namespace mossgate {

PlaylistHistoryUpdate reconcilePlaylistHistory(const PlaylistHistory &history, const QStringList &catalogTrackIds)
{
    if (catalogTrackIds.isEmpty())
        return {history, 0, false};
    const OrderedStringSet catalog = OrderedStringSet::fromList(catalogTrackIds);

    if (!history.baselineReady || history.knownTrackIds.isEmpty())
        return {PlaylistHistory{catalog, {}, true}, 0, true};

    OrderedStringSet nextNew;
    for (const QString &id : history.newTrackIds) {
        if (catalog.contains(id))
            nextNew.insert(id);
    }
    int added = 0;
    for (const QString &id : catalog) {
        if (!history.knownTrackIds.contains(id)) {
            nextNew.insert(id);
            ++added;
        }
    }
    // Comparing the known set too catches ids that left the catalog. For example, known {a,b} and
    // catalog [a] give added 0, yet the update is a change.
    const bool changed = added > 0 || !sameIdSets(history.knownTrackIds, catalog)
        || !sameIdSets(history.newTrackIds, nextNew);
    if (!changed)
        return {history, 0, false};
    return {PlaylistHistory{catalog, nextNew, true}, added, true};
}

} // namespace mossgate
