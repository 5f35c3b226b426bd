#pragma once

#include <functional>

#include <QUrl>

#include "mossgate/engine.h"
#include "mossgate/url_launcher.h"

#if defined(_WIN32)
#if defined(MG_URL_LAUNCHER_BUILDING)
#define MG_URL_LAUNCHER_EXPORT __declspec(dllexport)
#else
#define MG_URL_LAUNCHER_EXPORT __declspec(dllimport)
#endif
#else
#define MG_URL_LAUNCHER_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// Publishes the URL launcher under its service name.
MG_URL_LAUNCHER_EXPORT void mossgate_url_launcher_plugin_register(mg_plugin_registrar *registrar);
}

namespace mossgate {

// Whether a link may be opened: an absolute http or https address with a host.
MG_URL_LAUNCHER_EXPORT bool isLaunchableLink(const QUrl &url);

// Hands links to an opener (the desktop's default browser by default).
class MG_URL_LAUNCHER_EXPORT DesktopUrlLauncher final : public UrlLauncherService
{
public:
    using Opener = std::function<bool(const QUrl &)>;
    DesktopUrlLauncher();
    explicit DesktopUrlLauncher(Opener opener);
    bool launch(const QString &url) override;

private:
    Opener m_opener;
};

} // namespace mossgate
