#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "catalog/radio_catalog.h"
#include "core/ordered_string_set.h"

namespace mossgate {

// One catalog track as an item of the home screen's lists.
struct PlaylistVideo {
    QString id;
    QString title;
    int catalogIndex = 0; // position in catalog order, from 0
    QString artist;
};

// The playback state the home screen draws from, condensed from a snapshot
// of the playback engine. Changes of position, duration or volume do not
// show here.
struct PlayerStatus {
    QString trackId;
    QString title;
    QString artist;
    // The snapshot's queue and the home screen's catalog at the time. Only
    // their ids matter; the lists are kept whole because they share data with
    // their sources, which makes building and comparing a status cheap for
    // any catalog size.
    QList<RadioTrack> queue;
    QList<RadioTrack> catalog;
    std::optional<int> currentIndex;
    bool playing = false;

    QStringList queueIds() const;
    QStringList catalogIds() const;
};

// Same length and equal strings at every position.
bool sameIds(const QStringList &a, const QStringList &b);
// `sameIds` over the ids of two track lists.
bool sameTrackIds(const QList<RadioTrack> &a, const QList<RadioTrack> &b);
// Whether `next` draws the same as `previous`: same track id, current index,
// playing flag, queue ids and catalog ids. Title and artist do not count.
bool hasSamePlayerStatus(const std::optional<PlayerStatus> &previous, const PlayerStatus &next);

QStringList trackIds(const QList<RadioTrack> &tracks);

// Microseconds since 1970-01-01 00:00 UTC, now.
qint64 microsecondsSinceEpoch();

// The home screen's fixed times and its clock; tests shorten and fix them.
struct HomeScreenTimings {
    std::chrono::milliseconds catalogRefreshInterval{300000};
    // How long a notice without an action stays.
    std::chrono::milliseconds noticeDuration{4000};
    // Names the listener profiles a person creates.
    std::function<qint64()> clock = &microsecondsSinceEpoch;
};

} // namespace mossgate
