#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

#include <QString>

#include "mossgate/audio_output.h"
#include "mossgate/audio_player.h"
#include "mossgate/growing_pause.h"
#include "mossgate/user_agent.h"

namespace mossgate::audio_backend {

class ByteSource; // byte_source.h
struct ByteSourceEvents;

// The audio backend cannot run. The text names what is missing.
class InitializationError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Readies the decoders (FFmpeg's formats and codecs) and checks that every
// format the catalog may hold can be decoded. Call once per process on the
// UI thread before creating players; later calls do nothing. Throws
// InitializationError.
void initialize();

// The user agent sent with every stream request.
inline constexpr const char *streamUserAgent = mossgate::userAgent;

struct PlayerOptions {
    // Where decoded audio goes: made once by the player. Without it, the
    // platform's sound output (PulseAudio, WASAPI). Tests and benchmarks put
    // their own probe here; the application keeps the default.
    std::function<std::unique_ptr<AudioOutput>()> output;
    // Where an entry's bytes come from: called on the player's thread for
    // each entry it opens, with the events the source may report (from any
    // thread). Without it, the entry's address is streamed over HTTP(S). A
    // local file or a cache can stand here; tests feed the player from files.
    std::function<std::unique_ptr<ByteSource>(const audio::StreamSource &source, ByteSourceEvents events)> openSource;
    // PEM file of the certificate authorities that HTTPS streams are checked
    // against instead of the system's. Certificates are always validated.
    QString caFile;
    // A request that delivers nothing for this long is a network
    // interruption; an entry that makes no progress for this long while the
    // player waits for it, with no reconnection under way, has stalled.
    std::chrono::seconds networkTimeout{15};
    // After a network interruption (connection refused or reset, no answer,
    // a cut body, a stall, a server error) the stream is asked for again
    // from the byte it had reached, reporting "buffering" meanwhile. This is
    // the pause before each attempt: 0.5 s, 1 s, 2 s, 4 s, then 5 s each. A
    // broken entry (not found, not decodable) is reported at once instead.
    GrowingPause reconnectPause{std::chrono::milliseconds(500), std::chrono::milliseconds(5000)};
    // How long after an interruption the stream keeps trying before the
    // player reports the entry as failed (an error event). Counted from the
    // first interruption; an attempt that delivers again ends the count.
    std::chrono::milliseconds reconnectWindow{60000};
    // How often the position is reported while playing.
    std::chrono::milliseconds positionInterval{200};
    // How much decoded audio each open entry keeps ready ahead of the
    // output; the next entry is opened when the current one has been
    // decoded to its end, so this is also its head start.
    std::chrono::milliseconds decodeAhead{4000};
};

// Creates a queue player; runs initialize() first (and so may throw
// InitializationError). The player belongs to the calling thread.
std::unique_ptr<audio::AudioPlayer> createPlayer(PlayerOptions options = {});

} // namespace mossgate::audio_backend
