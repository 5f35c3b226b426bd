/*
 * Wraps the backend's initialize and createPlayer as the engine's audio service, and publishes one
 * static instance of it when the engine calls the registration function.
 */
#include "mossgate/audio_backend_plugin.h"

#include "mossgate/audio_backend.h"
#include "mossgate/audio_backend_service.h"
#include "mossgate/engine.h"

namespace mossgate::audio_backend {
namespace {

class NativeAudioBackendService final : public audio::AudioBackendService
{
public:
    void initialize() override
    {
        try {
            audio_backend::initialize();
        } catch (const InitializationError &error) {
            // Turns the backend's own error into the service interface's error, keeping its text,
            // so callers need none of this library's types.
            throw audio::AudioBackendUnavailable(error.what());
        }
    }

    std::unique_ptr<audio::AudioPlayer> createPlayer() override { return audio_backend::createPlayer(); }
};

} // namespace
} // namespace mossgate::audio_backend

extern "C" void mossgate_audio_backend_plugin_register(mg_plugin_registrar *registrar)
{
    // One service for the whole process, as the engine expects of plug-ins.
    static mossgate::audio_backend::NativeAudioBackendService service;
    mg_plugin_registrar_publish(registrar, mossgate::audio::audioBackendServiceName, &service);
}
