#include "mp3_info_frame.h"

#include <algorithm>
#include <cstring>

namespace mossgate::audio_backend {

namespace {

std::uint32_t bigEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

} // namespace

void Mp3InfoFrame::see(std::int64_t offset, const std::uint8_t *data, std::int64_t size)
{
    while (!m_done && size > 0) {
        const std::int64_t have = m_start + std::int64_t(m_bytes.size());
        if (offset > have || offset + size <= have)
            return; // not the next bytes of the window
        const std::int64_t skip = have - offset;
        const std::int64_t take = std::min<std::int64_t>(size - skip, windowSize - std::int64_t(m_bytes.size()));
        m_bytes.insert(m_bytes.end(), data + skip, data + skip + take);
        offset = have + take;
        data += skip + take;
        size -= skip + take;
        if (m_bytes.size() >= 10 && std::memcmp(m_bytes.data(), "ID3", 3) == 0) {
            // An ID3v2 tag: its size is four 7-bit bytes, without the header
            // and the footer.
            const std::int64_t tagSize = std::int64_t(m_bytes[6] & 0x7f) << 21 | std::int64_t(m_bytes[7] & 0x7f) << 14
                | std::int64_t(m_bytes[8] & 0x7f) << 7 | std::int64_t(m_bytes[9] & 0x7f);
            const std::int64_t next = m_start + 10 + tagSize + ((m_bytes[5] & 0x10) ? 10 : 0);
            const std::int64_t kept = m_start + std::int64_t(m_bytes.size()) - next;
            if (kept > 0)
                m_bytes.erase(m_bytes.begin(), m_bytes.end() - kept);
            else
                m_bytes.clear();
            m_start = next;
            // The rest of this read may already hold the next window.
            continue;
        }
        m_done = std::int64_t(m_bytes.size()) >= windowSize;
    }
}

std::optional<std::int64_t> Mp3InfoFrame::audibleSamples() const
{
    if (m_bytes.size() < 4)
        return std::nullopt;
    const std::uint8_t *frame = m_bytes.data();
    const std::uint32_t header = bigEndian32(frame);
    const std::uint32_t version = header >> 19 & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    if ((header & 0xffe00000) != 0xffe00000 || version == 1 || (header >> 17 & 3) != 1 || (header >> 10 & 3) == 3)
        return std::nullopt; // no layer III frame header
    const bool mono = (header >> 6 & 3) == 3;
    const std::size_t sideInfo = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const std::int64_t samplesPerFrame = version == 3 ? 1152 : 576;
    std::size_t at = 4 + sideInfo;
    if (m_bytes.size() < at + 8 || (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0))
        return std::nullopt;
    const std::uint32_t flags = bigEndian32(frame + at + 4);
    at += 8;
    if (!(flags & 1))
        return std::nullopt; // no frame count
    if (m_bytes.size() < at + 4)
        return std::nullopt;
    const std::int64_t frames = bigEndian32(frame + at);
    at += 4;
    if (flags & 2)
        at += 4; // byte count
    if (flags & 4)
        at += 100; // seek table
    if (flags & 8)
        at += 4; // quality
    // The encoder's name, then 12 bytes of figures, then the delay and the
    // padding, 12 bits each.
    if (m_bytes.size() < at + 24)
        return std::nullopt;
    const std::uint8_t *encoder = frame + at;
    if (std::memcmp(encoder, "LAME", 4) != 0 && std::memcmp(encoder, "Lavf", 4) != 0
        && std::memcmp(encoder, "Lavc", 4) != 0)
        return std::nullopt; // FFmpeg trims nothing either
    const std::uint8_t *delays = frame + at + 21;
    const std::int64_t delay = std::int64_t(delays[0]) << 4 | delays[1] >> 4;
    const std::int64_t padding = std::int64_t(delays[1] & 0x0f) << 8 | delays[2];
    // FFmpeg skips the decoder's own delay (529) after the encoder's and
    // trims the padding from there; a padding shorter than that delay (a
    // remuxed file's zeros) leaves nothing to trim at the end.
    const std::int64_t samples = frames * samplesPerFrame - delay - std::max<std::int64_t>(padding, decoderDelay);
    if (frames == 0 || samples <= 0)
        return std::nullopt;
    return samples;
}

} // namespace mossgate::audio_backend
