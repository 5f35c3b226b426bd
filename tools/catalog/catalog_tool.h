#pragma once

// The owner's publishing tool: turns a folder of audio files into a catalog
// manifest, and checks a manifest against what the player accepts.

#include <functional>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

namespace mossgate::catalogtool {

// A failure that stops a command before it produces anything (unreadable
// input, unwritable output). The message is meant for the owner.
class ToolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The file name extensions (lower case, without the dot) that scan reads.
const QStringList &audioExtensions();

// The id a track gets from its object key when it has none yet: the first
// `hexDigits` hexadecimal digits of the SHA-256 of the key's UTF-8 bytes.
// Deriving ids from keys (rather than counting) keeps them stable when files
// are added, removed or renamed elsewhere in the folder.
QString derivedTrackId(const QString &objectKey, int hexDigits = 12);

// One entry of a manifest written by scan. An empty artist is left out of the
// manifest, so the player shows its default artist.
struct ManifestEntry {
    QString id;
    QString title;
    QString artist;
    QString objectKey;
};

// The (object key, id) pairs of an earlier manifest, in its order.
struct PreviousManifest {
    struct Entry {
        QString objectKey;
        QString id;
    };
    QList<Entry> entries;
    // Entries that could not be used, e.g. without a string "id" or "objectKey".
    QStringList warnings;
};

// Reads the manifest given with --previous. Throws ToolError when the file
// cannot be read or is not a manifest at all ("tracks" must be an array):
// silently starting over with new ids would break listeners' playlists.
PreviousManifest readPreviousManifest(const QString &path);

// Gives every object key an id: the id the key had in `previous` (first
// occurrence), otherwise one derived from the key. Never gives out an id
// twice, and never gives a new key an id that `previous` used for another
// key (a deleted track's id must not come back as a different song).
// Returns the ids in the order of `objectKeys`.
QStringList assignTrackIds(const QStringList &objectKeys, const PreviousManifest &previous);

struct SkippedFile {
    QString path;   // relative to the scanned folder
    QString reason;
};

struct ScanResult {
    // Entries of keys known to the previous manifest in its order, then the
    // new keys in key order.
    QList<ManifestEntry> entries;
    QList<SkippedFile> skipped;
};

// Called after each file with (files done, files in all).
using ScanProgress = std::function<void(qsizetype done, qsizetype total)>;

// Reads title and artist of every audio file under `folder`. Files that
// cannot be read are skipped and listed, never fatal. Throws ToolError when
// `folder` is not a readable folder.
ScanResult scanFolder(const QString &folder, const PreviousManifest &previous = {},
                      const ScanProgress &progress = {});

// The manifest text for `entries`: UTF-8 JSON, one object with "tracks".
QByteArray manifestJson(const QList<ManifestEntry> &entries);

struct Finding {
    enum class Severity {
        Error,   // the player rejects the catalog, or a track cannot play
        Warning, // the player copes, but listeners would be surprised
    };
    Severity severity;
    QString message;
};

struct CheckReport {
    QList<Finding> findings;
    int tracks = 0;        // entries the player turns into tracks
    int stationIdents = 0; // of those, the ones titled with the station name
    // Whether the player builds a catalog from this manifest at all.
    bool playerAccepts = false;

    bool clean() const { return findings.isEmpty(); }
};

// Checks a manifest's bytes against the player's acceptance rules and for
// what would surprise listeners. With `folder`, also checks that every
// object key names a file under it.
CheckReport checkManifest(const QByteArray &manifest, const std::optional<QString> &folder = std::nullopt);

} // namespace mossgate::catalogtool
