/*
 * Publishes one process-wide launcher that parses each link strictly, lets through only absolute
 * http or https addresses with a host, and hands those to an opener, which is the desktop's
 * browser unless the constructor is given another.
 */
#include "mossgate/url_launcher_plugin.h"

#include <QDesktopServices>

namespace mossgate {

bool isLaunchableLink(const QUrl &url)
{
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

DesktopUrlLauncher::DesktopUrlLauncher() : m_opener([](const QUrl &url) { return QDesktopServices::openUrl(url); }) {}

DesktopUrlLauncher::DesktopUrlLauncher(Opener opener) : m_opener(std::move(opener)) {}

bool DesktopUrlLauncher::launch(const QString &url)
{
    // StrictMode makes malformed text invalid instead of quietly repairing it, so the check below
    // refuses it.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isLaunchableLink(parsed))
        return false;
    return m_opener(parsed);
}

} // namespace mossgate

extern "C" void mossgate_url_launcher_plugin_register(mg_plugin_registrar *registrar)
{
    // One launcher per process; it lives until the process ends.
    static mossgate::DesktopUrlLauncher launcher;
    mg_plugin_registrar_publish(registrar, mossgate::urlLauncherServiceName, &launcher);
}
