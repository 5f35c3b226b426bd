#pragma once

#include <QString>

namespace mossgate {

// Opens links in the listener's default browser.
class UrlLauncherService
{
public:
    virtual ~UrlLauncherService() = default;
    // Whether the link was handed to the browser. Only absolute http and
    // https links are ever opened; anything else answers false.
    virtual bool launch(const QString &url) = 0;
};

inline constexpr const char *urlLauncherServiceName = "mossgate.url_launcher";

} // namespace mossgate
