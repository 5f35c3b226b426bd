// The stand-in audio backend plug-in (see CMakeLists.txt): the same
// registration function and service as the real plug-in, over the
// silent player of mossgate_standin_audio.
#include "mossgate/audio_backend_plugin.h"
#include "mossgate/audio_backend_service.h"
#include "mossgate/engine.h"
#include "silent_player.h"

#include <QLibrary>

#include <cstdio>

namespace {

// Binds the silent player library's factory on first use and makes players from it. The resolved
// function pointer is the only state, so once a load succeeds, initialize returns early.
class StandInAudioBackendService final : public mossgate::audio::AudioBackendService
{
public:
    void initialize() override
    {
        if (m_createPlayer)
            return;
        QLibrary library(QStringLiteral("mossgate_standin_audio"));
        // Keeps the library loaded after this QLibrary object goes out of scope, because
        // m_createPlayer points into it.
        library.setLoadHints(QLibrary::PreventUnloadHint);
        auto create = reinterpret_cast<mossgate_standin_audio_create_player_function>(
            library.resolve(MOSSGATE_STANDIN_AUDIO_CREATE_PLAYER_SYMBOL));
        // On failure the message carries QLibrary's reason, and m_createPlayer stays null, so a
        // later call tries the load again.
        if (!create)
            throw mossgate::audio::AudioBackendUnavailable(
                "The audio backend cannot start: the stand-in's silent player library (mossgate_standin_audio) "
                "cannot be loaded: "
                + library.errorString().toStdString());
        m_createPlayer = create;
        std::fputs("Audio backend: the stand-in that plays silence (this build has no sound output)\n", stderr);
        std::fflush(stderr);
    }

    std::unique_ptr<mossgate::audio::AudioPlayer> createPlayer() override
    {
        initialize();
        return std::unique_ptr<mossgate::audio::AudioPlayer>(m_createPlayer());
    }

private:
    mossgate_standin_audio_create_player_function m_createPlayer = nullptr;
};

} // namespace

extern "C" void mossgate_audio_backend_plugin_register(mg_plugin_registrar *registrar)
{
    // A function-local static: every registration publishes the same service instance, which lives
    // until the program exits.
    static StandInAudioBackendService service;
    mg_plugin_registrar_publish(registrar, mossgate::audio::audioBackendServiceName, &service);
}
