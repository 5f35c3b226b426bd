/*
 * Builds an OpenEntry for one entry opening: picks its byte source (the options' opener, or an
 * HttpStream on the shared network thread), hands that source to an EntryDecoder, and wires every
 * source and decoder callback to be posted to the sink on the context's thread, each tagged with
 * the entry's serial so the player can tell which entry spoke.
 */
#include "open_entry.h"

#include <cmath>
#include <utility>

#include <QMetaObject>

#include "http_stream.h"

namespace mossgate::audio_backend {

std::unique_ptr<OpenEntry> openEntry(const EntryOpening &opening, const PlayerOptions &options, NetworkThread &network,
                                     QObject *context, EntryEventSink *sink)
{
    auto opened = std::make_unique<OpenEntry>();
    const std::uint64_t serial = opening.serial;
    opened->serial = serial;
    opened->index = opening.index;
    opened->uri = opening.source.uri;
    // Levelling dB to a linear factor: -6 dB gives 10^(-0.3), about 0.501.
    opened->gain = float(std::pow(10.0, audio::levellingGainDb(opening.source.loudness) / 20.0));

    // Every callback below runs on a decoding or network thread; each hands
    // its news to the player's thread.
    const auto deliver = [context](auto call) {
        // Queued, so the sink runs on the context's thread and never on the calling one.
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    };
    ByteSourceEvents sourceEvents{
        .reconnectingChanged =
            [deliver, sink, serial](bool reconnecting) {
                deliver([sink, serial, reconnecting] { sink->entryReconnecting(serial, reconnecting); });
            },
        .progress =
            [deliver, sink, serial](std::int64_t held, std::optional<std::int64_t> total) {
                deliver([sink, serial, held, total] { sink->entryProgress(serial, held, total); });
            },
    };
    std::unique_ptr<ByteSource> source;
    if (options.openSource) {
        // A custom opener gets the events as they are; the HttpStream gets the same two functions
        // as its own Callbacks.
        source = options.openSource(opening.source, std::move(sourceEvents));
    } else {
        source = std::make_unique<HttpStream>(
            network, opening.source.uri,
            HttpStream::Callbacks{.reconnectingChanged = std::move(sourceEvents.reconnectingChanged),
                                  .progress = std::move(sourceEvents.progress)});
    }
    // Kept before the source moves into the decoder, for the failure callback's question below.
    const ByteSource *sourcePointer = source.get();
    EntryDecoder::Events events{
        .ready =
            [deliver, sink, serial](std::uint64_t generation, std::optional<std::chrono::microseconds> duration) {
                std::optional<audio::Duration> length;
                // An unknown duration stays unknown; a known one is cast to the player's duration
                // type.
                if (duration)
                    length = std::chrono::duration_cast<audio::Duration>(*duration);
                deliver([sink, serial, generation, length] { sink->entryReady(serial, generation, length); });
            },
        .decodedToEnd =
            [deliver, sink, serial](std::int64_t endFrame) {
                deliver([sink, serial, endFrame] { sink->entryDecodedToEnd(serial, endFrame); });
            },
        .failed =
            [deliver, sink, serial, sourcePointer](const std::string &message, bool sourceFailed) {
                // Read here, while the source is sure to exist.
                const bool gaveUp = sourceFailed && sourcePointer->gaveUpAfterInterruption();
                // The message is copied into a QString here, as the reference passed in need not
                // outlive the posted call.
                deliver([sink, serial, text = QString::fromStdString(message), gaveUp] {
                    sink->entryFailed(serial, text, gaveUp);
                });
            },
        .seekNotCarriedOut =
            [deliver, sink, serial](std::uint64_t generation, std::chrono::microseconds position,
                                    const std::string &reason) {
                // The position and reason are copied here, before posting, for the same reason.
                deliver([sink, serial, generation, at = std::chrono::duration_cast<audio::Duration>(position),
                         text = QString::fromStdString(reason)] {
                    sink->entrySeekNotCarriedOut(serial, generation, at, text);
                });
            },
    };
    // The decoder takes ownership of the source; the start position is cast to microseconds.
    opened->decoder = std::make_unique<EntryDecoder>(
        std::move(source), opening.format, std::chrono::duration_cast<std::chrono::microseconds>(opening.position),
        opening.aheadFrames, std::move(events));
    // The timeline entry points at the decoder this OpenEntry owns, so it is valid only as long as
    // opened->decoder is.
    opened->onTimeline = {.decoder = opened->decoder.get(), .serial = serial, .gain = opened->gain};
    return opened;
}

} // namespace mossgate::audio_backend
