/*
 * Wraps a libswresample context as a Resampler that is either inactive or fully initialised.
 * FrameConverter feeds decoded AVFrames through it into interleaved float. It sets the resampler
 * up from the first frame. Whenever a frame's rate, sample format or channel layout differs from
 * the set-up one, it drains the old conversion before rebuilding, so samples held for a rate
 * change are kept. append() sizes the output from swr_get_out_samples, converts into the tail and
 * trims to what was made; drain() repeats that with null input until nothing comes out.
 */
#include "resampler.h"

#include <algorithm>

namespace mossgate::audio_backend {

int Resampler::setUp(const AVChannelLayout &inChannels, AVSampleFormat inFormat, int inRate,
                     const AVChannelLayout &outChannels, AVSampleFormat outFormat, int outRate,
                     const std::vector<double> &matrix)
{
    // Dropping the old context first means any failure below leaves the resampler inactive rather
    // than on its previous setting.
    m_context.reset();
    SwrContext *context = nullptr;
    // FFmpeg 5.1 takes the layouts by non-const pointer but only reads them.
    int result = swr_alloc_set_opts2(&context, const_cast<AVChannelLayout *>(&outChannels), outFormat, outRate,
                                     const_cast<AVChannelLayout *>(&inChannels), inFormat, inRate, 0, nullptr);
    // Owning the context at once releases it on every early return below.
    SwrContextHandle made(context);
    if (result < 0)
        return result;
    if (!matrix.empty())
        result = swr_set_matrix(made.get(), matrix.data(), inChannels.nb_channels);
    if (result >= 0)
        result = swr_init(made.get());
    if (result < 0)
        return result;
    // Only a context that passed swr_init becomes the current one.
    m_context = std::move(made);
    return 0;
}

int Resampler::clear()
{
    if (!m_context)
        return 0;
    // Closing and initialising again drops the buffered samples but keeps the options. If
    // initialising fails, the resampler becomes inactive.
    swr_close(m_context.get());
    const int result = swr_init(m_context.get());
    if (result < 0)
        m_context.reset();
    return result;
}

int Resampler::convert(std::uint8_t *const *out, int room, const std::uint8_t *const *in, int frames)
{
    // swresample reads through `in` and writes through `out` only.
    return swr_convert(m_context.get(), const_cast<std::uint8_t **>(out), room, const_cast<const std::uint8_t **>(in),
                       in ? frames : 0);
}

int Resampler::outputFrames(int inputFrames) const
{
    return swr_get_out_samples(m_context.get(), inputFrames);
}

std::int64_t Resampler::delay(std::int64_t rate) const
{
    return m_context ? swr_get_delay(m_context.get(), rate) : 0;
}

int Resampler::append(std::vector<float> &out, int channels, const std::uint8_t *const *in, int frames)
{
    // With input, the bound for these frames. When flushing, the bound for held samples clamped at
    // 0, plus 32 frames of slack.
    const int room = in ? outputFrames(frames) : std::max(outputFrames(0), 0) + 32;
    if (room < 0)
        return room;
    const std::size_t before = out.size();
    // Grows by room times channels floats: 1024 frames of stereo add 2048 floats, cut back after
    // the conversion.
    out.resize(before + std::size_t(room) * std::size_t(channels));
    // Interleaved float is a single plane, so one pointer to the tail is enough.
    auto *target = reinterpret_cast<std::uint8_t *>(out.data() + before);
    const int made = convert(&target, room, in, frames);
    // On an error `made` is negative and the vector returns to its old size.
    out.resize(before + std::size_t(std::max(made, 0)) * std::size_t(channels));
    // Callers see the frames made only as the growth of `out`.
    return std::min(made, 0);
}

int Resampler::drain(std::vector<float> &out, int channels)
{
    if (!m_context)
        return 0;
    while (true) {
        const std::size_t before = out.size();
        if (const int result = append(out, channels, nullptr, 0); result < 0)
            return result;
        // A flush pass writes at most `room` frames, so a large held amount takes several passes.
        // Stops on the first pass that adds nothing.
        if (out.size() == before)
            return 0;
    }
}

std::optional<std::string> FrameConverter::setUp(const AVFrame &input)
{
    if (!usableRate(input.sample_rate) || input.ch_layout.nb_channels > maxChannels)
        return "decoding the audio: " + std::to_string(input.ch_layout.nb_channels) + " channels at "
            + std::to_string(input.sample_rate) + " Hz cannot be played";
    // A target rate of 0 takes the first frame's rate. Later frames at other rates are resampled
    // to it.
    if (m_format.sampleRate == 0)
        m_format.sampleRate = input.sample_rate;
    const auto outOfMemory = "setting up the conversion: " + ffmpegMessage(AVERROR(ENOMEM));
    // An unspecified order or a channel count of 0 or less gets the default layout for that count
    // (at least one) for the resampler. m_frameLayout keeps the frame's own layout for the
    // comparison in convert().
    if (input.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || input.ch_layout.nb_channels <= 0)
        ChannelLayout::makeDefault(m_inLayout, std::max(1, input.ch_layout.nb_channels));
    else if (!m_inLayout.copy(input.ch_layout))
        return outOfMemory;
    if (!m_frameLayout.copy(input.ch_layout))
        return outOfMemory;
    ChannelLayout outLayout;
    ChannelLayout::makeDefault(outLayout, m_format.channels);
    const int inChannels = m_inLayout.get().nb_channels;
    const int outChannels = outLayout.get().nb_channels;
    std::vector<double> matrix;
    // Mono goes at gain 1 to every output channel (1 in, 2 out gives {1, 1}), and stereo to mono
    // is the mean. Other cases leave the matrix empty, for FFmpeg's mix.
    if (inChannels == 1)
        matrix.assign(std::size_t(outChannels), 1.0);
    else if (inChannels == 2 && outChannels == 1)
        matrix = {0.5, 0.5};
    const int result = m_resampler.setUp(m_inLayout.get(), AVSampleFormat(input.format), input.sample_rate,
                                         outLayout.get(), AV_SAMPLE_FMT_FLT, m_format.sampleRate, matrix);
    if (result < 0)
        return "setting up the conversion: " + ffmpegMessage(result);
    m_inRate = input.sample_rate;
    m_inFormat = input.format;
    // One pointer per input channel; packed input uses only the first.
    m_planes.resize(std::size_t(inChannels));
    return std::nullopt;
}

std::optional<std::string> FrameConverter::convert(const AVFrame &input, int first, int count, std::vector<float> &out)
{
    if (!m_resampler.active() || input.sample_rate != m_inRate || input.format != m_inFormat
        || av_channel_layout_compare(&input.ch_layout, &m_frameLayout.get()) != 0) {
        // The rest of the old conversion first.
        if (auto failure = drain(out))
            return failure;
        reset();
        if (auto failure = setUp(input))
            return failure;
    }
    const auto sampleFormat = AVSampleFormat(input.format);
    const int channels = m_inLayout.get().nb_channels;
    const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
    // The byte offset of frame `first`: planar formats advance each plane by `first` samples,
    // packed ones by `first` times channels. Packed s16 stereo from frame 100 skips 400 bytes.
    const std::size_t skip = std::size_t(first) * std::size_t(av_get_bytes_per_sample(sampleFormat))
        * std::size_t(planar ? 1 : channels);
    const std::size_t planes = planar ? std::size_t(channels) : 1;
    for (std::size_t i = 0; i < planes; ++i)
        m_planes[i] = input.extended_data[i] + skip;
    if (const int result = m_resampler.append(out, m_format.channels, m_planes.data(), count); result < 0)
        return "converting the audio: " + ffmpegMessage(result);
    return std::nullopt;
}

std::optional<std::string> FrameConverter::drain(std::vector<float> &out)
{
    if (const int result = m_resampler.drain(out, m_format.channels); result < 0)
        return "converting the audio: " + ffmpegMessage(result);
    return std::nullopt;
}

void FrameConverter::reset()
{
    // With the context gone, the next convert() sets up again.
    m_resampler.reset();
    m_inRate = 0;
}

} // namespace mossgate::audio_backend
