#pragma once

// What the Wine checks of the real product share: where run-wine-checks put
// the bundles, the catalog port built into the windows-mingw preset, and
// Wine's view of Unix paths.

#include <QString>
#include <QtGlobal>

#include <exception>
#include <memory>

#include "test_http_server.h"

namespace mossgate::wine {

// The windows-mingw preset's catalog address is http://127.0.0.1:8787.
constexpr quint16 catalogPort = 8787;
// A fresh Wine prefix takes a while to start the first program.
constexpr int startTimeoutMs = 90000;

// The staged product bundle and the bundle of the test's own Windows helpers
// (window probe), as run-wine-checks passes them.
inline QString productBundle()
{
    return qEnvironmentVariable("MOSSGATE_WIN32_PRODUCT_BUNDLE");
}

inline QString helperBundle()
{
    return qEnvironmentVariable("MOSSGATE_WIN32_BUNDLE");
}

// Wine sees the Unix file system as drive Z:.
inline QString winePath(const QString &unixPath)
{
    return QStringLiteral("Z:") + QString(unixPath).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Serves the test catalog on the port the Windows build asks; an empty
// answer on success, else why the port could not be taken.
inline QString openCatalogServer(std::unique_ptr<test::TestHttpServer> &server)
{
    try {
        server = std::make_unique<test::TestHttpServer>(test::TestHttpServer::Tls::Off, nullptr, catalogPort);
    } catch (const std::exception &error) {
        return QStringLiteral("The catalog port %1 is taken (is the demo catalog running?): %2")
            .arg(catalogPort)
            .arg(QString::fromUtf8(error.what()));
    }
    return {};
}

} // namespace mossgate::wine
