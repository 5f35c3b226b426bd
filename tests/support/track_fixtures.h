#pragma once

// Catalog tracks for the tests of the playback engine and the home screen.

#include <QList>
#include <QString>
#include <QStringList>

#include "catalog/radio_catalog.h"

namespace mossgate::test {

// Tracks with ids as given, titled "Song <id>" by "Artist <id>", object key
// "<id>.mp3".
inline QList<RadioTrack> tracks(const QStringList &ids)
{
    QList<RadioTrack> out;
    out.reserve(ids.size());
    for (const QString &id : ids)
        out << RadioTrack{id, QStringLiteral("Song ") + id, QStringLiteral("Artist ") + id, id + QStringLiteral(".mp3")};
    return out;
}

// The ids of tracks or list items (anything with an `id`), in order.
template <typename Item>
QStringList idsOf(const QList<Item> &items)
{
    QStringList out;
    out.reserve(items.size());
    for (const Item &item : items)
        out << item.id;
    return out;
}

} // namespace mossgate::test
