/*
 * Runs each platform service registration in turn; an exception from one becomes a debug line
 * naming the service and the error, and the loop goes on to the next.
 */
#include "startup/platform_services.h"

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

} // namespace mossgate
