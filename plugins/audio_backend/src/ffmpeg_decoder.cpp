#include "ffmpeg_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace mossgate::audio_backend {

namespace {

// The demuxers and decoders that may see the bytes: the audio formats the
// player supports, the same set as the Windows build of FFmpeg has. Video,
// image and playlist demuxers (which open further URLs) never run, whatever
// the bytes look like.
constexpr const char *allowedDemuxers = "mp3,aac,mov,ogg,flac,wav,matroska,w64";
constexpr const char *allowedDecoders =
    "mp3float,mp3,aac,aac_latm,alac,flac,vorbis,opus,pcm_u8,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le,"
    "pcm_alaw,pcm_mulaw,pcm_s16be,pcm_s24be,pcm_s32be,pcm_f32be,pcm_f64be";

// The sample rates audio comes in. Beyond them a header is broken or
// hostile: converting from 500 MHz builds a filter that takes seconds,
// from 1 Hz makes 48000 times the samples.
constexpr int minSampleRate = 1000;
constexpr int maxSampleRate = 768000;
// The channels the resampler can mix.
constexpr int maxChannels = 64;

bool usableRate(int rate)
{
    return rate >= minSampleRate && rate <= maxSampleRate;
}

// Bytes FFmpeg asks of the source at a time.
constexpr int ioBufferSize = 32 * 1024;

// Decoding errors in a row (no frame in between) that end the object: about
// a second of audio for the usual packet sizes. Fewer are skipped as the
// corrupt packets of a stream that is otherwise good.
constexpr int maxConsecutiveErrors = 40;

// Packets one decode() call reads at most when none gives frames (headers,
// packets dropped before a seek target), so that it returns now and then.
constexpr int packetsPerCall = 64;
// Packets open() reads at most for the first sound (a live stream that never
// brings audio must not keep it waiting).
constexpr int packetsBeforeFirstSound = 2000;

// A lossy decoder needs some packets before its output is right again after
// a seek (AAC and Vorbis overlap, Opus's state, and most of all MP3's bit
// reservoir: a frame takes its data from up to 511 bytes before it, which
// at MPEG-2's low rates is ten frames and 0.3 s): this much is decoded
// before the target and dropped. It costs little reading and decoding.
constexpr std::int64_t lossyPrerollMicroseconds = 1'000'000;

// FFmpeg 5.1's Ogg demuxer gives Vorbis packets wrong timestamps after a
// seek that lands in the stream's final page (it skips the walk over the
// page's packets that dates them). A seek starts this much before the end at
// the latest, so that the final page is read from the one before: the
// longest an Ogg page lasts (65 KB) down to 26 kbit/s.
constexpr std::int64_t oggVorbisFinalPageMicroseconds = 20'000'000;

// Timestamps from the object may be anything: sums and differences stop at
// the ends of the range instead of overflowing.
std::int64_t plus(std::int64_t a, std::int64_t b)
{
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    if (b < 0 && a < std::numeric_limits<std::int64_t>::min() + 1 - b)
        return std::numeric_limits<std::int64_t>::min() + 1; // not AV_NOPTS_VALUE
    return a + b;
}

std::int64_t minus(std::int64_t a, std::int64_t b)
{
    return plus(a, b == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : -b);
}

std::string ffmpegMessage(int code)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    if (av_strerror(code, text.data(), text.size()) < 0)
        return "FFmpeg error " + std::to_string(code);
    return text.data();
}

std::uint32_t bigEndian32(const std::uint8_t *bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

// The Info frame (Xing header with LAME's extension) at the start of an MP3:
// FFmpeg trims the encoder delay and padding it declares, but reports the
// duration with them. The frame is read here from the bytes FFmpeg reads
// while it opens the object (after any ID3v2 tags), where FFmpeg looks for
// it too, so that the duration told is the one heard.
class Mp3InfoFrame
{
public:
    // Bytes read from `offset` of the object.
    void see(std::int64_t offset, const std::uint8_t *data, std::int64_t size)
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
                // An ID3v2 tag: its size is four 7-bit bytes, without the
                // header and the footer.
                const std::int64_t tagSize = std::int64_t(m_bytes[6] & 0x7f) << 21
                    | std::int64_t(m_bytes[7] & 0x7f) << 14 | std::int64_t(m_bytes[8] & 0x7f) << 7
                    | std::int64_t(m_bytes[9] & 0x7f);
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
            m_done = m_bytes.size() >= windowSize;
        }
    }

    // The samples the listener hears, by the LAME tag; none without one.
    std::optional<std::int64_t> audibleSamples() const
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
        if (m_bytes.size() < at + 8
            || (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0))
            return std::nullopt;
        const std::uint32_t flags = bigEndian32(frame + at + 4);
        at += 8;
        if (!(flags & 1))
            return std::nullopt; // no frame count
        const std::int64_t frames = bigEndian32(frame + at);
        at += 4;
        if (flags & 2)
            at += 4; // byte count
        if (flags & 4)
            at += 100; // seek table
        if (flags & 8)
            at += 4; // quality
        // The encoder's name, then 12 bytes of figures, then the delay and
        // the padding, 12 bits each.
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

private:
    static constexpr std::int64_t windowSize = 512; // the Info frame with its seek table and LAME's figures
    static constexpr std::int64_t decoderDelay = 529;
    std::int64_t m_start = 0;          // where the window starts in the object
    std::vector<std::uint8_t> m_bytes; // the window's bytes read so far
    bool m_done = false;
};

} // namespace

struct FfmpegDecoder::State {
    enum class Phase { Closed, Decoding, Ended, Failed };

    State(ByteSource &byteSource, SampleFormat sampleFormat) : source(byteSource), format(sampleFormat) {}

    ~State()
    {
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&container);
        if (io) {
            // FFmpeg may have replaced the buffer: free the one it holds now.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_channel_layout_uninit(&resamplerInLayout);
        av_channel_layout_uninit(&resamplerFrameLayout);
    }

    ByteSource &source;
    SampleFormat format;
    Phase phase = Phase::Closed;
    std::string error;
    bool sourceError = false;
    bool sourceFailed = false; // a read failed: every further step fails too

    AVFormatContext *container = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *codec = nullptr;
    SwrContext *resampler = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    int stream = -1;
    AVRational timeBase{1, 1};
    std::int64_t ioOffset = 0; // where the next read of the source starts
    Mp3InfoFrame mp3InfoFrame;

    // The timestamp (in timeBase) of the first sample heard: positions count
    // from it. The end, when the object tells it exactly and FFmpeg does not
    // trim there itself (the MP4 edit list's length).
    std::int64_t origin = 0;
    std::int64_t end = AV_NOPTS_VALUE;
    std::int64_t firstPacketTime = AV_NOPTS_VALUE; // where a seek to the start goes
    std::optional<std::chrono::microseconds> duration;
    bool durationEstimated = false;
    std::int64_t prerollTime = 0;             // in timeBase
    std::int64_t latestSeek = AV_NOPTS_VALUE; // where a seek starts at the latest

    // After a seek: samples before this timestamp are dropped.
    std::int64_t dropBefore = AV_NOPTS_VALUE;
    // Where the next frame starts when it carries no timestamp.
    std::int64_t nextTime = AV_NOPTS_VALUE;
    int consecutiveErrors = 0;
    std::int64_t failedReadAt = -1; // where the demuxer last failed

    // The resampler's input: rebuilt when the decoded frames change. The
    // frames' own layout may name no channels; the resampler's names them.
    int resamplerInRate = 0;
    int resamplerInFormat = -1;
    AVChannelLayout resamplerFrameLayout{};
    AVChannelLayout resamplerInLayout{};

    // Frames decoded by open(), handed out by the first decode().
    std::vector<float> primed;

    bool fail(std::string message, bool fromSource = false)
    {
        error = std::move(message);
        sourceError = fromSource;
        phase = Phase::Failed;
        return false;
    }

    void failFromSource(const std::string &doing) { fail(doing + ": " + source.error(), true); }

    static int readBytes(void *opaque, std::uint8_t *data, int size)
    {
        auto *state = static_cast<State *>(opaque);
        if (state->sourceFailed)
            return AVERROR_EXIT;
        const std::int64_t count = state->source.read(reinterpret_cast<char *>(data), size);
        if (count == ByteSource::failed) {
            state->sourceFailed = true;
            return AVERROR_EXIT;
        }
        if (count <= 0)
            return AVERROR_EOF;
        state->mp3InfoFrame.see(state->ioOffset, data, count);
        state->ioOffset += count;
        return int(count);
    }

    static std::int64_t seekBytes(void *opaque, std::int64_t offset, int whence)
    {
        auto *state = static_cast<State *>(opaque);
        const std::optional<std::int64_t> size = state->source.size();
        switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size ? *size : AVERROR(ENOSYS);
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += state->ioOffset;
            break;
        case SEEK_END:
            if (!size)
                return AVERROR(ENOSYS);
            offset += *size;
            break;
        default:
            return AVERROR(EINVAL);
        }
        if (state->sourceFailed)
            return AVERROR_EXIT;
        if (offset < 0 || !state->source.seek(offset))
            return AVERROR(EIO);
        state->ioOffset = offset;
        return offset;
    }

    // FFmpeg's loops that read ask here between reads: stop at once once the
    // source has failed (or was aborted).
    static int interrupted(void *opaque) { return static_cast<State *>(opaque)->sourceFailed ? 1 : 0; }

    // Opens without I/O of its own: every byte comes through the source.
    static int refuseIo(AVFormatContext *, AVIOContext **, const char *, int, AVDictionary **)
    {
        return AVERROR(EPERM);
    }

    // A decoding or demuxing error: skipped unless it keeps coming.
    bool noteError(const char *doing, int code)
    {
        if (sourceFailed || code == AVERROR_EXIT) {
            failFromSource(doing);
            return false;
        }
        if (code == AVERROR(ENOMEM))
            return fail(std::string(doing) + ": " + ffmpegMessage(code));
        if (++consecutiveErrors >= maxConsecutiveErrors)
            return fail(std::string(doing) + ": " + ffmpegMessage(code) + " (" + std::to_string(consecutiveErrors)
                        + " times in a row)");
        return true;
    }

    bool setUpResampler(const AVFrame &input)
    {
        if (!usableRate(input.sample_rate) || input.ch_layout.nb_channels > maxChannels)
            return fail("decoding the audio: " + std::to_string(input.ch_layout.nb_channels) + " channels at "
                        + std::to_string(input.sample_rate) + " Hz cannot be played");
        if (format.sampleRate == 0)
            format.sampleRate = input.sample_rate;
        AVChannelLayout inLayout{};
        if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || input.ch_layout.nb_channels <= 0)
            av_channel_layout_default(&inLayout, std::max(1, input.ch_layout.nb_channels));
        else if (av_channel_layout_copy(&inLayout, &input.ch_layout) < 0)
            return fail("setting up the conversion: " + ffmpegMessage(AVERROR(ENOMEM)));
        AVChannelLayout outLayout{};
        av_channel_layout_default(&outLayout, format.channels);
        const int made = swr_alloc_set_opts2(&resampler, &outLayout, AV_SAMPLE_FMT_FLT, format.sampleRate, &inLayout,
                                             AVSampleFormat(input.format), input.sample_rate, 0, nullptr);
        const int inChannels = inLayout.nb_channels;
        const int outChannels = outLayout.nb_channels;
        av_channel_layout_uninit(&outLayout);
        if (made < 0) {
            av_channel_layout_uninit(&inLayout);
            return fail("setting up the conversion: " + ffmpegMessage(made));
        }
        // Mono is heard at full level on every speaker (FFmpeg's own mix
        // would lower it by 3 dB), and stereo made mono is the mean of both.
        std::vector<double> matrix;
        if (inChannels == 1)
            matrix.assign(std::size_t(outChannels), 1.0);
        else if (inChannels == 2 && outChannels == 1)
            matrix = {0.5, 0.5};
        int result = matrix.empty() ? 0 : swr_set_matrix(resampler, matrix.data(), inChannels);
        if (result >= 0)
            result = swr_init(resampler);
        if (result < 0) {
            av_channel_layout_uninit(&inLayout);
            swr_free(&resampler);
            return fail("setting up the conversion: " + ffmpegMessage(result));
        }
        av_channel_layout_uninit(&resamplerInLayout);
        resamplerInLayout = inLayout;
        av_channel_layout_uninit(&resamplerFrameLayout);
        if (av_channel_layout_copy(&resamplerFrameLayout, &input.ch_layout) < 0)
            return fail("setting up the conversion: " + ffmpegMessage(AVERROR(ENOMEM)));
        resamplerInRate = input.sample_rate;
        resamplerInFormat = input.format;
        return true;
    }

    // What the resampler still holds (only when it changes the rate).
    bool drainResampler(std::vector<float> &out)
    {
        if (!resampler)
            return true;
        while (true) {
            const int room = std::max(swr_get_out_samples(resampler, 0), 0) + 32;
            const std::size_t before = out.size();
            out.resize(before + std::size_t(room) * std::size_t(format.channels));
            auto *target = reinterpret_cast<std::uint8_t *>(out.data() + before);
            const int made = swr_convert(resampler, &target, room, nullptr, 0);
            out.resize(before + std::size_t(std::max(made, 0)) * std::size_t(format.channels));
            if (made < 0)
                return fail("converting the audio: " + ffmpegMessage(made));
            if (made == 0)
                return true;
        }
    }

    void resetResampler()
    {
        swr_free(&resampler);
        resamplerInRate = 0;
    }

    // Converts `count` samples of the decoded frame from `first` on.
    bool convert(const AVFrame &input, int first, int count, std::vector<float> &out)
    {
        if (!resampler || input.sample_rate != resamplerInRate || input.format != resamplerInFormat
            || av_channel_layout_compare(&input.ch_layout, &resamplerFrameLayout) != 0) {
            // A chained stream or a decoder that learnt more: the rest of the
            // old conversion first.
            if (!drainResampler(out))
                return false;
            resetResampler();
            if (!setUpResampler(input))
                return false;
        }
        const auto sampleFormat = AVSampleFormat(input.format);
        const int channels = resamplerInLayout.nb_channels;
        const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
        const std::size_t skip = std::size_t(first) * std::size_t(av_get_bytes_per_sample(sampleFormat))
            * (planar ? 1 : channels);
        std::vector<const std::uint8_t *> planes(planar ? std::size_t(channels) : 1);
        for (std::size_t i = 0; i < planes.size(); ++i)
            planes[i] = input.extended_data[i] + skip;

        const int room = swr_get_out_samples(resampler, count);
        if (room < 0)
            return fail("converting the audio: " + ffmpegMessage(room));
        const std::size_t before = out.size();
        out.resize(before + std::size_t(room) * std::size_t(format.channels));
        auto *target = reinterpret_cast<std::uint8_t *>(out.data() + before);
        const int made = swr_convert(resampler, &target, room, planes.data(), count);
        out.resize(before + std::size_t(std::max(made, 0)) * std::size_t(format.channels));
        if (made < 0)
            return fail("converting the audio: " + ffmpegMessage(made));
        return true;
    }

    // One decoded frame: drops what lies before a seek target or past the
    // end, converts the rest.
    bool take(const AVFrame &input, std::vector<float> &out)
    {
        const int rate = input.sample_rate;
        if (rate <= 0 || input.nb_samples <= 0)
            return true;
        const AVRational sample{1, rate};
        std::int64_t time = input.best_effort_timestamp != AV_NOPTS_VALUE ? input.best_effort_timestamp : input.pts;
        if (time == AV_NOPTS_VALUE)
            time = nextTime;
        int first = 0;
        int count = input.nb_samples;
        if (time != AV_NOPTS_VALUE) {
            nextTime = plus(time, av_rescale_q(count, sample, timeBase));
            if (dropBefore != AV_NOPTS_VALUE) {
                const std::int64_t early = av_rescale_q(minus(dropBefore, time), timeBase, sample);
                if (early >= count)
                    return true;
                if (early > 0)
                    first = int(early);
            }
            if (end != AV_NOPTS_VALUE) {
                const std::int64_t left = av_rescale_q(minus(end, time), timeBase, sample);
                count = int(std::clamp<std::int64_t>(left, 0, count));
            }
        }
        // A frame at or after the target: the seek is done.
        dropBefore = AV_NOPTS_VALUE;
        if (first >= count)
            return true;
        return convert(input, first, count - first, out);
    }

    bool receiveFrames(std::vector<float> &out)
    {
        while (phase == Phase::Decoding) {
            const int result = avcodec_receive_frame(codec, frame);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return noteError("decoding the audio", result);
            consecutiveErrors = 0;
            const bool taken = take(*frame, out);
            av_frame_unref(frame);
            if (!taken)
                return false;
        }
        return phase != Phase::Failed;
    }

    // The end of the object: what the decoder and the resampler still hold.
    void finish(std::vector<float> &out)
    {
        if (avcodec_send_packet(codec, nullptr) >= 0 && !receiveFrames(out))
            return;
        if (phase == Phase::Failed || !drainResampler(out))
            return;
        phase = Phase::Ended;
    }

    // Reads one packet and decodes it.
    void step(std::vector<float> &out)
    {
        if (sourceFailed) {
            failFromSource("reading the audio");
            return;
        }
        const int read = av_read_frame(container, packet);
        if (read == AVERROR(EAGAIN))
            return;
        if (read < 0) {
            if (sourceFailed)
                failFromSource("reading the audio");
            else if (read == AVERROR_EOF || avio_feof(container->pb))
                finish(out);
            else if (const std::int64_t at = avio_tell(container->pb); at == failedReadAt)
                fail("reading the audio: " + ffmpegMessage(read)); // it cannot get past this
            else if (noteError("reading the audio", read))
                failedReadAt = at;
            return;
        }
        failedReadAt = -1;
        if (packet->stream_index != stream) {
            av_packet_unref(packet);
            return;
        }
        if (firstPacketTime == AV_NOPTS_VALUE)
            firstPacketTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int sent = avcodec_send_packet(codec, packet);
        av_packet_unref(packet);
        if (sent < 0 && sent != AVERROR(EAGAIN) && !noteError("decoding the audio", sent))
            return;
        receiveFrames(out);
    }

    bool open()
    {
        if (phase != Phase::Closed)
            return fail("opening the audio: the decoder was opened before");
        if (format.channels <= 0 || format.channels > maxChannels
            || (format.sampleRate != 0 && !usableRate(format.sampleRate)))
            return fail("opening the audio: no output layout (" + std::to_string(format.channels) + " channels at "
                        + std::to_string(format.sampleRate) + " Hz)");
        phase = Phase::Decoding;
        packet = av_packet_alloc();
        frame = av_frame_alloc();
        container = avformat_alloc_context();
        auto *buffer = static_cast<std::uint8_t *>(av_malloc(ioBufferSize));
        if (buffer)
            io = avio_alloc_context(buffer, ioBufferSize, 0, this, &State::readBytes, nullptr, &State::seekBytes);
        if (!io)
            av_free(buffer);
        if (!packet || !frame || !container || !io)
            return fail("opening the audio: " + ffmpegMessage(AVERROR(ENOMEM)));
        // Without a size the object is a live stream: FFmpeg reads it
        // straight through and never asks to seek.
        io->seekable = source.size() ? AVIO_SEEKABLE_NORMAL : 0;
        container->pb = io;
        container->flags |= AVFMT_FLAG_CUSTOM_IO;
        container->interrupt_callback = {&State::interrupted, this};
        container->io_open = &State::refuseIo;

        AVDictionary *options = nullptr;
        av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
        av_dict_set(&options, "codec_whitelist", allowedDecoders, 0);
        int result = avformat_open_input(&container, "", nullptr, &options);
        av_dict_free(&options);
        if (result < 0) {
            if (sourceFailed)
                failFromSource("probing the object");
            else
                fail("probing the object: " + ffmpegMessage(result));
            return false;
        }
        result = avformat_find_stream_info(container, nullptr);
        if (result < 0) {
            if (sourceFailed)
                failFromSource("reading the stream information");
            else
                fail("reading the stream information: " + ffmpegMessage(result));
            return false;
        }
        if (sourceFailed) {
            failFromSource("reading the stream information");
            return false;
        }
        const AVCodec *decoder = nullptr;
        stream = av_find_best_stream(container, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
        if (stream == AVERROR_STREAM_NOT_FOUND)
            return fail("finding the audio: the object holds no audio stream (" + ffmpegMessage(stream) + ")");
        if (stream < 0 || !decoder) {
            const AVStream *audio = stream >= 0 ? container->streams[stream] : nullptr;
            return fail(std::string("finding a decoder for ")
                        + (audio ? avcodec_get_name(audio->codecpar->codec_id) : "the audio") + ": "
                        + ffmpegMessage(stream < 0 ? stream : AVERROR_DECODER_NOT_FOUND));
        }
        for (unsigned int i = 0; i < container->nb_streams; ++i)
            container->streams[i]->discard = int(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream *audio = container->streams[stream];
        timeBase = audio->time_base;
        if ((audio->codecpar->sample_rate != 0 && !usableRate(audio->codecpar->sample_rate))
            || audio->codecpar->ch_layout.nb_channels > maxChannels)
            return fail("opening the audio: " + std::to_string(audio->codecpar->ch_layout.nb_channels) + " channels at "
                        + std::to_string(audio->codecpar->sample_rate) + " Hz cannot be played");

        codec = avcodec_alloc_context3(decoder);
        if (!codec)
            return fail("opening the decoder: " + ffmpegMessage(AVERROR(ENOMEM)));
        result = avcodec_parameters_to_context(codec, audio->codecpar);
        if (result >= 0) {
            // The decoder trims the encoder delay by the packets' timestamps.
            codec->pkt_timebase = timeBase;
            AVDictionary *codecOptions = nullptr;
            av_dict_set(&codecOptions, "codec_whitelist", allowedDecoders, 0);
            result = avcodec_open2(codec, decoder, &codecOptions);
            av_dict_free(&codecOptions);
        }
        if (result < 0)
            return fail(std::string("opening the ") + decoder->name + " decoder: " + ffmpegMessage(result));
        if (format.sampleRate == 0)
            format.sampleRate = codec->sample_rate;

        learnTimeline(*audio);

        // Up to the first sound: an object with nothing that decodes fails
        // here, and the frames tell the true rate and channels.
        for (int packets = 0; phase == Phase::Decoding && primed.empty(); ++packets) {
            if (packets == packetsBeforeFirstSound)
                return fail("decoding the audio: no sound in its first " + std::to_string(packets) + " packets");
            step(primed);
        }
        if (phase == Phase::Failed)
            return false;
        if (primed.empty())
            return fail("decoding the audio: the object ends before any audio decodes");
        if (format.sampleRate <= 0)
            return fail("decoding the audio: the object tells no sample rate");
        return true;
    }

    // Where the object starts and ends and how long it is.
    void learnTimeline(const AVStream &audio)
    {
        const std::string demuxer = container->iformat->name;
        const AVRational microseconds{1, 1'000'000};
        const int rate = audio.codecpar->sample_rate;
        origin = audio.start_time != AV_NOPTS_VALUE ? audio.start_time : 0;
        durationEstimated = container->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        std::int64_t length = AV_NOPTS_VALUE; // in timeBase
        if (audio.duration != AV_NOPTS_VALUE && audio.duration > 0)
            length = audio.duration;
        else if (container->duration != AV_NOPTS_VALUE && container->duration > 0)
            length = av_rescale_q(container->duration, microseconds, timeBase); // AV_TIME_BASE

        if (demuxer == "mp3" && rate > 0) {
            if (const auto samples = mp3InfoFrame.audibleSamples()) {
                length = av_rescale_q(*samples, AVRational{1, rate}, timeBase);
                end = plus(origin, length);
                durationEstimated = false;
            }
        } else if (demuxer == "ogg" && audio.codecpar->codec_id == AV_CODEC_ID_OPUS && length != AV_NOPTS_VALUE) {
            // FFmpeg 5.1 counts Opus's pre-skip into the length of an Ogg
            // stream, though it never decodes it.
            length = minus(length, av_rescale_q(audio.codecpar->initial_padding, AVRational{1, 48000}, timeBase));
        } else if (demuxer == "ogg" && audio.codecpar->codec_id == AV_CODEC_ID_VORBIS && length != AV_NOPTS_VALUE) {
            latestSeek = minus(plus(origin, length),
                               av_rescale_q(oggVorbisFinalPageMicroseconds, microseconds, timeBase));
        } else if (demuxer.starts_with("mov") && length != AV_NOPTS_VALUE && !durationEstimated) {
            // The edit list's length: FFmpeg trims the encoder delay before
            // it but not the padding after it.
            end = plus(origin, length);
        }
        if (length != AV_NOPTS_VALUE && length > 0)
            duration = std::chrono::microseconds(av_rescale_q(length, timeBase, microseconds));

        const AVCodecDescriptor *descriptor = avcodec_descriptor_get(audio.codecpar->codec_id);
        const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS)
            && !(descriptor->props & AV_CODEC_PROP_LOSSY);
        if (!lossless) {
            std::int64_t preroll = av_rescale_q(lossyPrerollMicroseconds, microseconds, timeBase);
            if (audio.codecpar->seek_preroll > 0 && rate > 0)
                preroll = std::max(preroll, av_rescale_q(audio.codecpar->seek_preroll, AVRational{1, rate}, timeBase));
            prerollTime = preroll;
        }
    }

    bool seek(std::chrono::microseconds position)
    {
        if (phase == Phase::Closed)
            return fail("seeking: the object is not open");
        if (phase == Phase::Failed)
            return false;
        if (!source.size()) {
            error = "seeking: the object cannot seek (its size is unknown, as for a live stream)";
            sourceError = false;
            return false;
        }
        const std::int64_t target = plus(
            origin, av_rescale_q(std::max<std::int64_t>(position.count(), 0), AVRational{1, 1'000'000}, timeBase));
        std::int64_t from = minus(target, prerollTime);
        if (latestSeek != AV_NOPTS_VALUE)
            from = std::min(from, latestSeek);
        if (firstPacketTime != AV_NOPTS_VALUE)
            from = std::max(from, firstPacketTime);
        const int result = av_seek_frame(container, stream, from, AVSEEK_FLAG_BACKWARD);
        if (result < 0) {
            if (sourceFailed) {
                failFromSource("seeking");
                return false;
            }
            error = "seeking to " + std::to_string(position.count() / 1000) + " ms: " + ffmpegMessage(result);
            sourceError = false;
            return false;
        }
        avcodec_flush_buffers(codec);
        resetResampler();
        primed.clear();
        dropBefore = target;
        nextTime = AV_NOPTS_VALUE;
        consecutiveErrors = 0;
        phase = Phase::Decoding;
        return true;
    }

    Status decode(std::vector<float> &out)
    {
        if (phase == Phase::Failed || phase == Phase::Closed) {
            if (phase == Phase::Closed)
                fail("decoding the audio: the object is not open");
            return Status::Failed;
        }
        if (!primed.empty()) {
            out.insert(out.end(), primed.begin(), primed.end());
            primed.clear();
            return Status::Ok;
        }
        const std::size_t before = out.size();
        for (int packets = 0; packets < packetsPerCall && phase == Phase::Decoding && out.size() == before; ++packets)
            step(out);
        if (out.size() > before)
            return Status::Ok;
        if (phase == Phase::Failed)
            return Status::Failed;
        return phase == Phase::Ended ? Status::EndOfStream : Status::Ok;
    }
};

FfmpegDecoder::FfmpegDecoder(ByteSource &source, SampleFormat format) : m_state(std::make_unique<State>(source, format))
{
}

FfmpegDecoder::~FfmpegDecoder() = default;

bool FfmpegDecoder::open()
{
    return m_state->open();
}

FfmpegDecoder::Status FfmpegDecoder::decode(std::vector<float> &out)
{
    return m_state->decode(out);
}

bool FfmpegDecoder::seek(std::chrono::microseconds position)
{
    return m_state->seek(position);
}

std::optional<std::chrono::microseconds> FfmpegDecoder::duration() const
{
    return m_state->duration;
}

bool FfmpegDecoder::durationEstimated() const
{
    return m_state->duration && m_state->durationEstimated;
}

int FfmpegDecoder::sourceSampleRate() const
{
    return m_state->codec ? m_state->codec->sample_rate : 0;
}

int FfmpegDecoder::sourceChannels() const
{
    return m_state->codec ? m_state->codec->ch_layout.nb_channels : 0;
}

SampleFormat FfmpegDecoder::format() const
{
    return m_state->format;
}

const std::string &FfmpegDecoder::error() const
{
    return m_state->error;
}

bool FfmpegDecoder::sourceFailed() const
{
    return m_state->sourceError;
}

} // namespace mossgate::audio_backend
