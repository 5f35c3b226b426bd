#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>
#include <mossgate/user_agent.h>
#include <nlohmann/json_fwd.hpp>

namespace mossgate {

// Errors of the catalog. Every one carries an English message; callers tell
// the kinds apart by type.
class CatalogError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The manifest (or its text) is not what the player understands.
class CatalogFormatError : public CatalogError
{
public:
    using CatalogError::CatalogError;
};

// A track entry lacks a required key or holds a value of the wrong JSON type.
class CatalogTypeError : public CatalogError
{
public:
    using CatalogError::CatalogError;
};

// The catalog server answered with a status other than 200.
class CatalogHttpError : public CatalogError
{
public:
    explicit CatalogHttpError(int status);
    int status() const { return m_status; }

private:
    int m_status;
};

// Connecting, waiting for the response head, or a stalled body took too long.
class CatalogTimeoutError : public CatalogError
{
public:
    using CatalogError::CatalogError;
};

// No exchange took place: refused, unresolved, TLS failure, reset, ...
class CatalogNetworkError : public CatalogError
{
public:
    using CatalogError::CatalogError;
};

// The deployment's catalog server, without a trailing "/".
QString catalogBaseAddress();

// Whether a track is one of the station's own idents.
bool isMossgateRadio(const QString &title);

// Percent-encodes each "/"-separated segment of an object key as a URI
// component (UTF-8 bytes; unreserved characters and !*'() kept).
QString encodeObjectKeyPath(const QString &objectKey);

struct RadioTrack {
    QString id;
    QString title;
    QString artist;
    QString objectKey;
    // The audio's measured loudness (EBU R 128), by which the player levels
    // the track: integrated loudness in LUFS and true peak in dBTP. From the
    // optional "loudnessLufs" and "truePeakDbtp"; absent unless a finite
    // number, and absent in a catalog with levelling turned off.
    std::optional<double> loudnessLufs = std::nullopt;
    std::optional<double> truePeakDbtp = std::nullopt;

    static RadioTrack fromJson(const nlohmann::ordered_json &entry);

    // The absolute address the track streams from, below `baseAddress`.
    QString streamUri(const QString &baseAddress) const;
    QString streamUri() const { return streamUri(catalogBaseAddress()); }
};

} // namespace mossgate

// Strings and optional numbers only: a list of tracks grows by moving its
// memory, not track by track.
Q_DECLARE_TYPEINFO(mossgate::RadioTrack, Q_RELOCATABLE_TYPE);

namespace mossgate {

// The fixed waits of a catalog fetch; tests shorten them.
struct CatalogFetchTimings {
    std::chrono::milliseconds connectTimeout{15000};   // opening the request, connecting included
    std::chrono::milliseconds headTimeout{15000};      // request sent until the response head
    std::chrono::milliseconds bodyStallTimeout{15000}; // longest gap between body bytes
    std::chrono::milliseconds retryPauseStep{450};     // the pause after attempt n is (n + 1) x this
};

struct CatalogFetchOptions {
    QString baseAddress = catalogBaseAddress();
    CatalogFetchTimings timings;
    // TLS settings for the fetch; the platform's defaults (with its trust
    // store) when unset. Certificates are always verified.
    std::optional<QSslConfiguration> sslConfiguration;
};

class RadioCatalog
{
public:
    static constexpr int attempts = 3;

    RadioCatalog() = default;
    explicit RadioCatalog(QList<RadioTrack> tracks, bool levelling = true)
        : m_tracks(std::move(tracks)), m_levelling(levelling)
    {
    }

    // All tracks, station idents first, otherwise in manifest order.
    const QList<RadioTrack> &tracks() const { return m_tracks; }
    // Whether the tracks play levelled to one loudness: false only when the
    // manifest says "levelling": false, and then no track carries figures.
    bool levelling() const { return m_levelling; }

    static RadioCatalog fromJson(const nlohmann::ordered_json &document);
    // The whole decoding of a manifest body: strict UTF-8, JSON, object, tracks.
    static RadioCatalog fromManifestBytes(const QByteArray &body);

    // Fetches the manifest with up to three attempts; fails with the error of
    // the last one.
    static QCoro::Task<RadioCatalog> load(CatalogFetchOptions options = {});
    // One attempt with a client of its own.
    static QCoro::Task<RadioCatalog> loadOnce(CatalogFetchOptions options = {});

private:
    QList<RadioTrack> m_tracks;
    bool m_levelling = true;
};

inline constexpr auto catalogUserAgent = userAgent;

} // namespace mossgate
