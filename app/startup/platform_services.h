#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QString>

namespace mossgate {

class UrlLauncherService;

// One platform service the application registers before its entry runs.
struct PlatformServiceRegistration {
    QString name;
    std::function<void()> registerService; // throws when the service cannot be set up
};

// Runs every registration in order, each in its own guard: a failure is
// written to `debugSink` and the next registration still runs.
void registerPlatformServices(const std::vector<PlatformServiceRegistration> &registrations,
                              const std::function<void(const QString &)> &debugSink);

// Where the listener's files live: the application-support folder, made of
// the user's data folder, the company name and the product name.
class PathsProvider
{
public:
    PathsProvider(QString baseFolder, QString companyName, QString productName);
    // The folder for the preferences file; created when missing. Empty when
    // no folder can be determined.
    QString applicationSupportFolder() const;

private:
    QString m_baseFolder;
    QString m_companyName;
    QString m_productName;
};

// A name from the executable's version information made safe as a folder
// name; empty when nothing usable remains.
QString cleanedFolderName(QString name);

// The platform services of this process, set by the registration step.
struct PlatformServices {
    std::unique_ptr<PathsProvider> paths;
    UrlLauncherService *urlLauncher = nullptr;
};

} // namespace mossgate
