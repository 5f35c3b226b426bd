#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <QCoroTask>

#include "core/service_slot.h"
#include "desktop/media_session_service.h"

namespace mossgate {

class MossgateAudioHandler;
namespace audio {
class AudioBackendService;
}

// The text printed when the native media library cannot be brought up.
QString missingNativeDependencyBanner(const QString &reason);

// The application's entry, step by step: audio backend, media session with
// the one playback engine, the `audioHandler` slot, then the root screen.
struct StartUp {
    // The audio backend plug-in's service, or null when none was registered.
    std::function<audio::AudioBackendService *()> findAudioBackend;
    MediaSessionService *mediaSession = nullptr;
    ServiceSlot<MossgateAudioHandler> *audioHandlerSlot = nullptr;
    // Builds the engine around a new player of the backend.
    std::function<std::unique_ptr<MossgateAudioHandler>(audio::AudioBackendService &)> createHandler;
    // Hands the root screen to the UI toolkit.
    std::function<void(MossgateAudioHandler &)> showRootScreen;
    std::function<void(const QString &)> debugSink;
    // Ends the program when it cannot run (no screen will ever be shown).
    std::function<void(int exitCode)> abandon;

    // Completes once the root screen has been handed over, or after the
    // banner when the audio backend is missing, or after one debug line when
    // a later step fails; in both failures `abandon` gets exit code 1 and
    // nothing else happens.
    QCoro::Task<> run();
};

} // namespace mossgate
