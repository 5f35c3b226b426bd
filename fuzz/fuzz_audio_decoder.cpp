// Any bytes served as audio must either decode or fail with a message: no
// crash, no endless loop, no leak. Each input is read twice: as a file
// (seekable, converted to 48 kHz stereo, with seeks) and as a live stream
// (no size, at its own rate, mixed to mono).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ffmpeg_decoder.h"

namespace {

using mossgate::audio_backend::ByteSource;
using mossgate::audio_backend::FfmpegDecoder;

class InputSource final : public ByteSource
{
public:
    InputSource(const std::uint8_t *data, std::size_t size, bool sized)
        : m_data(data), m_size(std::int64_t(size)), m_sized(sized)
    {
    }

    std::int64_t read(char *data, std::int64_t size) override
    {
        const std::int64_t count = std::min(size, m_size - m_offset);
        if (count <= 0)
            return endOfStream;
        std::memcpy(data, m_data + m_offset, std::size_t(count));
        m_offset += count;
        return count;
    }
    bool seek(std::int64_t offset) override
    {
        if (!m_sized || offset < 0)
            return false;
        m_offset = offset;
        return true;
    }
    std::int64_t offset() const override { return m_offset; }
    std::optional<std::int64_t> size() const override
    {
        return m_sized ? std::optional<std::int64_t>(m_size) : std::nullopt;
    }
    std::string error() const override { return {}; }

private:
    const std::uint8_t *m_data;
    std::int64_t m_size;
    std::int64_t m_offset = 0;
    bool m_sized;
};

// Decodes up to `calls` pieces; a decoder that neither ends nor fails by
// then is cut off (fine for a long object, caught as a timeout if each call
// takes too long).
void decodeSome(FfmpegDecoder &decoder, int calls)
{
    std::vector<float> out;
    for (int i = 0; i < calls; ++i) {
        out.clear();
        if (decoder.decode(out) != FfmpegDecoder::Status::Ok)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    {
        InputSource source(data, size, true);
        FfmpegDecoder decoder(source, {.sampleRate = 48000, .channels = 2});
        if (decoder.open()) {
            decodeSome(decoder, 2000);
            // The start, the middle, a place the input picks, past the end.
            using std::chrono::microseconds;
            const std::int64_t length = decoder.duration() ? decoder.duration()->count() : 10'000'000;
            std::uint32_t pick = 0;
            if (size >= sizeof pick)
                std::memcpy(&pick, data + size - sizeof pick, sizeof pick);
            for (const std::int64_t position :
                 {std::int64_t(0), length / 2, std::int64_t(pick) % (std::max<std::int64_t>(length, 1) + 1'000'000),
                  length + 3'600'000'000}) {
                if (decoder.seek(microseconds(position)))
                    decodeSome(decoder, 50);
            }
        }
    }
    {
        InputSource source(data, size, false);
        FfmpegDecoder decoder(source, {.sampleRate = 0, .channels = 1});
        if (decoder.open())
            decodeSome(decoder, 2000);
    }
    return 0;
}
