// Loudness measurement of one audio file: the player's own decoder (FFmpeg
// through a file byte source) decodes it, libebur128 measures it.

#include "catalog_tool.h"

#include <cmath>
#include <memory>
#include <vector>

#include <ebur128.h>

#include "ffmpeg_decoder.h"
#include "file_byte_source.h"

namespace mossgate::catalogtool {

namespace {

using audio_backend::FfmpegDecoder;

// The decoded audio as the player sends it to a stereo output: a mono file
// is heard on both speakers (so measured as dual mono), more channels are
// mixed down. At the file's own rate: the meter takes any.
constexpr int measuredChannels = 2;

struct StateFree {
    void operator()(ebur128_state *state) const { ebur128_destroy(&state); }
};

// Figures to one decimal, as the manifest writes them: a whole number of
// tenths over ten is the double nearest the decimal, and adding 0.0 turns
// -0.0 into 0.0.
double nearestTenth(double value)
{
    return std::round(value * 10) / 10 + 0.0;
}

double tenthAbove(double value)
{
    // (the margin keeps an exact tenth, seen through rounding noise, as it is)
    return std::ceil(value * 10 - 1e-6) / 10 + 0.0;
}

} // namespace

LoudnessReading measureLoudness(const QString &path)
{
    audio_backend::FileByteSource file(path.toStdString());
    if (!file.isOpen())
        return {std::nullopt,
                QStringLiteral("its audio could not be decoded: %1").arg(QString::fromStdString(file.error()))};
    FfmpegDecoder decoder(file, {.sampleRate = 0, .channels = measuredChannels});
    const auto undecodable = [&decoder] {
        return LoudnessReading{
            std::nullopt,
            QStringLiteral("its audio could not be decoded: %1").arg(QString::fromStdString(decoder.error().text))};
    };
    if (!decoder.open())
        return undecodable();
    const unsigned long rate = static_cast<unsigned long>(decoder.format().sampleRate);
    std::unique_ptr<ebur128_state, StateFree> meter(
        ebur128_init(measuredChannels, rate, EBUR128_MODE_I | EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK));
    if (!meter)
        return {std::nullopt, QStringLiteral("the loudness meter could not start")};

    // Decoding runs as fast as it can; a failure or the end of the audio ends it.
    std::vector<float> samples;
    std::size_t frames = 0;
    while (true) {
        samples.clear();
        const FfmpegDecoder::Status status = decoder.decode(samples);
        if (status == FfmpegDecoder::Status::Failed)
            return undecodable();
        const std::size_t count = samples.size() / measuredChannels;
        if (count > 0 && ebur128_add_frames_float(meter.get(), samples.data(), count) != EBUR128_SUCCESS)
            return {std::nullopt, QStringLiteral("the loudness meter rejected the audio")};
        frames += count;
        if (status == FfmpegDecoder::Status::EndOfStream)
            break;
    }
    const double seconds = double(frames) / double(rate);
    if (frames == 0)
        return {std::nullopt, QStringLiteral("it holds no audio")};

    double loudness = -HUGE_VAL;
    // Integrated loudness needs one 400 ms block; a shorter sound is measured
    // over its whole length.
    if (seconds < 0.4) {
        if (ebur128_loudness_window(meter.get(), static_cast<unsigned long>(seconds * 1000), &loudness)
            != EBUR128_SUCCESS)
            loudness = -HUGE_VAL;
    } else if (ebur128_loudness_global(meter.get(), &loudness) != EBUR128_SUCCESS) {
        loudness = -HUGE_VAL;
    }
    double peak = 0;
    for (unsigned int channel = 0; channel < measuredChannels; ++channel) {
        double channelPeak = 0;
        if (ebur128_true_peak(meter.get(), channel, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max(peak, channelPeak);
    }
    if (!std::isfinite(loudness) || peak <= 0)
        return {std::nullopt, QStringLiteral("its audio is silent")};

    LoudnessFigures figures;
    figures.integratedLufs = nearestTenth(loudness);
    // Rounded up: the player keeps the peak under its ceiling by this figure.
    figures.truePeakDbtp = tenthAbove(20 * std::log10(peak));
    return {figures, {}};
}

} // namespace mossgate::catalogtool
