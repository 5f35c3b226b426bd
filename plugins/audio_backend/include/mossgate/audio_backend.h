#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QObject>
#include <QString>

#include "mossgate/audio_player.h"

// Opaque here so that users of the factory need no GStreamer headers.
typedef struct _GstElement GstElement;

namespace mossgate::audio_backend {

// The audio backend cannot run: GStreamer or one of the elements it needs is
// missing. The text names what is missing.
class InitializationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Initialises GStreamer and checks that playbin, an audio sink and an
// HTTP(S) source are installed. Call once per process on the UI thread
// before creating players; later calls do nothing. Throws
// InitializationError.
void initialize();

// The user agent sent with every stream request.
inline constexpr const char *streamUserAgent = "MossgateRadio/1.2 Cloudflare music client";

struct PlayerOptions {
    // Where decoded audio goes. `audioSinkElement` (a floating or owned
    // reference that the player takes over) wins over `audioSink`, a
    // gst-launch style description; with neither, the platform's default
    // output (autoaudiosink). Tests and benchmarks use these; the
    // application keeps the default.
    GstElement *audioSinkElement = nullptr;
    QString audioSink;
    // PEM file of the certificate authorities that HTTPS streams are checked
    // against instead of the system's. Certificates are always validated.
    QString caFile;
    // A stream request that sends nothing for this long is retried from where
    // it stopped, and fails after a few retries. Opening an entry, or seeking
    // in it, fails when it makes no progress for twice this long.
    std::chrono::seconds networkTimeout{15};
    // How often the position is reported while playing.
    std::chrono::milliseconds positionInterval{200};
};

// Creates a GStreamer queue player; runs initialize() first (and so may
// throw InitializationError). The player belongs to the calling thread.
std::unique_ptr<audio::AudioPlayer> createPlayer(PlayerOptions options = {});

} // namespace mossgate::audio_backend
