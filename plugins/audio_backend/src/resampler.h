#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg_handles.h"
#include "mossgate/audio_output.h"

namespace mossgate::audio_backend {

// One libswresample conversion: channels, sample format and rate in, the
// same out. The decoder converts what it decodes to the player's layout
// with it; the Windows output converts the player's layout to the device's.
// Inactive (no conversion set up) until setUp() succeeds.
class Resampler
{
public:
    // Replaces any conversion before. `matrix` gives each output channel's
    // gain of each input channel (output-major); empty: FFmpeg's own mix.
    // 0, or FFmpeg's error code (and inactive).
    int setUp(const AVChannelLayout &inChannels, AVSampleFormat inFormat, int inRate,
              const AVChannelLayout &outChannels, AVSampleFormat outFormat, int outRate,
              const std::vector<double> &matrix = {});
    bool active() const { return m_context != nullptr; }
    void reset() { m_context.reset(); }
    // Forgets the samples it holds (a discard), keeping its setting. 0, or
    // FFmpeg's error code.
    int clear();

    // Converts `frames` input frames (one pointer a plane), writing no more
    // than `room` frames at `out`. The frames made, or FFmpeg's error code.
    // With `in` null, hands out what it holds instead (the end of a stream).
    int convert(std::uint8_t *const *out, int room, const std::uint8_t *const *in, int frames);
    // The frames `inputFrames` more input may make at most (with what is held).
    int outputFrames(int inputFrames) const;
    // What it holds, in 1/`rate` seconds.
    std::int64_t delay(std::int64_t rate) const;

    // For interleaved float output of `channels`: appends what `frames`
    // input frames make to `out`, or what it holds (`in` null) until it
    // holds nothing more. 0, or FFmpeg's error code.
    int append(std::vector<float> &out, int channels, const std::uint8_t *const *in, int frames);
    int drain(std::vector<float> &out, int channels);

private:
    SwrContextHandle m_context;
};

// Decoded frames to the player's layout (interleaved float): set up from the
// first frame and again whenever the frames change (a chained stream, a
// decoder that learnt more about its stream). Mono is heard at full level
// on every speaker (FFmpeg's own mix would lower it by 3 dB), and stereo
// made mono is the mean of both.
class FrameConverter
{
public:
    // The frames' rates and channel counts beyond these are broken or
    // hostile headers: converting from 500 MHz builds a filter that takes
    // seconds, from 1 Hz makes 48000 times the samples.
    static constexpr int minSampleRate = 1000;
    static constexpr int maxSampleRate = 768000;
    static constexpr int maxChannels = 64;
    static bool usableRate(int rate) { return rate >= minSampleRate && rate <= maxSampleRate; }

    // Converts to `format`; a sampleRate of 0 takes the first frame's, and
    // format() tells it after.
    explicit FrameConverter(SampleFormat format) : m_format(format) {}

    // Appends `count` samples of `input` from `first` on to `out`. The
    // failure's text on failure.
    std::optional<std::string> convert(const AVFrame &input, int first, int count, std::vector<float> &out);
    // Appends what the conversion still holds (it holds some only when it
    // changes the rate).
    std::optional<std::string> drain(std::vector<float> &out);
    // Drops what it holds: the next frame sets it up afresh.
    void reset();

    const SampleFormat &format() const { return m_format; }
    // The stream's rate, once known: taken when converting to its own rate.
    void settleRate(int rate)
    {
        if (m_format.sampleRate == 0)
            m_format.sampleRate = rate;
    }

private:
    std::optional<std::string> setUp(const AVFrame &input);

    SampleFormat m_format;
    Resampler m_resampler;
    // The input it was set up for. The frames' own layout may name no
    // channels; the resampler's (m_inLayout) names them.
    int m_inRate = 0;
    int m_inFormat = -1;
    ChannelLayout m_frameLayout;
    ChannelLayout m_inLayout;
    std::vector<const std::uint8_t *> m_planes;
};

} // namespace mossgate::audio_backend
