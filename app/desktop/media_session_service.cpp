/*
 * Wires the platform media session to the playback engine. init configures the platform, builds
 * the engine, registers the command callback and subscribes each session value to its matching
 * publish call. Commands from the platform come back through handleCommand, which forwards each
 * one to the engine and awaits it. The destructor keeps the engine alive instead of destroying it.
 */
#include "desktop/media_session_service.h"

#include <vector>

#include "playback/radio_audio_handler.h"

namespace mossgate {

MediaSessionService::MediaSessionService(std::unique_ptr<MediaSessionPlatform> platform)
    : m_platform(std::move(platform))
{
}

// The engine lives for the process; nothing ends it at exit. It stays
// reachable from a process-wide list, so that a leak checker at exit sees an
// object still in use, not one lost.
MediaSessionService::~MediaSessionService()
{
    // The list is created on the first destruction and never freed, so every released engine stays
    // reachable.
    static auto *const kept = new std::vector<MossgateAudioHandler *>;
    if (m_handler)
        kept->push_back(m_handler.release());
}

QCoro::Task<MossgateAudioHandler *> MediaSessionService::init(
    std::function<std::unique_ptr<MossgateAudioHandler>()> createHandler, MediaSessionConfig config)
{
    m_platform->configure(config);
    // The engine must exist before attachHandler and the subscriptions, because all of them
    // capture a reference to it.
    m_handler = createHandler();
    MossgateAudioHandler &handler = *m_handler;
    m_platform->attachHandler(handler, [this](MediaSessionCommand command, audio::Duration position) {
        return handleCommand(command, position);
    });
    handler.sessionItem().subscribe([this, &handler](const auto &) { m_platform->publishItem(handler); });
    handler.sessionQueue().subscribe([this, &handler](const auto &) { m_platform->publishQueue(handler); });
    handler.sessionPlaybackState().subscribe(
        [this, &handler](const auto &) { m_platform->publishPlaybackState(handler); });
    co_return m_handler.get();
}

QCoro::Task<> MediaSessionService::handleCommand(MediaSessionCommand command, audio::Duration position)
{
    // A command that arrives before init has built the engine is ignored.
    if (!m_handler)
        co_return;
    switch (command) {
    case MediaSessionCommand::Play:
        co_await m_handler->play();
        break;
    case MediaSessionCommand::Pause:
        co_await m_handler->pause();
        break;
    case MediaSessionCommand::SkipToNext:
        co_await m_handler->skipToNext();
        break;
    case MediaSessionCommand::SkipToPrevious:
        co_await m_handler->skipToPrevious();
        break;
    case MediaSessionCommand::Seek:
        co_await m_handler->seek(position);
        break;
    }
}

} // namespace mossgate
