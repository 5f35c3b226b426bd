#include "startup/platform_services.h"

#include <QDir>

#include "core/async.h"

namespace mossgate {

void registerPlatformServices(const std::vector<PlatformServiceRegistration> &registrations,
                              const std::function<void(const QString &)> &debugSink)
{
    for (const PlatformServiceRegistration &registration : registrations) {
        try {
            registration.registerService();
        } catch (...) {
            debugSink(QStringLiteral("Could not register the %1 service (%2); the program may not work as expected.")
                          .arg(registration.name, errorText(std::current_exception())));
        }
    }
}

QString cleanedFolderName(QString name)
{
    for (QChar &c : name) {
        if (QStringLiteral("<>:\"/\\|?*").contains(c))
            c = QLatin1Char('_');
    }
    while (!name.isEmpty() && name.back().isSpace())
        name.chop(1);
    while (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.size() > 255)
        name.truncate(255);
    return name;
}

PathsProvider::PathsProvider(QString baseFolder, QString companyName, QString productName)
    : m_baseFolder(std::move(baseFolder)),
      m_companyName(cleanedFolderName(std::move(companyName))),
      m_productName(cleanedFolderName(std::move(productName)))
{
}

QString PathsProvider::applicationSupportFolder() const
{
    if (m_baseFolder.isEmpty() || m_productName.isEmpty())
        return {};
    const QString sub = m_companyName.isEmpty() ? m_productName : m_companyName + QLatin1Char('/') + m_productName;
    const QString folder = QDir(m_baseFolder).filePath(sub);
    if (!QDir().mkpath(folder))
        return {};
    return folder;
}

} // namespace mossgate
