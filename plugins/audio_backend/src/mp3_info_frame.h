#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace mossgate::audio_backend {

// The Info frame (Xing header with LAME's extension) at the start of an MP3:
// FFmpeg trims the encoder delay and padding it declares, but reports the
// duration with them. The frame is read from the bytes FFmpeg reads while it
// opens the object (after any ID3v2 tags), where FFmpeg looks for it too, so
// that the duration told is the one heard.
class Mp3InfoFrame
{
public:
    // Bytes read from `offset` of the object, in any pieces; only the ones
    // that continue the window at the object's start (past ID3v2 tags) count.
    void see(std::int64_t offset, const std::uint8_t *data, std::int64_t size);

    // The samples the listener hears, by the LAME tag: the frames' samples
    // less the encoder delay and the padding. None without a layer III
    // frame carrying a frame count and an encoder FFmpeg trims for.
    std::optional<std::int64_t> audibleSamples() const;

private:
    static constexpr std::int64_t windowSize = 512; // the Info frame with its seek table and LAME's figures
    static constexpr std::int64_t decoderDelay = 529;
    std::int64_t m_start = 0;          // where the window starts in the object
    std::vector<std::uint8_t> m_bytes; // the window's bytes read so far
    bool m_done = false;
};

} // namespace mossgate::audio_backend
