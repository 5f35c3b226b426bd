#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QObject>
#include <QString>

#include "mossgate/audio_player.h"
#include "mossgate/growing_pause.h"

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
    // A stream that delivers no data for this long while the player waits for
    // it (opening, seeking, or playing with an empty buffer) counts as a
    // network interruption. Also the HTTP source's own inactivity bound.
    std::chrono::seconds networkTimeout{15};
    // After a network interruption (connection refused or reset, time-out,
    // DNS failure, a stall, a server error) the player reopens the same entry
    // at the position it had reached, reporting "buffering" meanwhile. This
    // is the pause before each attempt: 0.5 s, 1 s, 2 s, 4 s, then 5 s
    // each. A broken entry (not found, not decodable) is reported at once
    // instead.
    GrowingPause reconnectPause{std::chrono::milliseconds(500), std::chrono::milliseconds(5000)};
    // How long after an interruption the player keeps trying before it
    // reports the entry as failed (an error event). Counted from the first
    // interruption; an attempt that plays again ends the count.
    std::chrono::milliseconds reconnectWindow{60000};
    // How often the position is reported while playing.
    std::chrono::milliseconds positionInterval{200};
};

// Creates a GStreamer queue player; runs initialize() first (and so may
// throw InitializationError). The player belongs to the calling thread.
std::unique_ptr<audio::AudioPlayer> createPlayer(PlayerOptions options = {});

} // namespace mossgate::audio_backend
