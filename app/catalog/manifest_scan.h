#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <QList>
#include <QString>

#include "catalog/radio_catalog.h"

namespace mossgate {

// The tracks of a manifest as its entries are read: the station's idents
// apart from the rest (each group in manifest order), and one string for
// all the tracks of an artist.
class ManifestTracks
{
public:
    void add(RadioTrack track);
    // A later "tracks" list replaces the tracks read so far.
    void clear();
    // The artist's name, shared with the other tracks of the same artist.
    QString artist(std::string_view utf8);
    // The catalog: station idents first. Without levelling no track keeps
    // its loudness figures.
    RadioCatalog catalog(bool levelling);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    // Enough for any catalog's artists; past it a name is not shared.
    static constexpr std::size_t maxSharedArtists = 1024;

    QList<RadioTrack> m_stations;
    QList<RadioTrack> m_others;
    std::unordered_map<std::string, QString, TextHash, std::equal_to<>> m_artists;
};

// Reads a manifest in one pass over its bytes, straight into its catalog,
// looking at each byte once and decoding only the values a track keeps.
// (nlohmann's parser, even without a document, decodes every key, string and
// number of the text; a 50,000-track manifest with measurements took several
// times as long that way.)
//
// It reads only what it can read with certainty: a well-formed manifest
// whose entries are all good. Given anything else (text that is not JSON,
// nesting deeper than `maxJsonDepth`, a number near the end of a double's
// range, a top level that is not an object or has no list of tracks, a bad
// entry, a byte order mark) it gives up and returns none, and the caller
// reads the text the careful way, which decides the outcome and words the
// error. What it returns is what the careful reader returns for the text.
//
// [begin, end) must be valid UTF-8.
std::optional<RadioCatalog> scanManifest(const char *begin, const char *end);

} // namespace mossgate
