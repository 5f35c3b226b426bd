#include "ffmpeg_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include "byte_source_io.h"
#include "ffmpeg_handles.h"
#include "mp3_info_frame.h"
#include "resampler.h"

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

} // namespace

struct FfmpegDecoder::State {
    enum class Phase { Closed, Decoding, Ended, Failed };

    State(ByteSource &byteSource, SampleFormat sampleFormat)
        : source(byteSource)
        , io(byteSource,
             [this](std::int64_t offset, const std::uint8_t *data, std::int64_t size) {
                 mp3InfoFrame.see(offset, data, size);
             })
        , converter(sampleFormat)
    {
    }

    ByteSource &source;
    Phase phase = Phase::Closed;
    DecodeError error;

    // Destroyed in reverse: the container closes before the I/O it reads.
    Mp3InfoFrame mp3InfoFrame;
    ByteSourceIo io;
    FormatContextHandle container;
    CodecContextHandle codec;
    PacketHandle packet;
    FrameHandle frame;
    FrameConverter converter;
    int stream = -1;
    AVRational timeBase{1, 1};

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

    // Frames decoded by open(), handed out by the first decode().
    std::vector<float> primed;

    const SampleFormat &format() const { return converter.format(); }

    bool fail(std::string message, DecodeError::Kind kind = DecodeError::Kind::Object)
    {
        error = {kind, std::move(message)};
        phase = Phase::Failed;
        return false;
    }

    bool failFromSource(const std::string &doing)
    {
        return fail(doing + ": " + source.error(), DecodeError::Kind::Source);
    }

    // FFmpeg's failure at `doing`, or the source's when a read failed
    // meanwhile (FFmpeg's code then only says it was interrupted).
    bool failWith(const std::string &doing, int code)
    {
        return io.sourceFailed() ? failFromSource(doing) : fail(doing + ": " + ffmpegMessage(code));
    }

    // A decoding or demuxing error: skipped unless it keeps coming.
    bool noteError(const char *doing, int code)
    {
        if (io.sourceFailed() || code == AVERROR_EXIT) {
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
        if (auto failure = converter.convert(input, first, count - first, out))
            return fail(std::move(*failure));
        return true;
    }

    bool receiveFrames(std::vector<float> &out)
    {
        while (phase == Phase::Decoding) {
            const int result = avcodec_receive_frame(codec.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return noteError("decoding the audio", result);
            consecutiveErrors = 0;
            const bool taken = take(*frame, out);
            av_frame_unref(frame.get());
            if (!taken)
                return false;
        }
        return phase != Phase::Failed;
    }

    // The end of the object: what the decoder and the resampler still hold.
    void finish(std::vector<float> &out)
    {
        if (avcodec_send_packet(codec.get(), nullptr) >= 0 && !receiveFrames(out))
            return;
        if (phase == Phase::Failed)
            return;
        if (auto failure = converter.drain(out)) {
            fail(std::move(*failure));
            return;
        }
        phase = Phase::Ended;
    }

    // Reads one packet and decodes it.
    void step(std::vector<float> &out)
    {
        if (io.sourceFailed()) {
            failFromSource("reading the audio");
            return;
        }
        const int read = av_read_frame(container.get(), packet.get());
        if (read == AVERROR(EAGAIN))
            return;
        if (read < 0) {
            if (io.sourceFailed())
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
            av_packet_unref(packet.get());
            return;
        }
        if (firstPacketTime == AV_NOPTS_VALUE)
            firstPacketTime = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int sent = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN) && !noteError("decoding the audio", sent))
            return;
        receiveFrames(out);
    }

    // Whether the object begins with an Ogg page, looked at through the I/O's
    // buffer (the demuxer's probe reads the same bytes from it again; the
    // source is not asked to go back). Only for an object whose size is
    // known: only that one would have its end read.
    bool startsAsOgg()
    {
        AVIOContext *const pb = container->pb;
        if (!pb || !source.size())
            return false;
        unsigned char head[4] = {};
        const int got = avio_read(pb, head, int(sizeof head));
        if (io.sourceFailed()) {
            failFromSource("reading the object's head");
            return false;
        }
        if (avio_seek(pb, 0, SEEK_SET) != 0) {
            fail("reading the object's head: cannot go back to its start");
            return false;
        }
        return got == int(sizeof head) && std::memcmp(head, "OggS", sizeof head) == 0;
    }

    // An Ogg stream's length in its time base, as FFmpeg's demuxer learns
    // it: the granule position of the object's last page, less the stream's
    // start. Read from the last few kB (a page is at most 64 KiB); the read
    // position is put back where the demuxer had it.
    std::optional<std::int64_t> oggLength(const AVStream &audio)
    {
        AVIOContext *const pb = container->pb;
        const auto size = source.size();
        if (!pb || !size)
            return std::nullopt;
        const std::int64_t back = avio_tell(pb);
        std::optional<std::int64_t> granule;
        for (const std::int64_t span : {std::int64_t(16) << 10, std::int64_t(65307)}) {
            const std::int64_t from = std::max<std::int64_t>(0, *size - span);
            std::vector<std::uint8_t> tail(std::size_t(*size - from));
            if (avio_seek(pb, from, SEEK_SET) < 0)
                break;
            const int got = avio_read(pb, tail.data(), int(tail.size()));
            if (got <= 0 || io.sourceFailed())
                break;
            // The last page whose granule position is set.
            for (std::int64_t at = std::int64_t(got) - 27; at >= 0 && !granule; --at) {
                const std::uint8_t *page = tail.data() + at;
                if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0)
                    continue;
                std::uint64_t value = 0;
                for (int byte = 7; byte >= 0; --byte)
                    value = (value << 8) | page[6 + byte];
                if (value != ~std::uint64_t(0))
                    granule = std::int64_t(value);
            }
            if (granule || from == 0)
                break;
        }
        avio_seek(pb, back, SEEK_SET);
        if (!granule || *granule <= 0)
            return std::nullopt;
        return *granule - (audio.start_time != AV_NOPTS_VALUE ? audio.start_time : 0);
    }

    bool open()
    {
        if (phase != Phase::Closed)
            return fail("opening the audio: the decoder was opened before");
        const SampleFormat &wanted = format();
        if (wanted.channels <= 0 || wanted.channels > FrameConverter::maxChannels
            || (wanted.sampleRate != 0 && !FrameConverter::usableRate(wanted.sampleRate)))
            return fail("opening the audio: no output layout (" + std::to_string(wanted.channels) + " channels at "
                        + std::to_string(wanted.sampleRate) + " Hz)");
        phase = Phase::Decoding;
        packet.reset(av_packet_alloc());
        frame.reset(av_frame_alloc());
        container.reset(avformat_alloc_context());
        if (!packet || !frame || !container || !io.attach(*container))
            return fail("opening the audio: " + ffmpegMessage(AVERROR(ENOMEM)));

        // Ogg's demuxer reads the object's last 64 KiB for its length before
        // any sound: seconds on a slow line. It opens without seeking here,
        // and the length comes from the object's last page (see oggLength).
        const bool ogg = startsAsOgg();
        if (phase == Phase::Failed)
            return false;
        if (ogg)
            container->pb->seekable = 0;

        AVDictionary *options = nullptr;
        av_dict_set(&options, "format_whitelist", allowedDemuxers, 0);
        av_dict_set(&options, "codec_whitelist", allowedDecoders, 0);
        // Frees the context when it fails.
        AVFormatContext *opening = container.release();
        int result = avformat_open_input(&opening, "", nullptr, &options);
        container.reset(opening);
        av_dict_free(&options);
        if (result < 0)
            return failWith("probing the object", result);
        if (ogg)
            container->pb->seekable = AVIO_SEEKABLE_NORMAL;
        result = avformat_find_stream_info(container.get(), nullptr);
        if (result < 0 || io.sourceFailed())
            return failWith("reading the stream information", result);
        const AVCodec *decoder = nullptr;
        stream = av_find_best_stream(container.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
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
        AVStream *const audio = container->streams[stream];
        timeBase = audio->time_base;
        if (ogg) {
            const auto length = oggLength(*audio);
            if (io.sourceFailed())
                return failFromSource("reading the object's last page");
            if (length) {
                audio->duration = *length;
                container->duration_estimation_method = AVFMT_DURATION_FROM_STREAM;
            }
        }
        if ((audio->codecpar->sample_rate != 0 && !FrameConverter::usableRate(audio->codecpar->sample_rate))
            || audio->codecpar->ch_layout.nb_channels > FrameConverter::maxChannels)
            return fail("opening the audio: " + std::to_string(audio->codecpar->ch_layout.nb_channels) + " channels at "
                        + std::to_string(audio->codecpar->sample_rate) + " Hz cannot be played");

        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec)
            return fail("opening the decoder: " + ffmpegMessage(AVERROR(ENOMEM)));
        result = avcodec_parameters_to_context(codec.get(), audio->codecpar);
        if (result >= 0) {
            // The decoder trims the encoder delay by the packets' timestamps.
            codec->pkt_timebase = timeBase;
            AVDictionary *codecOptions = nullptr;
            av_dict_set(&codecOptions, "codec_whitelist", allowedDecoders, 0);
            result = avcodec_open2(codec.get(), decoder, &codecOptions);
            av_dict_free(&codecOptions);
        }
        if (result < 0)
            return fail(std::string("opening the ") + decoder->name + " decoder: " + ffmpegMessage(result));
        converter.settleRate(codec->sample_rate);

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
        if (format().sampleRate <= 0)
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
            error = {DecodeError::Kind::Unseekable,
                     "seeking: the object cannot seek (its size is unknown, as for a live stream)"};
            return false;
        }
        const std::int64_t target = plus(
            origin, av_rescale_q(std::max<std::int64_t>(position.count(), 0), AVRational{1, 1'000'000}, timeBase));
        std::int64_t from = minus(target, prerollTime);
        if (latestSeek != AV_NOPTS_VALUE)
            from = std::min(from, latestSeek);
        if (firstPacketTime != AV_NOPTS_VALUE)
            from = std::max(from, firstPacketTime);
        const int result = av_seek_frame(container.get(), stream, from, AVSEEK_FLAG_BACKWARD);
        if (io.sourceFailed())
            return failFromSource("seeking");
        if (result < 0) {
            error = {DecodeError::Kind::Unseekable,
                     "seeking to " + std::to_string(position.count() / 1000) + " ms: " + ffmpegMessage(result)};
            return false;
        }
        avcodec_flush_buffers(codec.get());
        converter.reset();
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
    return m_state->format();
}

const DecodeError &FfmpegDecoder::error() const
{
    return m_state->error;
}

} // namespace mossgate::audio_backend
