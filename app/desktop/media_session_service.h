#pragma once

#include <functional>
#include <memory>

#include <QString>

#include <QCoroTask>

#include "mossgate/audio_player.h"

namespace mossgate {

class MossgateAudioHandler;

// How the platform media session is configured. Most fields describe a
// system notification on platforms that have one; the desktop session takes
// the record and has nothing to show.
struct MediaSessionConfig {
    bool resumeOnClick = true;
    QString notificationChannelId = QStringLiteral("com.quorvel.mossgateradio.playback");
    QString notificationChannelName = QStringLiteral("Mossgate Radio playback");
    std::optional<QString> notificationChannelDescription;
    std::optional<quint32> notificationColor;
    QString notificationIcon = QStringLiteral("mipmap/ic_launcher");
    bool showNotificationBadge = false;
    bool notificationClickStartsActivity = true;
    bool notificationOngoing = false;
    bool stopForegroundOnPause = false;
    std::optional<int> artDownscaleWidth;
    std::optional<int> artDownscaleHeight;
    audio::Duration fastForwardInterval{10000};
    audio::Duration rewindInterval{10000};
    bool preloadArtwork = false;
};

// A command from the system's media controls.
enum class MediaSessionCommand { Play, Pause, SkipToNext, SkipToPrevious, Seek };

// Carries out a command of the system's media controls on the engine;
// `position` only for Seek. Completes when the engine has carried it out.
using MediaSessionCommandHandler = std::function<QCoro::Task<>(MediaSessionCommand command, audio::Duration position)>;

// Where the session's state goes: nowhere on a system without media controls,
// or a desktop media-control bridge.
class MediaSessionPlatform
{
public:
    virtual ~MediaSessionPlatform() = default;
    virtual void configure(const MediaSessionConfig &config) = 0;
    // Once, when the engine exists: the engine whose values are published,
    // and where the platform's commands go. A platform without controls has
    // no use for either.
    virtual void attachHandler(MossgateAudioHandler &handler, MediaSessionCommandHandler commands)
    {
        (void)handler;
        (void)commands;
    }
    virtual void publishItem(MossgateAudioHandler &handler) = 0;
    virtual void publishQueue(MossgateAudioHandler &handler) = 0;
    virtual void publishPlaybackState(MossgateAudioHandler &handler) = 0;
};

// The platform session of a system without media controls to feed.
class SilentMediaSessionPlatform final : public MediaSessionPlatform
{
public:
    void configure(const MediaSessionConfig &) override {}
    void publishItem(MossgateAudioHandler &) override {}
    void publishQueue(MossgateAudioHandler &) override {}
    void publishPlaybackState(MossgateAudioHandler &) override {}
};

// The media-session service: creates the playback engine, answers the
// system's commands with it and forwards its session values to the platform.
class MediaSessionService
{
public:
    explicit MediaSessionService(std::unique_ptr<MediaSessionPlatform> platform);
    ~MediaSessionService();

    // Configures the platform session, builds the engine with `createHandler`,
    // makes it the command handler and subscribes to its session values.
    // The service keeps the engine for the rest of the process.
    QCoro::Task<MossgateAudioHandler *> init(std::function<std::unique_ptr<MossgateAudioHandler>()> createHandler,
                                             MediaSessionConfig config);

    // A command of the system's media controls; `position` only for Seek.
    QCoro::Task<> handleCommand(MediaSessionCommand command, audio::Duration position = {});

    MossgateAudioHandler *handler() const { return m_handler.get(); }

private:
    std::unique_ptr<MediaSessionPlatform> m_platform;
    std::unique_ptr<MossgateAudioHandler> m_handler;
};

} // namespace mossgate
