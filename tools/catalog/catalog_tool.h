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

// The loudness of one audio file by EBU R 128, which the player levels
// every track by.
struct LoudnessFigures {
    double integratedLufs = 0; // "loudnessLufs": to the nearest tenth
    double truePeakDbtp = 0;   // "truePeakDbtp": rounded up to a tenth
};

// The file that figures were measured from ("measuredFrom"). A re-scan
// reuses the figures while the file has the same size and modification
// time, or else the same content.
struct MeasuredFile {
    qint64 bytes = -1;
    QString modified; // UTC, ISO 8601 with milliseconds
    QString sha256;   // lower-case hex
};

struct Measurement {
    LoudnessFigures figures;
    MeasuredFile file;
};

struct LoudnessReading {
    std::optional<LoudnessFigures> figures;
    QString problem; // why there are none: undecodable, silent, ...
};

// Decodes the file with the player's decoder, as it plays it on a stereo
// output, and measures its integrated loudness and true peak with
// libebur128. A sound shorter than one 400 ms block is measured over its
// whole length. Never throws.
LoudnessReading measureLoudness(const QString &path);

// One entry of a manifest written by scan. An empty artist is left out of the
// manifest, so the player shows its default artist.
struct ManifestEntry {
    QString id;
    QString title;
    QString artist;
    QString objectKey;
    std::optional<Measurement> loudness = std::nullopt; // none: the audio could not be measured
};

// What scan takes over from an earlier manifest.
struct PreviousManifest {
    // The (object key, id) pairs, in its order.
    struct Entry {
        QString objectKey;
        QString id;
    };
    QList<Entry> entries;
    // The loudness figures of its entries and the files they came from.
    struct Measured {
        QString objectKey;
        Measurement measurement;
    };
    QList<Measured> measurements;
    // Its "levelling" switch, when it holds true or false: the owner's
    // choice, which a re-scan keeps.
    std::optional<bool> levelling;
    // Entries that could not be used, e.g. without a string "id" or "objectKey".
    QStringList warnings;
};

// Reads the manifest given with --previous. Throws ToolError when the file
// cannot be read or is not a manifest at all ("tracks" must be an array):
// silently starting over with new ids would break listeners' playlists.
PreviousManifest readPreviousManifest(const QString &path);

// The measurements and the levelling switch of a manifest at `path` (a
// scan's own earlier output), without its ids and order; nothing when it
// cannot be read.
PreviousManifest measurementsOfManifest(const QString &path);

// Gives every object key an id: the id the key had in `previous` (first
// occurrence), otherwise one derived from the key. Never gives out an id
// twice, and never gives a new key an id that `previous` used for another
// key (a deleted track's id must not come back as a different song).
// Returns the ids in the order of `objectKeys`.
QStringList assignTrackIds(const QStringList &objectKeys, const PreviousManifest &previous);

struct SkippedFile {
    QString path; // relative to the scanned folder
    QString reason;
};

struct ScanResult {
    // Entries of keys known to the previous manifest in its order, then the
    // new keys in key order.
    QList<ManifestEntry> entries;
    QList<SkippedFile> skipped;
    // Files in the manifest without loudness figures, and why.
    QList<SkippedFile> unmeasured;
    int measured = 0; // files measured by this scan
    int reused = 0;   // files whose figures were taken over
};

// Called after each file with (files done, files in all).
using ScanProgress = std::function<void(qsizetype done, qsizetype total)>;

// Reads title and artist of every audio file under `folder` and measures its
// loudness, or takes the figures over from `previous` when the file is
// unchanged. Files that cannot be read are skipped and listed, never fatal;
// files that cannot be measured stay in, without figures, and are listed.
// Throws ToolError when `folder` is not a readable folder.
ScanResult scanFolder(const QString &folder, const PreviousManifest &previous = {}, const ScanProgress &progress = {});

// The manifest text for `entries`: UTF-8 JSON, one object with "tracks";
// entries with figures carry "loudnessLufs", "truePeakDbtp" and
// "measuredFrom". With `levelling`, also the top-level "levelling".
QByteArray manifestJson(const QList<ManifestEntry> &entries, std::optional<bool> levelling = std::nullopt);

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
    // The tracks (as "tracks[3] (id \"x\")") that have no loudness figures
    // and so play without levelling; none when "levelling" is false.
    QStringList withoutFigures;

    bool clean() const { return findings.isEmpty() && withoutFigures.isEmpty(); }
};

// Checks a manifest's bytes against the player's acceptance rules and for
// what would surprise listeners. With `folder`, also checks that every
// object key names a file under it.
CheckReport checkManifest(const QByteArray &manifest, const std::optional<QString> &folder = std::nullopt);

} // namespace mossgate::catalogtool
