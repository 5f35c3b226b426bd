/*
 * Builds and checks the JSON manifest that lists an audio folder for the catalog. scanFolder walks
 * the folder for files with an audio extension and reads their tags with TagLib. It takes loudness
 * figures from a previous manifest when a file's size and modification time, or its SHA-256
 * content, still match, and measures only the rest. It then orders the entries by the previous
 * manifest and gives each key a track id that stays the same across runs. readPreviousManifest or
 * measurementsOfManifest supply that earlier state, and manifestJson writes the result.
 * checkManifest reports what the player's own decoding and the catalog server would make of a
 * manifest, optionally checked against the folder on disk.
 */
#include "catalog_tool.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <nlohmann/json.hpp>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include "catalog/radio_catalog.h"

namespace mossgate::catalogtool {

using Json = nlohmann::ordered_json;

namespace {

// The length is passed explicitly, so bytes after an embedded NUL are kept rather than ending the
// string.
QString fromStd(const std::string &text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Reads the whole file or throws ToolError naming `what`, the path and Qt's reason; an empty file
// gives an empty array, not an error.
QByteArray readWholeFile(const QString &path, const char *what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ToolError(
            QStringLiteral("cannot read %1 %2: %3").arg(QLatin1String(what), path, file.errorString()).toStdString());
    return file.readAll();
}

// A JSON value's kind as the owner would name it.
QString jsonKind(const Json &value)
{
    // Every numeric kind (integer, unsigned and floating) falls to the default, so messages never
    // have to tell them apart.
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("a boolean");
    case Json::value_t::string:
        return QStringLiteral("a string");
    case Json::value_t::array:
        return QStringLiteral("an array");
    case Json::value_t::object:
        return QStringLiteral("an object");
    default:
        return QStringLiteral("a number");
    }
}

QString tagText(const TagLib::String &text)
{
    // toCString(true) yields UTF-8 to match fromUtf8, and trimming makes a tag of only spaces
    // count as empty, so scanFolder falls back to the file name.
    return QString::fromUtf8(text.toCString(true)).trimmed();
}

// The outcome of reading one file's tags; a non-empty error makes scanFolder skip the file, while
// an empty title or artist is still accepted.
struct TagRead {
    QString title;
    QString artist;
    QString error; // empty when the tags were read
};

TagRead readTags(const QString &path)
{
    // TagLib says little about why a file fails, so find the common cause
    // (permissions, a folder posing as a file) first.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return {{}, {}, QStringLiteral("cannot open: %1").arg(probe.errorString())};
    probe.close();

    try {
        // encodeName converts the path to the local 8-bit file name encoding, as TagLib takes a
        // narrow path here.
        const QByteArray nativePath = QFile::encodeName(path);
        // The audio properties are read too: without them TagLib takes any
        // file with the right extension for one of that format.
        const TagLib::FileRef ref(nativePath.constData(), true, TagLib::AudioProperties::Fast);
        // A parse that yields no positive sample rate is refused just like one that failed
        // outright.
        if (ref.isNull() || ref.file() == nullptr || !ref.file()->isValid() || ref.audioProperties() == nullptr
            || ref.audioProperties()->sampleRate() <= 0)
            return {{}, {}, QStringLiteral("not a readable audio file (its format could not be parsed)")};
        const TagLib::Tag *tag = ref.tag();
        // A file with no tag object still counts as read: all three strings stay empty, and
        // scanFolder names the track after its file.
        if (tag == nullptr)
            return {};
        return {tagText(tag->title()), tagText(tag->artist()), {}};
    } catch (const std::exception &e) {
        return {{}, {}, QStringLiteral("reading its tags failed: %1").arg(QString::fromUtf8(e.what()))};
    }
}

// The figures and their file from a manifest entry, when it has all of them.
std::optional<Measurement> measurementOf(const Json &entry)
{
    // Nothing is returned unless both figures are numbers and measuredFrom holds an integer byte
    // count, a string time and a string hash; for example, a loudness written as the string "-14"
    // drops the whole measurement, so the file is measured again.
    const auto loudness = entry.find("loudnessLufs");
    const auto peak = entry.find("truePeakDbtp");
    const auto from = entry.find("measuredFrom");
    if (loudness == entry.end() || !loudness->is_number() || peak == entry.end() || !peak->is_number()
        || from == entry.end() || !from->is_object())
        return std::nullopt;
    const auto bytes = from->find("bytes");
    const auto modified = from->find("modified");
    const auto sha256 = from->find("sha256");
    if (bytes == from->end() || !bytes->is_number_integer() || modified == from->end() || !modified->is_string()
        || sha256 == from->end() || !sha256->is_string())
        return std::nullopt;
    Measurement measurement;
    measurement.figures = {loudness->get<double>(), peak->get<double>()};
    measurement.file = {bytes->get<qint64>(), fromStd(modified->get_ref<const std::string &>()),
                        fromStd(sha256->get_ref<const std::string &>())};
    // Figures that are numbers but not finite are rejected as well, so they are neither offered
    // for reuse nor carried over.
    if (!std::isfinite(measurement.figures.integratedLufs) || !std::isfinite(measurement.figures.truePeakDbtp))
        return std::nullopt;
    return measurement;
}

// Size and modification time of a file, as "measuredFrom" records them.
MeasuredFile stampOf(const QFileInfo &info)
{
    // sha256 is left empty here; figuresFor fills it only when the quick match fails. The time is
    // UTC with milliseconds, the same text form that is stored, so the two compare as plain
    // strings.
    return {info.size(), info.lastModified().toUTC().toString(Qt::ISODateWithMs), {}};
}

// Returns the hex SHA-256 of the content, or an empty string when the file cannot be opened or
// read through; callers treat empty as unknown.
QString contentHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The figures of `path` (object key `key`): taken over from an earlier
// manifest when the file is unchanged, else measured.
struct Figures {
    std::optional<Measurement> measurement;
    // True when the figures came from the previous manifest, by key or by content; scanFolder
    // counts these apart from fresh measurements.
    bool reused = false;
    // Why no measurement was made; set only when measurement is empty.
    QString problem;
};

Figures figuresFor(const QString &path, const QString &key, const QHash<QString, Measurement> &byKey,
                   const QHash<QString, Measurement> &byContent)
{
    // Three steps, from cheapest to dearest: a key match with equal size and time, then a
    // content-hash match under any key, then a fresh measurement. For example, a file renamed from
    // a/x.mp3 to b/x.mp3 misses the key lookup, but its hash finds the old figures, which come
    // back with the new file's stamp.
    MeasuredFile file = stampOf(QFileInfo(path));
    // Same size and modification time: unchanged, without reading it.
    if (const auto known = byKey.constFind(key); known != byKey.cend() && known->file.bytes == file.bytes
        && known->file.modified == file.modified && !known->file.sha256.isEmpty())
        return {*known, true, {}};
    // Touched, copied or renamed: the same content keeps its figures.
    file.sha256 = contentHash(path);
    if (!file.sha256.isEmpty()) {
        if (const auto known = byContent.constFind(file.sha256); known != byContent.cend())
            return {Measurement{known->figures, file}, true, {}};
    }
    const LoudnessReading reading = measureLoudness(path);
    if (!reading.figures)
        return {std::nullopt, false, reading.problem};
    // Without a hash, a later run could reuse the figures neither by key, which needs a non-empty
    // hash, nor by content, so the measurement is dropped.
    if (file.sha256.isEmpty())
        return {std::nullopt, false, QStringLiteral("it could not be read again after measuring")};
    return {Measurement{*reading.figures, file}, false, {}};
}

} // namespace

const QStringList &audioExtensions()
{
    // These are compared against the lower-cased suffix, so Song.MP3 matches too; the
    // function-local static is built once, on first use.
    static const QStringList extensions = {
        QStringLiteral("mp3"),  QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"),
        QStringLiteral("flac"), QStringLiteral("m4a"), QStringLiteral("wav"),
    };
    return extensions;
}

QString derivedTrackId(const QString &objectKey, int hexDigits)
{
    // Takes the first hexDigits characters of the hex SHA-256 of the key's UTF-8 bytes, with the
    // count clamped to 1..64: 12 gives a 12-character id, 0 gives 1 character and 100 the full 64.
    const QByteArray digest = QCryptographicHash::hash(objectKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QString::fromLatin1(digest.left(std::clamp(hexDigits, 1, static_cast<int>(digest.size()))));
}

PreviousManifest readPreviousManifest(const QString &path)
{
    const QByteArray bytes = readWholeFile(path, "the previous manifest");
    Json document;
    try {
        // A parse error becomes a ToolError naming the file, which is the only exception type
        // measurementsOfManifest catches.
        document = Json::parse(bytes.cbegin(), bytes.cend());
    } catch (const Json::exception &e) {
        throw ToolError(QStringLiteral("the previous manifest %1 is not valid JSON: %2")
                            .arg(path, QString::fromUtf8(e.what()))
                            .toStdString());
    }
    // find is called only on an object; for any other document, tracks is taken as end().
    const auto tracks = document.is_object() ? document.find("tracks") : document.end();
    if (!document.is_object() || tracks == document.end() || !tracks->is_array())
        throw ToolError(QStringLiteral("the previous manifest %1 has no \"tracks\" array").arg(path).toStdString());

    PreviousManifest previous;
    // levelling stays unset unless the key holds a boolean; any other value is dropped without a
    // warning.
    if (const auto levelling = document.find("levelling"); levelling != document.end() && levelling->is_boolean())
        previous.levelling = levelling->get<bool>();
    qsizetype index = 0;
    for (const Json &element : *tracks) {
        // Measurements and ids are gathered independently: an entry with full figures and a string
        // key gives its figures even when its id is unusable and draws a warning.
        const auto measurement = element.is_object() ? measurementOf(element) : std::nullopt;
        if (const auto key = measurement ? element.find("objectKey") : element.end();
            measurement && key != element.end() && key->is_string())
            previous.measurements.append({fromStd(key->get_ref<const std::string &>()), *measurement});
        const auto id = element.is_object() ? element.find("id") : element.end();
        const auto key = element.is_object() ? element.find("objectKey") : element.end();
        // An empty id string is not bound, so assignTrackIds derives a fresh id for that key.
        if (element.is_object() && id != element.end() && id->is_string() && key != element.end() && key->is_string()
            && !id->get_ref<const std::string &>().empty()) {
            previous.entries.append(
                {fromStd(key->get_ref<const std::string &>()), fromStd(id->get_ref<const std::string &>())});
        } else {
            previous.warnings.append(
                QStringLiteral("previous manifest: tracks[%1] has no usable \"id\" and \"objectKey\"; ignored")
                    .arg(index));
        }
        ++index;
    }
    return previous;
}

PreviousManifest measurementsOfManifest(const QString &path)
{
    // Only the measurements and the levelling flag are kept, and entries stay empty, so no old id
    // is reused; a missing or malformed file yields an empty result instead of throwing.
    PreviousManifest found;
    try {
        PreviousManifest read = readPreviousManifest(path);
        found.measurements = std::move(read.measurements);
        found.levelling = read.levelling;
    } catch (const ToolError &) {
        // Not there yet, or not a manifest: everything is measured.
    }
    return found;
}

QStringList assignTrackIds(const QStringList &objectKeys, const PreviousManifest &previous)
{
    // Every id of the previous manifest stays bound to its own key.
    QHash<QString, QString> idOfKey;
    QHash<QString, QString> keyOfId;
    // The maps are built both ways; keyOfId also stops a new id from equalling any old id, even
    // one whose key is no longer in the folder.
    for (const auto &entry : previous.entries) {
        if (idOfKey.contains(entry.objectKey) || keyOfId.contains(entry.id))
            continue; // a duplicate in the old manifest: the first one wins
        idOfKey.insert(entry.objectKey, entry.id);
        keyOfId.insert(entry.id, entry.objectKey);
    }

    QSet<QString> given;
    QStringList ids;
    ids.reserve(objectKeys.size());
    // Reused ids first, so that a new key can never take one of them.
    for (const QString &key : objectKeys) {
        const QString reused = idOfKey.value(key);
        // A new key gets an empty string here, which keeps ids aligned with objectKeys by
        // position.
        ids.append(reused);
        if (!reused.isEmpty())
            given.insert(reused);
    }
    for (qsizetype i = 0; i < objectKeys.size(); ++i) {
        if (!ids[i].isEmpty())
            continue;
        const QString &key = objectKeys[i];
        QString id;
        // Lengthen the hash on a clash; the full digest of a different key
        // only clashes with a hand-written id, so count on after that.
        for (int digits = 12; digits <= 64 && id.isEmpty(); digits += 4) {
            // Tries 12, 16 and so on up to 64 digits, 14 candidates in all, and takes the first
            // free one; if the 12-digit prefix is already taken, the 16-digit prefix is tried
            // next.
            const QString candidate = derivedTrackId(key, digits);
            if (!given.contains(candidate) && !keyOfId.contains(candidate))
                id = candidate;
        }
        for (int n = 2; id.isEmpty(); ++n) {
            // Past 64 digits a counter starting at 2 is appended: the full digest followed by -2,
            // then -3, until one is free.
            const QString candidate = derivedTrackId(key, 64) + QLatin1Char('-') + QString::number(n);
            if (!given.contains(candidate) && !keyOfId.contains(candidate))
                id = candidate;
        }
        // Recording the new id keeps later new keys in the same call from taking it.
        given.insert(id);
        ids[i] = id;
    }
    return ids;
}

ScanResult scanFolder(const QString &folder, const PreviousManifest &previous, const ScanProgress &progress)
{
    const QFileInfo folderInfo(folder);
    if (!folderInfo.isDir())
        throw ToolError(QStringLiteral("%1 is not a folder").arg(folder).toStdString());
    // Keys are relative to the absolute folder path and use '/' separators, so folder/rock/a.mp3
    // becomes rock/a.mp3.
    const QDir root(folderInfo.absoluteFilePath());
    if (!root.isReadable())
        throw ToolError(QStringLiteral("cannot read the folder %1").arg(folder).toStdString());

    ScanResult result;
    QStringList keys;
    QStringList audioPaths;
    // Recurses into subfolders; without QDir::Hidden, hidden files are not listed, and
    // QDir::System adds the files Qt classes as system files.
    QDirIterator it(root.path(), QDir::Files | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (!audioExtensions().contains(suffix))
            continue;
        const QString key = root.relativeFilePath(path);
        // A name that is not valid UTF-8 decodes lossily, and the decoded
        // name no longer leads to the file; its key could not be uploaded
        // under the name the player would ask for either.
        if (!QFileInfo::exists(path)) {
            result.skipped.append({key, QStringLiteral("its file name is not valid UTF-8")});
            continue;
        }
        // The two lists stay parallel: keys[i] is the key of the file at audioPaths[i].
        audioPaths.append(path);
        keys.append(key);
    }

    // Key order first, so the result does not depend on the directory order.
    QList<qsizetype> order(keys.size());
    // Sorting indices instead of the lists keeps keys and audioPaths aligned.
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });

    QHash<QString, Measurement> measuredByKey;
    QHash<QString, Measurement> measuredByContent;
    // For a key or hash that appears twice in the old manifest, the first entry's figures are
    // kept.
    for (const auto &known : previous.measurements) {
        if (!measuredByKey.contains(known.objectKey))
            measuredByKey.insert(known.objectKey, known.measurement);
        if (!known.measurement.file.sha256.isEmpty() && !measuredByContent.contains(known.measurement.file.sha256))
            measuredByContent.insert(known.measurement.file.sha256, known.measurement);
    }

    QList<ManifestEntry> found;
    for (qsizetype done = 0; done < order.size(); ++done) {
        const qsizetype i = order[done];
        // Files are processed in key order, so progress and skip messages follow that order.
        const TagRead tags = readTags(audioPaths[i]);
        if (!tags.error.isEmpty()) {
            result.skipped.append({keys[i], tags.error});
        } else {
            // completeBaseName drops only the last suffix: rock/Song.live.mp3 gives the title
            // Song.live.
            const QString title = tags.title.isEmpty() ? QFileInfo(keys[i]).completeBaseName() : tags.title;
            Figures figures = figuresFor(audioPaths[i], keys[i], measuredByKey, measuredByContent);
            // A file without figures is still listed and only reported in unmeasured, whereas a
            // file whose tags failed is left out entirely.
            if (!figures.measurement)
                result.unmeasured.append({keys[i], figures.problem});
            else if (figures.reused)
                ++result.reused;
            else
                ++result.measured;
            found.append({{}, title, tags.artist, keys[i], std::move(figures.measurement)});
        }
        // progress receives the count done and the total, for example 1 and 40 after the first of
        // 40 files, and is not called when empty.
        if (progress)
            progress(done + 1, order.size());
    }

    // The owner's order from the previous manifest, new keys after it.
    QHash<QString, qsizetype> previousPosition;
    for (qsizetype p = 0; p < previous.entries.size(); ++p)
        previousPosition.insert(previous.entries[p].objectKey, previousPosition.value(previous.entries[p].objectKey, p));
    // Keys absent from the previous manifest all share position entries.size(), and the stable
    // sort leaves them in key order after every old key.
    std::stable_sort(found.begin(), found.end(), [&](const ManifestEntry &a, const ManifestEntry &b) {
        const qsizetype pa = previousPosition.value(a.objectKey, previous.entries.size());
        const qsizetype pb = previousPosition.value(b.objectKey, previous.entries.size());
        return pa < pb;
    });

    QStringList foundKeys;
    for (const auto &entry : found)
        foundKeys.append(entry.objectKey);
    // assignTrackIds works by position, so ids must be assigned after the final ordering and
    // written back in the same order.
    const QStringList ids = assignTrackIds(foundKeys, previous);
    for (qsizetype i = 0; i < found.size(); ++i)
        found[i].id = ids[i];
    result.entries = std::move(found);
    return result;
}

QByteArray manifestJson(const QList<ManifestEntry> &entries, std::optional<bool> levelling)
{
    Json tracks = Json::array();
    for (const auto &entry : entries) {
        // ordered_json keeps insertion order, so each track's fields appear as id, title, artist,
        // objectKey and then the figures.
        Json track = Json::object();
        track["id"] = entry.id.toStdString();
        track["title"] = entry.title.toStdString();
        // An empty artist is left out rather than written as an empty string.
        if (!entry.artist.isEmpty())
            track["artist"] = entry.artist.toStdString();
        track["objectKey"] = entry.objectKey.toStdString();
        // The figures and measuredFrom are written together or not at all, which is the form
        // measurementOf needs to read them back.
        if (entry.loudness) {
            track["loudnessLufs"] = entry.loudness->figures.integratedLufs;
            track["truePeakDbtp"] = entry.loudness->figures.truePeakDbtp;
            const MeasuredFile &file = entry.loudness->file;
            track["measuredFrom"] = {{"bytes", file.bytes},
                                     {"modified", file.modified.toStdString()},
                                     {"sha256", file.sha256.toStdString()}};
        }
        tracks.push_back(std::move(track));
    }
    Json document = Json::object();
    // Without a value, the levelling key is omitted entirely.
    if (levelling)
        document["levelling"] = *levelling;
    document["tracks"] = std::move(tracks);
    // Uses a two-space indent, keeps non-ASCII characters as they are and replaces invalid UTF-8
    // instead of throwing; a trailing newline ends the file.
    const std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

namespace {

// Why the catalog server would refuse to serve `key`, or an empty string.
// It refuses "." and ".." segments and NUL characters; a stream address
// never leaves the catalog's namespace.
QString keyRefusal(const QString &key)
{
    if (key.contains(QChar(u'\0')))
        return QStringLiteral("it contains a NUL character");
    // Splits on '/' only, so empty segments such as the one in a//b are not refused here;
    // checkManifest reports them only when a folder is given.
    const QStringList segments = key.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QStringLiteral("it has a \"%1\" segment").arg(segment);
    }
    return {};
}

} // namespace

CheckReport checkManifest(const QByteArray &manifest, const std::optional<QString> &folder)
{
    CheckReport report;
    auto error = [&](const QString &message) { report.findings.append({Finding::Severity::Error, message}); };
    auto warning = [&](const QString &message) { report.findings.append({Finding::Severity::Warning, message}); };

    // The player's own decoding decides whether the catalog loads at all.
    bool typeErrorInPlayer = false;
    // A format error ends the check at once with that single error, while a type error only marks
    // the manifest as rejected so that each entry can be examined to find the cause.
    try {
        (void)RadioCatalog::fromManifestBytes(manifest);
        report.playerAccepts = true;
    } catch (const CatalogFormatError &e) {
        error(QStringLiteral("the player rejects the manifest: %1").arg(QString::fromUtf8(e.what())));
        return report;
    } catch (const CatalogTypeError &) {
        typeErrorInPlayer = true; // named per entry below
    }

    const Json document = Json::parse(manifest.cbegin(), manifest.cend());
    const Json &tracks = document.at("tracks");

    // Only false turns levelling off; the player reads anything else as on.
    bool levelling = true;
    if (const auto flag = document.find("levelling"); flag != document.end()) {
        if (flag->is_boolean())
            levelling = flag->get<bool>();
        else
            warning(QStringLiteral("\"levelling\" is %1, not true or false; the player levels the catalog")
                        .arg(jsonKind(*flag)));
    }

    QHash<QString, qsizetype> firstOfId;
    QHash<QString, qsizetype> firstOfKey;
    bool typeErrorFound = false;
    // index starts at -1 and is incremented first, so entries left by continue are still counted
    // and labels match array positions.
    qsizetype index = -1;
    for (const Json &element : tracks) {
        ++index;
        QString label = QStringLiteral("tracks[%1]").arg(index);
        if (!element.is_object()) {
            warning(QStringLiteral("%1: is %2, not an object; the player skips it").arg(label, jsonKind(element)));
            continue;
        }
        const auto idValue = element.find("id");
        // The label gains the raw id when it is a string, for example tracks[3] (id "ab12"), so
        // later messages give both position and id.
        label += (idValue != element.end() && idValue->is_string())
            ? QStringLiteral(" (id %1)").arg(quoted(fromStd(idValue->get_ref<const std::string &>())))
            : QStringLiteral(" (no id)");

        RadioTrack track;
        try {
            // Each entry is decoded with the player's own per-entry parser, and only the entries
            // it accepts are counted in report.tracks.
            track = RadioTrack::fromJson(element);
        } catch (const CatalogTypeError &e) {
            typeErrorFound = true;
            error(QStringLiteral("%1: %2 The player rejects the whole catalog because of this entry.")
                      .arg(label, QString::fromUtf8(e.what())));
            continue;
        }
        ++report.tracks;
        if (isMossgateRadio(track.title))
            ++report.stationIdents;

        // Only the first entry with a given id is recorded, so every later duplicate points back
        // to that first position.
        if (track.id.isEmpty())
            warning(
                QStringLiteral("%1: the id is empty; saved playlists and new-song news cannot tell this track apart")
                    .arg(label));
        else if (const auto other = firstOfId.constFind(track.id); other != firstOfId.cend())
            warning(QStringLiteral("%1: same id as tracks[%2]; the player treats both as one track in saved playlists "
                                   "and new-song news")
                        .arg(label)
                        .arg(*other));
        else
            firstOfId.insert(track.id, index);

        if (track.title.trimmed().isEmpty())
            warning(QStringLiteral("%1: the title is empty; listeners see a blank title").arg(label));

        // With levelling off, no problems with the figures are reported at all.
        if (levelling) {
            for (const char *key : {"loudnessLufs", "truePeakDbtp"}) {
                const auto figure = element.find(key);
                // A figure that is present but not a finite number draws a warning; a missing
                // loudness is listed in withoutFigures instead.
                if (figure != element.end() && !(figure->is_number() && std::isfinite(figure->get<double>())))
                    warning(QStringLiteral("%1: \"%2\" is %3, not a number; the player ignores it")
                                .arg(label, QLatin1String(key), jsonKind(*figure)));
            }
            if (!track.loudnessLufs)
                report.withoutFigures.append(label);
            else if (!track.truePeakDbtp)
                warning(QStringLiteral("%1: no true peak; the player only turns it down, never up").arg(label));
        }

        // An empty key ends this entry's checks, so it is neither compared for duplicates nor
        // looked for on disk.
        if (track.objectKey.isEmpty()) {
            error(QStringLiteral("%1: the object key is empty; the track cannot be streamed").arg(label));
            continue;
        }
        if (const auto other = firstOfKey.constFind(track.objectKey); other != firstOfKey.cend())
            warning(QStringLiteral("%1: same object key %2 as tracks[%3]; the same audio plays under two entries")
                        .arg(label, quoted(track.objectKey))
                        .arg(*other));
        else
            firstOfKey.insert(track.objectKey, index);

        // A key the server refuses is not looked up in the folder.
        if (const QString refusal = keyRefusal(track.objectKey); !refusal.isEmpty()) {
            error(QStringLiteral("%1: the catalog server refuses the object key %2: %3")
                      .arg(label, quoted(track.objectKey), refusal));
            continue;
        }
        // Uploading a folder never produces a key with an empty segment, and
        // joining such a key to the folder's path would hide that.
        if (folder
            && (track.objectKey.split(QLatin1Char('/')).contains(QString())
                || !QFileInfo(*folder + QLatin1Char('/') + track.objectKey).isFile()))
            error(QStringLiteral("%1: the object %2 is missing from %3").arg(label, quoted(track.objectKey), *folder));
    }

    // The player and this check must never disagree about a type error.
    if (typeErrorInPlayer && !typeErrorFound)
        error(QStringLiteral("the player rejects the catalog because of a wrong type in an entry"));
    return report;
}

} // namespace mossgate::catalogtool
