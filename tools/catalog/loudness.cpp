// Loudness measurement of one audio file: GStreamer decodes it, libebur128
// measures it.

#include "catalog_tool.h"

#include <cmath>
#include <memory>
#include <mutex>

#include <QFile>

#include <ebur128.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

namespace mossgate::catalogtool {

namespace {

// The decoded audio as the player sends it to a stereo output: a mono file
// is heard on both speakers (so measured as dual mono), more channels are
// mixed down.
constexpr int measuredChannels = 2;

struct ElementUnref {
    void operator()(GstElement *element) const
    {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(element);
    }
};

struct StateFree {
    void operator()(ebur128_state *state) const { ebur128_destroy(&state); }
};

// What the streaming thread builds up; read once the pipeline has stopped.
struct Meter {
    std::unique_ptr<ebur128_state, StateFree> state;
    unsigned long rate = 0;
    double seconds = 0;
    QString problem;

    void feed(GstSample *sample)
    {
        const GstCaps *caps = gst_sample_get_caps(sample);
        const GstStructure *format = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        gint sampleRate = 0;
        if (!format || !gst_structure_get_int(format, "rate", &sampleRate) || sampleRate <= 0) {
            problem = QStringLiteral("the decoded audio has no sample rate");
            return;
        }
        if (!state) {
            state.reset(ebur128_init(measuredChannels, static_cast<unsigned long>(sampleRate),
                                     EBUR128_MODE_I | EBUR128_MODE_M | EBUR128_MODE_TRUE_PEAK));
            if (!state) {
                problem = QStringLiteral("the loudness meter could not start");
                return;
            }
            rate = static_cast<unsigned long>(sampleRate);
        } else if (rate != static_cast<unsigned long>(sampleRate)) {
            // A chained stream that changes its rate: the meter keeps its
            // blocks, only its filters start again.
            ebur128_change_parameters(state.get(), measuredChannels, static_cast<unsigned long>(sampleRate));
            rate = static_cast<unsigned long>(sampleRate);
        }
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const size_t count = map.size / (sizeof(float) * measuredChannels);
        if (count > 0
            && ebur128_add_frames_float(state.get(), reinterpret_cast<const float *>(map.data), count)
                != EBUR128_SUCCESS)
            problem = QStringLiteral("the loudness meter rejected the audio");
        gst_buffer_unmap(buffer, &map);
        seconds += double(count) / double(rate);
    }
};

GstFlowReturn onNewSample(GstAppSink *sink, gpointer data)
{
    auto *meter = static_cast<Meter *>(data);
    GstSample *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    meter->feed(sample);
    gst_sample_unref(sample);
    return meter->problem.isEmpty() ? GST_FLOW_OK : GST_FLOW_ERROR;
}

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
    static std::once_flag initialised;
    std::call_once(initialised, [] { gst_init(nullptr, nullptr); });

    GError *error = nullptr;
    std::unique_ptr<GstElement, ElementUnref> pipeline(
        gst_parse_launch("filesrc name=file ! decodebin ! audioconvert ! audioresample ! "
                         "audio/x-raw,format=F32LE,layout=interleaved,channels=2 ! appsink name=meter sync=false",
                         &error));
    if (!pipeline || error) {
        const QString text = QString::fromUtf8(error ? error->message : "no pipeline");
        g_clear_error(&error);
        return {std::nullopt, QStringLiteral("GStreamer cannot decode here: %1").arg(text)};
    }
    GstElement *file = gst_bin_get_by_name(GST_BIN(pipeline.get()), "file");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline.get()), "meter");
    g_object_set(file, "location", QFile::encodeName(path).constData(), nullptr);
    Meter meter;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, &meter, nullptr);
    gst_object_unref(file);
    gst_object_unref(sink);

    QString problem;
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        problem = QStringLiteral("its audio could not be decoded");
    GstBus *bus = gst_element_get_bus(pipeline.get());
    // Decoding runs as fast as it can; an error or the end of the audio ends it.
    GstMessage *message = problem.isEmpty()
        ? gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))
        : nullptr;
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *decodeError = nullptr;
        gst_message_parse_error(message, &decodeError, nullptr);
        problem = QStringLiteral("its audio could not be decoded: %1")
                      .arg(QString::fromUtf8(decodeError ? decodeError->message : "unknown error"));
        g_clear_error(&decodeError);
    }
    if (message)
        gst_message_unref(message);
    gst_object_unref(bus);
    // Stopping joins the streaming threads: the meter is ours again.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);

    if (!meter.problem.isEmpty() && problem.isEmpty())
        problem = meter.problem;
    if (!problem.isEmpty())
        return {std::nullopt, problem};
    if (!meter.state || meter.seconds <= 0)
        return {std::nullopt, QStringLiteral("it holds no audio")};

    double loudness = -HUGE_VAL;
    // Integrated loudness needs one 400 ms block; a shorter sound is measured
    // over its whole length.
    if (meter.seconds < 0.4) {
        if (ebur128_loudness_window(meter.state.get(), static_cast<unsigned long>(meter.seconds * 1000), &loudness)
            != EBUR128_SUCCESS)
            loudness = -HUGE_VAL;
    } else if (ebur128_loudness_global(meter.state.get(), &loudness) != EBUR128_SUCCESS) {
        loudness = -HUGE_VAL;
    }
    double peak = 0;
    for (unsigned int channel = 0; channel < measuredChannels; ++channel) {
        double channelPeak = 0;
        if (ebur128_true_peak(meter.state.get(), channel, &channelPeak) == EBUR128_SUCCESS)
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
