#include "startup/start_up.h"

#include "core/async.h"
#include "mossgate/audio_backend_service.h"
#include "playback/radio_audio_handler.h"

namespace mossgate {

QString missingNativeDependencyBanner(const QString &reason)
{
    const QString rule(72, QLatin1Char('*'));
    return rule + QLatin1Char('\n')
        + QStringLiteral("Mossgate Radio cannot start: a required native dependency is missing.\n")
        + QStringLiteral(
               "The audio backend (FFmpeg's decoding libraries and the sound output) could not be loaded:\n  ")
        + reason + QLatin1Char('\n')
#ifdef Q_OS_WIN
        + QStringLiteral("Install Mossgate Radio again to restore its files, then start the program again.\n")
#else
        + QStringLiteral("Install the audio packages (scripts/bootstrap does) and start the program again.\n")
#endif
        + rule;
}

QCoro::Task<> StartUp::run()
{
    // The UI toolkit is up: the engine made the application object and the
    // view before it ran this entry.

    audio::AudioBackendService *backend = findAudioBackend ? findAudioBackend() : nullptr;
    std::exception_ptr backendError;
    try {
        if (!backend)
            throw audio::AudioBackendUnavailable("the audio backend plug-in is not registered");
        backend->initialize();
    } catch (...) {
        backendError = std::current_exception();
    }
    if (backendError) {
        debugSink(missingNativeDependencyBanner(errorText(backendError)));
        // Without sound there is nothing to show: end rather than leave an
        // invisible window running.
        if (abandon)
            abandon(1);
        co_return;
    }

    // From here on the backend is up; a failure of the player, the media
    // session or the screen leaves nothing the listener could use, so the
    // process ends as it does without a backend instead of running on unseen.
    std::exception_ptr startError;
    try {
        MediaSessionConfig config;
        MossgateAudioHandler *handler = co_await mediaSession->init([this, backend] { return createHandler(*backend); },
                                                                    config);
        audioHandlerSlot->assign(*handler);
        showRootScreen(*handler);
    } catch (...) {
        startError = std::current_exception();
    }
    if (startError) {
        debugSink(QStringLiteral("Start-up failed: ") + errorText(startError));
        if (abandon)
            abandon(1);
    }
}

} // namespace mossgate
