// mossgate-catalog: the catalog owner's command-line tool.

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QTextStream>

#ifdef _WIN32
#include <io.h>
// Gives the Windows CRT and POSIX spellings of isatty and fileno one name each, so the terminal
// test in scanCommand compiles on both.
#define MOSSGATE_ISATTY _isatty
#define MOSSGATE_FILENO _fileno
#else
#include <unistd.h>
// POSIX counterparts of the Windows names above, declared by unistd.h and the already included
// cstdio.
#define MOSSGATE_ISATTY isatty
#define MOSSGATE_FILENO fileno
#endif

#include "catalog/radio_catalog.h"
#include "catalog_tool.h"

using namespace mossgate::catalogtool;

namespace {

// Exit statuses, shared by both commands.
constexpr int exitOk = 0;       // scan: every file is in the manifest; check: clean
constexpr int exitProblems = 1; // scan: written, but files were skipped or not measured; check: findings
// Also returned by usageError, so every argument mistake in either command ends with this status.
constexpr int exitFailed = 2;   // nothing done: bad arguments, unreadable input, unwritable output

// Printed unchanged by main when the command or any later argument asks for help; nothing parses
// it.
const char helpText[] = R"(Usage:
  mossgate-catalog scan FOLDER [--previous MANIFEST] [--output FILE]
  mossgate-catalog check MANIFEST [FOLDER]
  mossgate-catalog --help

Makes and checks the manifest ("manifest.json") of a Mossgate Radio catalog.
Upload FOLDER's files under their object keys and the manifest as
"manifest.json" to the catalog server.

scan FOLDER
  Reads every audio file under FOLDER (MP3, Ogg, Opus, FLAC, M4A, WAV) and
  writes the manifest, by default to FOLDER/manifest.json.
  - Title and artist come from the file's tags. A file without a title tag is
    titled with its file name without the extension; a file without an
    artist tag shows the player's default artist, "Mossgate Radio".
  - The object key is the file's path relative to FOLDER, with "/" between
    folders.
  - Station idents: the tracks whose title is the station name,
    "Mossgate Radio" (any letter case), are the station's idents; the player
    plays them before the songs. Tag a jingle's title "Mossgate Radio" to
    make it one.
  - Track ids are stable: a track keeps its id as long as its object key
    stays the same, so listeners' saved playlists and their news of new
    songs stay right. Give the manifest you published last with --previous
    to keep its ids (and its order of tracks; new tracks go at the end). A
    track without an earlier id gets one derived from its object key.
    Renaming or moving a file gives it a new key, and so a new id.
  - Loudness: every file is decoded and measured (EBU R 128: integrated
    loudness and true peak); the player turns each track up or down to the
    same loudness by these figures ("loudnessLufs", "truePeakDbtp"). A file
    that is unchanged since the manifest given with --previous (or the one
    at the output path) measured it keeps its figures without being decoded
    again: same size and modification time, or the same content. A file
    that cannot be decoded, or is silent, gets no figures and is listed; it
    plays as it is. Put "levelling": false at the manifest's top level to
    play the whole catalog as it is.
  - Files that cannot be read are skipped and listed at the end.
  --previous MANIFEST  the manifest published last
  --output FILE        where to write the manifest
  Exit status: 0 written with every file measured, 1 written but files were
  skipped or could not be measured, 2 nothing written.

check MANIFEST [FOLDER]
  Reports what would break the player or surprise listeners: a manifest the
  player rejects (not UTF-8 JSON, not an object, no "tracks" array, an entry
  with a wrong type, which fails the whole catalog), entries the player
  skips, empty or duplicate ids, empty titles, duplicate object keys, keys
  the catalog server refuses, tracks without loudness figures (unless
  "levelling" is false) and, with FOLDER, keys whose file is missing from
  FOLDER. Each message names the entry's index in "tracks" and its id.
  Exit status: 0 clean, 1 problems found, 2 the manifest could not be read.
)";

// A function-local static creates one stream on first use, so every stdout message shares one
// buffer and keeps its order; callers flush it themselves before returning or before stderr output
// that should follow.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The stderr counterpart of out(), buffered the same way, so each message block ends with an
// explicit flush.
QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

// Returns exitFailed, so a caller can report a bad argument and leave with a single return
// statement.
int usageError(const QString &message)
{
    err() << "mossgate-catalog: " << message << "\n"
          << "Run 'mossgate-catalog --help' for the usage.\n";
    err().flush();
    return exitFailed;
}

// Parses the arguments, reads earlier ids and figures, scans, writes the manifest atomically, then
// prints a summary and lists skipped and unmeasured files; a ToolError anywhere inside the try
// gives exit status 2.
int scanCommand(const QStringList &args)
{
    QString folder;
    QString previousPath;
    QString outputPath;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args[i];
        // Both options take the next argument as their value; the increment in args[++i] consumes
        // it, so it is never mistaken for FOLDER.
        if (arg == QLatin1String("--previous") || arg == QLatin1String("--output")) {
            // For example "scan music --output" has no value after the option and ends as a usage
            // error.
            if (i + 1 >= args.size())
                return usageError(QStringLiteral("%1 needs a file name").arg(arg));
            (arg == QLatin1String("--previous") ? previousPath : outputPath) = args[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option %1").arg(arg));
        } else if (folder.isEmpty()) {
            // The first word that is not an option becomes FOLDER; any second one is rejected
            // below.
            folder = arg;
        } else {
            return usageError(QStringLiteral("scan takes one FOLDER"));
        }
    }
    if (folder.isEmpty())
        return usageError(QStringLiteral("scan needs a FOLDER"));
    // Without --output the manifest goes into the scanned folder itself.
    if (outputPath.isEmpty())
        outputPath = QDir(folder).filePath(QStringLiteral("manifest.json"));

    try {
        PreviousManifest previous;
        // --previous supplies ids, order and figures; otherwise only figures are reused from any
        // manifest already at the output path.
        if (!previousPath.isEmpty())
            previous = readPreviousManifest(previousPath);
        else
            previous = measurementsOfManifest(outputPath); // figures only: ids and order start afresh
        for (const QString &warning : previous.warnings)
            err() << "warning: " << warning << "\n";
        err().flush();

        // The progress line uses a carriage return, which only makes sense on a terminal, so
        // redirected stderr gets no progress output.
        const bool interactive = MOSSGATE_ISATTY(MOSSGATE_FILENO(stderr)) != 0;
        const ScanResult result = scanFolder(folder, previous, [&](qsizetype done, qsizetype total) {
            // One line, rewritten in place, for folders that take a while.
            if (interactive) {
                err() << "\rReading and measuring: " << done << " of " << total << " files";
                // The final update ends the line, so later messages start on a fresh line rather
                // than overwriting the progress.
                if (done == total)
                    err() << "\n";
                err().flush();
            }
        });

        // QSaveFile writes to a temporary file and only replaces outputPath on commit, so a failed
        // write leaves any earlier manifest intact.
        QSaveFile output(outputPath);
        const QByteArray json = manifestJson(result.entries, previous.levelling);
        // Short-circuiting stops at the first failure; a short write also counts as a failure, and
        // errorString names the cause in the ToolError.
        if (!output.open(QIODevice::WriteOnly) || output.write(json) != json.size() || !output.commit())
            throw ToolError(QStringLiteral("cannot write %1: %2").arg(outputPath, output.errorString()).toStdString());

        // Maps each previous object key to its id; a repeated key keeps the id of its last entry,
        // because insert replaces.
        QHash<QString, QString> previousIds;
        for (const auto &entry : previous.entries)
            previousIds.insert(entry.objectKey, entry.id);
        int kept = 0;
        int stations = 0;
        for (const auto &entry : result.entries) {
            // Counts entries whose id equals the one the previous manifest held for the same key;
            // it is printed only when --previous was given.
            if (previousIds.value(entry.objectKey) == entry.id)
                ++kept;
            if (mossgate::isMossgateRadio(entry.title))
                ++stations;
        }
        out() << "Wrote " << outputPath << ": " << result.entries.size() << " tracks, " << stations
              << (stations == 1 ? " station ident" : " station idents") << " (titled \"Mossgate Radio\")";
        if (!previousPath.isEmpty())
            out() << ", " << kept << " ids kept from " << previousPath;
        // measured counts files decoded this run and reused counts files whose figures carried
        // over unchanged.
        out() << "; loudness: " << result.measured << " measured, " << result.reused << " unchanged";
        out() << "\n";
        // Still exits 0 when nothing was skipped, since an empty folder is not treated as a
        // failure.
        if (result.entries.isEmpty())
            out() << "warning: no audio files were found under " << folder << "\n";
        out().flush();

        for (const auto &unmeasured : result.unmeasured)
            err() << "warning: " << unmeasured.path << ": no loudness figures, " << unmeasured.reason
                  << "; it plays without levelling\n";
        if (!result.skipped.isEmpty()) {
            err() << "Skipped " << result.skipped.size() << (result.skipped.size() == 1 ? " file" : " files")
                  << " that could not be read:\n";
            for (const auto &skipped : result.skipped)
                err() << "  " << skipped.path << ": " << skipped.reason << "\n";
        }
        err().flush();
        // Status 1 means the manifest was written but at least one file was skipped or left
        // without figures.
        return result.skipped.isEmpty() && result.unmeasured.isEmpty() ? exitOk : exitProblems;
    } catch (const ToolError &e) {
        // what() holds a UTF-8 std::string built from the QString message, so it is decoded back
        // to QString here.
        err() << "mossgate-catalog: " << QString::fromUtf8(e.what()) << "\n";
        err().flush();
        return exitFailed;
    }
}

int checkCommand(const QStringList &args)
{
    // Accepts exactly MANIFEST, or MANIFEST followed by FOLDER.
    if (args.isEmpty() || args.size() > 2)
        return usageError(QStringLiteral("check takes MANIFEST and optionally FOLDER"));
    const QString manifestPath = args[0];
    std::optional<QString> folder;
    if (args.size() == 2) {
        // The folder is validated before the manifest is read, so a bad FOLDER gives status 2
        // without any findings.
        if (!QFileInfo(args[1]).isDir())
            return usageError(QStringLiteral("%1 is not a folder").arg(args[1]));
        folder = args[1];
    }

    // Only an unreadable file gives status 2 here; malformed content comes back from checkManifest
    // as findings.
    QFile file(manifestPath);
    if (!file.open(QIODevice::ReadOnly)) {
        err() << "mossgate-catalog: cannot read " << manifestPath << ": " << file.errorString() << "\n";
        err().flush();
        return exitFailed;
    }
    const CheckReport report = checkManifest(file.readAll(), folder);

    int errors = 0;
    for (const Finding &finding : report.findings) {
        const bool isError = finding.severity == Finding::Severity::Error;
        errors += isError ? 1 : 0;
        out() << (isError ? "error: " : "warning: ") << finding.message << "\n";
    }
    for (const QString &track : report.withoutFigures)
        out() << "warning: " << track << ": no loudness figures; it plays without levelling (scan measures it)\n";
    // Warnings are the non-error findings plus tracks without figures; for example 3 findings with
    // 1 error and 2 such tracks give 4 warnings.
    const auto warnings = report.findings.size() - errors + report.withoutFigures.size();
    out() << manifestPath << ": ";
    if (report.playerAccepts)
        out() << "the player loads " << report.tracks << " tracks (" << report.stationIdents
              << (report.stationIdents == 1 ? " station ident" : " station idents") << ")";
    else
        out() << "the player rejects this catalog";
    // Pluralises each count and adds ": clean" only when report.clean() holds.
    out() << "; " << errors << (errors == 1 ? " error, " : " errors, ") << warnings
          << (warnings == 1 ? " warning" : " warnings") << (report.clean() ? ": clean" : "") << "\n";
    out().flush();
    // The exit status follows report.clean() alone, so the printed error and warning counts do not
    // decide it.
    return report.clean() ? exitOk : exitProblems;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // mid(1) drops the program name, leaving the command followed by its arguments.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    // Help is checked before dispatch, so "scan FOLDER --help" prints the usage and scans nothing.
    if (command == QLatin1String("help") || args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))
        || command == QLatin1String("--help") || command == QLatin1String("-h")) {
        out() << helpText;
        out().flush();
        return exitOk;
    }
    if (command == QLatin1String("scan"))
        return scanCommand(args);
    if (command == QLatin1String("check"))
        return checkCommand(args);
    // Any other first word, including an option-like one such as "--output", ends as a usage error
    // with status 2.
    return usageError(QStringLiteral("unknown command %1").arg(command));
}
