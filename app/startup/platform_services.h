#pragma once

#include <functional>
#include <memory>
#include <optional>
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

// The platform services of this process, set by the registration step.
struct PlatformServices {
    // The application-support folder for the listener's files, derived afresh
    // on each call; none when the platform offers none.
    std::function<std::optional<QString>()> applicationSupportFolder;
    UrlLauncherService *urlLauncher = nullptr;
};

} // namespace mossgate
