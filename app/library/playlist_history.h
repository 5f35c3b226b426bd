#pragma once

#include <QStringList>

#include "core/ordered_string_set.h"

namespace mossgate {

// What the installation remembers of the catalogs it has seen: the ids
// already known, the ids announced as new and not yet marked seen, and
// whether a first catalog has been taken as the starting point.
struct PlaylistHistory {
    OrderedStringSet knownTrackIds;
    // Earlier new ids in their order, then the ids added at the last update
    // in catalog order; always within the catalog of the last update.
    OrderedStringSet newTrackIds;
    bool baselineReady = false;
};

// The history after a catalog arrived, and how many ids it announces.
struct PlaylistHistoryUpdate {
    PlaylistHistory history;
    int addedCount = 0;
    // False when nothing is to change (and so nothing is to be stored).
    bool changed = false;
};

// Reconciles `history` with a catalog's ids (catalog order, maybe repeated).
//
// An empty catalog changes nothing. Without a baseline the catalog becomes
// it silently: everything known, nothing new. A baseline that knows no id at
// all (its stored list was lost or damaged) counts as none, since it would
// announce the whole catalog. Otherwise the ids never known before are
// added to the new ones, new ids that left the catalog are dropped, and the
// known ids become the catalog's; an update that leaves both sets as they
// were (a reordered catalog) is no change.
PlaylistHistoryUpdate reconcilePlaylistHistory(const PlaylistHistory &history, const QStringList &catalogTrackIds);

} // namespace mossgate
