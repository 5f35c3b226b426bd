#include "catalog/radio_catalog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <string>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QCoroNetworkReply>
#include <nlohmann/json.hpp>

#include "catalog/manifest_scan.h"
#include "core/async.h"
#include "core/bounded_json.h"

#ifndef MOSSGATE_CATALOG_BASE_ADDRESS
#error "MOSSGATE_CATALOG_BASE_ADDRESS must be defined by the build"
#endif

namespace mossgate {

using Json = nlohmann::ordered_json;

CatalogHttpError::CatalogHttpError(int status)
    : CatalogError("Catalog request returned " + std::to_string(status) + "."), m_status(status)
{
}

QString catalogBaseAddress()
{
    return QStringLiteral(MOSSGATE_CATALOG_BASE_ADDRESS);
}

bool isMossgateRadio(const QString &title)
{
    static const QLatin1String station("mossgate radio");
    // Only a title of the station name's length can lower-case to it (nothing
    // outside the BMP lower-cases to ASCII); this skips allocating for the rest.
    const QStringView trimmed = QStringView(title).trimmed();
    if (trimmed.size() != station.size())
        return false;
    return trimmed.toString().toLower() == station;
}

namespace {

bool keptVerbatim(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

QString requiredString(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_string())
        throw CatalogTypeError(std::string("Track entry field \"") + key + "\" must be a string.");
    return QString::fromStdString(it->get_ref<const std::string &>());
}

// A measurement the catalog tool wrote: a finite number, else nothing. A
// value of another type is an older or foreign tool's business, never a
// reason to refuse the catalog.
std::optional<double> optionalFigure(const Json &entry, const char *key)
{
    const auto it = entry.find(key);
    if (it == entry.end() || !it->is_number())
        return std::nullopt;
    const double value = it->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

} // namespace

QString encodeObjectKeyPath(const QString &objectKey)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = objectKey.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + utf8.size() / 2);
    // "/" separates segments and is kept; everything else is encoded per byte.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '/' || keptVerbatim(c)) {
            out.append(ch);
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return QString::fromLatin1(out);
}

RadioTrack RadioTrack::fromJson(const Json &entry)
{
    RadioTrack track;
    track.id = requiredString(entry, "id");
    track.title = requiredString(entry, "title");
    track.objectKey = requiredString(entry, "objectKey");
    const auto artist = entry.find("artist");
    if (artist == entry.end() || artist->is_null())
        track.artist = QStringLiteral("Mossgate Radio");
    else if (artist->is_string())
        track.artist = QString::fromStdString(artist->get_ref<const std::string &>());
    else
        throw CatalogTypeError("Track entry field \"artist\" must be a string or null.");
    track.loudnessLufs = optionalFigure(entry, "loudnessLufs");
    track.truePeakDbtp = optionalFigure(entry, "truePeakDbtp");
    return track;
}

QString RadioTrack::streamUri(const QString &baseAddress) const
{
    return baseAddress + QLatin1Char('/') + encodeObjectKeyPath(objectKey);
}

RadioCatalog RadioCatalog::fromJson(const Json &document)
{
    const auto tracksIt = document.is_object() ? document.find("tracks") : document.end();
    if (!document.is_object() || tracksIt == document.end() || !tracksIt->is_array())
        throw CatalogFormatError("The music catalog does not contain tracks.");

    // The owner turns levelling off with exactly false; any other value
    // leaves it on.
    const auto levellingIt = document.find("levelling");
    const bool levelling = !(levellingIt != document.end() && levellingIt->is_boolean() && !levellingIt->get<bool>());

    QList<RadioTrack> stations;
    QList<RadioTrack> others;
    others.reserve(static_cast<qsizetype>(tracksIt->size()));
    for (const Json &element : *tracksIt) {
        if (!element.is_object())
            continue;
        RadioTrack track = RadioTrack::fromJson(element);
        if (!levelling) {
            track.loudnessLufs.reset();
            track.truePeakDbtp.reset();
        }
        (isMossgateRadio(track.title) ? stations : others).append(std::move(track));
    }
    if (stations.isEmpty())
        return RadioCatalog(std::move(others), levelling);
    stations.append(std::move(others));
    return RadioCatalog(std::move(stations), levelling);
}

namespace {

// A manifest this large leaves, once decoded, tens of MiB of freed parse
// tree scattered between the catalog's own strings.
constexpr qsizetype largeManifestBytes = 1024 * 1024;

// Hands the allocator's free pages back to the system. glibc keeps the
// memory of many small freed blocks (the parse tree of a large manifest) for
// reuse, so without this a 50,000-track catalog would hold its peak for the
// life of the process, and again at every refresh.
void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The careful reader, for every manifest the quick scan gives up on (see
// scanManifest). Reads a manifest straight from its JSON events into tracks,
// without the document tree: the tree of a 50,000-track manifest (every
// entry's extra keys, nested measurements included) costs many times the
// catalog's own memory and most of the decoding time. The outcome is the one of
// RadioCatalog::fromJson on the parsed document: the last of duplicate keys
// wins, a syntax error outranks a manifest that is not an object, which
// outranks missing tracks, which outranks the first bad entry's type error.
class ManifestReader final : public nlohmann::json_sax<Json>
{
public:
    bool null() override { return scalar(Kind::Null); }
    bool boolean(bool value) override { return scalar(value ? Kind::True : Kind::False); }
    bool number_integer(number_integer_t value) override { return number(double(value)); }
    bool number_unsigned(number_unsigned_t value) override { return number(double(value)); }
    bool number_float(number_float_t value, const string_t &) override { return number(value); }
    bool string(string_t &value) override
    {
        m_text = &value;
        scalar(Kind::String);
        m_text = nullptr;
        return true;
    }
    bool binary(binary_t &) override { return scalar(Kind::Other); }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }

    bool key(string_t &value) override
    {
        if (m_depth == 1) {
            m_topKey = value == "tracks" ? TopKey::Tracks : value == "levelling" ? TopKey::Levelling : TopKey::Other;
        } else if (m_depth == 3 && m_entryOpen) {
            m_entryKey = entryKeyOf(value);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error) override
    {
        // Syntax errors, and numbers too large for a double.
        throw CatalogFormatError(std::string("The music catalog is not valid JSON: ") + error.what());
    }

    RadioCatalog catalog()
    {
        if (!m_rootIsObject)
            throw CatalogFormatError("The music catalog has an invalid format.");
        if (!m_tracksIsArray)
            throw CatalogFormatError("The music catalog does not contain tracks.");
        if (m_firstError)
            throw *m_firstError;
        return m_tracks.catalog(m_levelling);
    }

private:
    enum class Kind { Null, True, False, Number, String, Other };
    enum class TopKey { Tracks, Levelling, Other };
    enum class EntryKey { Id, Title, ObjectKey, Artist, Loudness, TruePeak, Other };

    // One key's last value in the entry being read.
    struct Slot {
        Kind kind = Kind::Null;
        bool present = false;
        std::string text;
    };
    struct Entry {
        Slot id, title, objectKey, artist;
        std::optional<double> loudness, truePeak;
    };

    static EntryKey entryKeyOf(const std::string &key)
    {
        if (key == "id")
            return EntryKey::Id;
        if (key == "title")
            return EntryKey::Title;
        if (key == "objectKey")
            return EntryKey::ObjectKey;
        if (key == "artist")
            return EntryKey::Artist;
        if (key == "loudnessLufs")
            return EntryKey::Loudness;
        if (key == "truePeakDbtp")
            return EntryKey::TruePeak;
        return EntryKey::Other;
    }

    bool number(double value)
    {
        m_number = value;
        return scalar(Kind::Number);
    }

    // A value that is not an array or object (`Other` also stands for one
    // that is, seen from the key that holds it).
    bool scalar(Kind kind)
    {
        if (m_depth == 0) {
            m_rootIsObject = false;
        } else if (m_depth == 1 && m_rootIsObject) {
            topValue(kind);
        } else if (m_depth == 3 && m_entryOpen) {
            entryValue(kind);
        }
        return true;
    }

    void topValue(Kind kind)
    {
        switch (m_topKey) {
        case TopKey::Tracks:
            // A later "tracks" replaces an earlier one.
            startTracks(false);
            break;
        case TopKey::Levelling:
            // Turned off only by exactly false.
            m_levelling = kind != Kind::False;
            break;
        case TopKey::Other:
            break;
        }
    }

    void entryValue(Kind kind)
    {
        const auto setSlot = [&](Slot &slot) {
            slot.present = true;
            slot.kind = kind;
            if (kind == Kind::String)
                slot.text = std::move(*m_text);
            else
                slot.text.clear();
        };
        const auto figure = [&]() -> std::optional<double> {
            if (kind != Kind::Number || !std::isfinite(m_number))
                return std::nullopt;
            return m_number;
        };
        switch (m_entryKey) {
        case EntryKey::Id:
            setSlot(m_entry.id);
            break;
        case EntryKey::Title:
            setSlot(m_entry.title);
            break;
        case EntryKey::ObjectKey:
            setSlot(m_entry.objectKey);
            break;
        case EntryKey::Artist:
            setSlot(m_entry.artist);
            break;
        case EntryKey::Loudness:
            m_entry.loudness = figure();
            break;
        case EntryKey::TruePeak:
            m_entry.truePeak = figure();
            break;
        case EntryKey::Other:
            break;
        }
    }

    bool open(bool object)
    {
        if (m_depth == 0) {
            m_rootIsObject = object;
        } else if (m_depth == 1 && m_rootIsObject) {
            if (m_topKey == TopKey::Tracks)
                startTracks(!object);
            else
                topValue(Kind::Other);
        } else if (m_depth == 2 && m_tracksOpen && object) {
            m_entryOpen = true;
            m_entry = Entry{};
        } else if (m_depth == 3 && m_entryOpen) {
            entryValue(Kind::Other);
        }
        ++m_depth;
        return true;
    }

    bool close()
    {
        --m_depth;
        if (m_depth == 2 && m_entryOpen) {
            m_entryOpen = false;
            finishEntry();
        } else if (m_depth == 1 && m_tracksOpen) {
            m_tracksOpen = false;
        }
        return true;
    }

    void startTracks(bool isArray)
    {
        m_tracksIsArray = isArray;
        m_tracksOpen = isArray;
        m_tracks.clear();
        m_firstError.reset();
    }

    QString requiredText(Slot &slot, const char *key)
    {
        if (!slot.present || slot.kind != Kind::String)
            throw CatalogTypeError(std::string("Track entry field \"") + key + "\" must be a string.");
        return QString::fromStdString(slot.text);
    }

    void finishEntry()
    {
        // Once an entry failed no catalog is built: the rest is only read
        // for its syntax.
        if (m_firstError)
            return;
        try {
            RadioTrack track;
            track.id = requiredText(m_entry.id, "id");
            track.title = requiredText(m_entry.title, "title");
            track.objectKey = requiredText(m_entry.objectKey, "objectKey");
            if (!m_entry.artist.present || m_entry.artist.kind == Kind::Null)
                track.artist = QStringLiteral("Mossgate Radio");
            else if (m_entry.artist.kind == Kind::String)
                track.artist = m_tracks.artist(m_entry.artist.text);
            else
                throw CatalogTypeError("Track entry field \"artist\" must be a string or null.");
            track.loudnessLufs = m_entry.loudness;
            track.truePeakDbtp = m_entry.truePeak;
            m_tracks.add(std::move(track));
        } catch (const CatalogTypeError &error) {
            m_firstError = error;
            m_tracks.clear();
        }
    }

    int m_depth = 0;
    bool m_rootIsObject = false;
    TopKey m_topKey = TopKey::Other;
    bool m_tracksIsArray = false;
    bool m_tracksOpen = false;
    bool m_levelling = true;
    bool m_entryOpen = false;
    EntryKey m_entryKey = EntryKey::Other;
    Entry m_entry;
    string_t *m_text = nullptr;
    double m_number = 0;
    ManifestTracks m_tracks;
    std::optional<CatalogTypeError> m_firstError;
};

RadioCatalog decodeManifest(const QByteArray &body)
{
    // Strict UTF-8 whatever the response declared; checked in place, without
    // a decoded copy of the whole text.
    if (!body.isValidUtf8())
        throw CatalogFormatError("The music catalog is not valid UTF-8 text.");
    // The usual case, a well-formed manifest, in one quick pass; anything
    // else is read below, which decides the outcome and words the error.
    if (std::optional<RadioCatalog> catalog = scanManifest(body.cbegin(), body.cend()))
        return std::move(*catalog);
    if (!jsonDepthWithin(body.cbegin(), body.cend()))
        throw CatalogFormatError(std::string("The music catalog is not valid JSON: ")
                                 + JsonTooDeepError(maxJsonDepth).what());
    ManifestReader reader;
    Json::sax_parse(body.cbegin(), body.cend(), &reader);
    return reader.catalog();
}

} // namespace

RadioCatalog RadioCatalog::fromManifestBytes(const QByteArray &body)
{
    RadioCatalog catalog = decodeManifest(body);
    // The parse tree is gone now.
    if (body.size() >= largeManifestBytes)
        returnFreedMemory();
    return catalog;
}

namespace {

enum class Stage { Connecting, AwaitingHead, ReadingBody };

// The most set aside for a body before it arrives, whatever its announced
// length says.
constexpr qint64 largestReservedBody = 64 * 1024 * 1024;

QString stageName(Stage stage)
{
    switch (stage) {
    case Stage::Connecting:
        return QStringLiteral("connecting to the catalog server");
    case Stage::AwaitingHead:
        return QStringLiteral("waiting for the catalog server's response");
    case Stage::ReadingBody:
        return QStringLiteral("reading the catalog (no data)");
    }
    return {};
}

} // namespace

QCoro::Task<RadioCatalog> RadioCatalog::loadOnce(CatalogFetchOptions options)
{
    // A client of this attempt's own; destroying it (on every path) aborts
    // whatever connection is still open.
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setAutoDeleteReplies(false);

    QNetworkRequest request(QUrl(options.baseAddress + QStringLiteral("/manifest.json")));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(catalogUserAgent));
    request.setRawHeader("accept", "application/json");
    if (options.sslConfiguration)
        request.setSslConfiguration(*options.sslConfiguration);

    std::unique_ptr<QNetworkReply> reply(client->get(request));
    Stage stage = Stage::Connecting;
    std::optional<Stage> timedOut;

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, reply.get(), [&] {
        timedOut = stage;
        reply->abort();
    });
    watchdog.start(options.timings.connectTimeout);
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &watchdog, [&] {
        if (stage == Stage::Connecting) {
            stage = Stage::AwaitingHead;
            watchdog.start(options.timings.headTimeout);
        }
    });
    // The body is taken from the reply as it arrives, while the UI thread
    // would otherwise wait: taken whole at the end, a 15 MB manifest kept the
    // thread copying into fresh memory for a tenth of a second after the
    // download.
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &watchdog, [&] {
        if (stage != Stage::ReadingBody) {
            stage = Stage::ReadingBody;
            watchdog.start(options.timings.bodyStallTimeout);
        }
        // Room for the announced length (the bytes on the wire, so less when
        // compressed), within reason.
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > body.capacity())
            body.reserve(qsizetype(std::min<qint64>(announced, largestReservedBody)));
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &watchdog, [&] {
        if (stage == Stage::ReadingBody)
            watchdog.start(options.timings.bodyStallTimeout);
        body += reply->readAll();
    });

    co_await qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    watchdog.stop();

    if (timedOut)
        throw CatalogTimeoutError(QStringLiteral("Timed out while %1.").arg(stageName(*timedOut)).toStdString());

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        // No response head arrived at all.
        throw CatalogNetworkError(QStringLiteral("Catalog request failed: %1").arg(reply->errorString()).toStdString());
    }
    const int status = statusAttribute.toInt();
    if (status != 200)
        throw CatalogHttpError(status);
    if (reply->error() != QNetworkReply::NoError) {
        // The head was 200 but the body broke off.
        throw CatalogNetworkError(QStringLiteral("Catalog download failed: %1").arg(reply->errorString()).toStdString());
    }
    body += reply->readAll();
    co_return fromManifestBytes(body);
}

QCoro::Task<RadioCatalog> RadioCatalog::load(CatalogFetchOptions options)
{
    std::exception_ptr lastError;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        try {
            co_return co_await loadOnce(options);
        } catch (...) {
            lastError = std::current_exception();
        }
        if (attempt < attempts - 1)
            co_await delay((attempt + 1) * options.timings.retryPauseStep);
    }
    // Rethrowing the stored object keeps the third attempt's error as raised.
    std::rethrow_exception(lastError);
}

} // namespace mossgate
