#include "catalog/radio_catalog.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <QCoroNetworkReply>
#include <nlohmann/json.hpp>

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

RadioCatalog decodeManifest(const QByteArray &body)
{
    // Strict UTF-8 whatever the response declared.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works only when its result is turned into a string.
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        throw CatalogFormatError("The music catalog is not valid UTF-8 text.");

    Json document;
    try {
        document = parseBoundedJson<Json>(body.cbegin(), body.cend());
    } catch (const Json::exception &e) {
        // Syntax errors, and numbers too large for a double (out_of_range).
        throw CatalogFormatError(std::string("The music catalog is not valid JSON: ") + e.what());
    } catch (const JsonTooDeepError &e) {
        throw CatalogFormatError(std::string("The music catalog is not valid JSON: ") + e.what());
    }
    if (!document.is_object())
        throw CatalogFormatError("The music catalog has an invalid format.");
    return RadioCatalog::fromJson(document);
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
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &watchdog, [&] {
        if (stage != Stage::ReadingBody) {
            stage = Stage::ReadingBody;
            watchdog.start(options.timings.bodyStallTimeout);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &watchdog, [&] {
        if (stage == Stage::ReadingBody)
            watchdog.start(options.timings.bodyStallTimeout);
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
    co_return fromManifestBytes(reply->readAll());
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
