#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "byte_source.h"
#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// Why the decoder stopped or could not do what was asked, for the caller to
// act on (kind) and for the debug output (text, with what was being done).
struct DecodeError {
    enum class Kind {
        None,       // no failure
        Source,     // the byte source failed or was aborted: text ends with its own error()
        Object,     // not decodable audio (any more), or the decoder was misused
        Unseekable, // a seek that could not be carried out: decoding goes on where it was
    };
    Kind kind = Kind::None;
    std::string text;

    explicit operator bool() const { return kind != Kind::None; }
    bool operator==(const DecodeError &) const = default;
};

// Decodes one audio object read through a ByteSource (FFmpeg's demuxers
// and decoders, fed by our own I/O: no FFmpeg network protocol) into
// interleaved float frames of one SampleFormat. Encoder delay and padding
// that the object declares (a LAME/Xing tag, an MP4 edit list, Opus
// pre-skip) are honoured, so consecutive objects join sample-exact.
// Positions count from the first sample heard (after the encoder delay).
//
// Only the audio containers and codecs the player supports are tried (MP3,
// ADTS AAC, MP4/M4A, Ogg, FLAC, WAV, Matroska/WebM, W64), so hostile bytes
// meet no other demuxer or decoder.
//
// Not thread-safe: one thread at a time (the entry's decoding thread, or
// the catalog tool). Another thread may abort the source: once a read
// fails, the decoder fails at its next step, without waiting.
class FfmpegDecoder
{
public:
    enum class Status {
        Ok,          // frames were appended
        EndOfStream, // no more frames
        Failed,      // see error(); the object cannot be decoded further
    };

    // Takes `source` (it must outlive the decoder) and the layout to decode
    // to; a sampleRate of 0 keeps the object's own rate (format() tells it
    // after open()). Does no I/O yet.
    FfmpegDecoder(ByteSource &source, SampleFormat format);
    ~FfmpegDecoder();
    FfmpegDecoder(const FfmpegDecoder &) = delete;
    FfmpegDecoder &operator=(const FfmpegDecoder &) = delete;

    // Probes the object, finds its audio stream, opens its decoder and
    // decodes up to the first sound (kept for decode()). False (with
    // error()) for anything that is not decodable audio: garbage, an empty
    // or truncated head, a video-only file, an HTML page, an object that
    // ends before any audio decodes.
    bool open();

    // Decodes the next piece (about one packet) and appends its frames to
    // `out` (interleaved, format().channels samples a frame). May append
    // nothing and still return Ok. A corrupt packet now and then is skipped;
    // a run of them (about a second of audio) is a failure. EndOfStream
    // lasts until a seek(); Failed is final.
    Status decode(std::vector<float> &out);

    // Moves to `position` in the object (clamped to its start); the next
    // frames decoded start exactly there (samples before it are dropped by
    // their timestamp, after a pre-roll that lets a lossy decoder settle).
    // A position past the end gives EndOfStream. False when the object
    // cannot seek (a source without a known size, a demuxer that fails;
    // error() says why, of kind Unseekable): decoding then goes on where it
    // was. A source that failed meanwhile fails the decoder (kind Source).
    bool seek(std::chrono::microseconds position);

    // The object's duration, when the container tells it (after open()):
    // what decode() gives from the start, to the sample for the formats that
    // declare their length (WAV, FLAC, ALAC/AAC in MP4, Vorbis, Opus, MP3
    // with a LAME tag). Without that, FFmpeg's estimate from the bit rate
    // (durationEstimated(): an MP3 without an Xing header, ADTS AAC).
    std::optional<std::chrono::microseconds> duration() const;
    bool durationEstimated() const;
    // The source rate and channel count of the stream (after open()).
    int sourceSampleRate() const;
    int sourceChannels() const;
    SampleFormat format() const;
    // The last failure (or refused seek): FFmpeg's message or the source's,
    // with what was being done. Kind None while nothing failed.
    const DecodeError &error() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace mossgate::audio_backend
