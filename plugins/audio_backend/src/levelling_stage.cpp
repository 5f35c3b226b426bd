#include "levelling_stage.h"

#include <cmath>
#include <stdexcept>

#include "mossgate/audio_backend.h"

namespace mossgate::audio_backend {

double decibelsToFactor(double decibels)
{
    return std::pow(10.0, decibels / 20.0);
}

LevellingStage::LevellingStage()
{
    // audioconvert in front: the volume element takes only some sample
    // formats, and a decoder may deliver another.
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    m_volume = gst_element_factory_make("volume", nullptr);
    if (!convert || !m_volume) {
        if (convert)
            gst_object_unref(gst_object_ref_sink(convert));
        if (m_volume)
            gst_object_unref(gst_object_ref_sink(m_volume));
        throw InitializationError("GStreamer has no audioconvert or volume element");
    }
    m_bin = gst_bin_new("levelling");
    gst_object_ref_sink(m_bin);
    gst_bin_add_many(GST_BIN(m_bin), convert, m_volume, nullptr);
    gst_element_link(convert, m_volume);

    GstPad *in = gst_element_get_static_pad(convert, "sink");
    GstPad *out = gst_element_get_static_pad(m_volume, "src");
    gst_element_add_pad(m_bin, gst_ghost_pad_new("sink", in));
    gst_element_add_pad(m_bin, gst_ghost_pad_new("src", out));
    gst_object_unref(in);
    gst_object_unref(out);

    // On the volume element's input, so that the switch lies between the
    // last buffer of one entry and the first of the next.
    GstPad *volumeIn = gst_element_get_static_pad(m_volume, "sink");
    gst_pad_add_probe(volumeIn, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &LevellingStage::onEvent, this, nullptr);
    gst_object_unref(volumeIn);
}

LevellingStage::~LevellingStage()
{
    // The owner has stopped the pipeline: no streaming thread runs the probe.
    gst_object_unref(m_bin);
}

void LevellingStage::openEntry(double gainDb)
{
    const std::lock_guard lock(m_mutex);
    m_group = GST_GROUP_ID_INVALID;
    m_nextFactor.reset();
    setFactor(decibelsToFactor(gainDb));
}

void LevellingStage::handOverAtNextBoundary(double gainDb)
{
    const std::lock_guard lock(m_mutex);
    m_nextFactor = decibelsToFactor(gainDb);
}

double LevellingStage::appliedFactor() const
{
    gdouble factor = 1.0;
    g_object_get(m_volume, "volume", &factor, nullptr);
    return factor;
}

void LevellingStage::setFactor(double factor)
{
    g_object_set(m_volume, "volume", factor, nullptr);
}

GstPadProbeReturn LevellingStage::onEvent(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    GstEvent *event = GST_PAD_PROBE_INFO_EVENT(info);
    if (!event || GST_EVENT_TYPE(event) != GST_EVENT_STREAM_START)
        return GST_PAD_PROBE_OK;
    guint group = GST_GROUP_ID_INVALID;
    if (!gst_event_parse_group_id(event, &group))
        return GST_PAD_PROBE_OK;
    auto *self = static_cast<LevellingStage *>(data);
    const std::lock_guard lock(self->m_mutex);
    if (self->m_group == GST_GROUP_ID_INVALID) {
        self->m_group = group; // the opened entry: its gain is set already
        return GST_PAD_PROBE_OK;
    }
    if (group == self->m_group)
        return GST_PAD_PROBE_OK; // the same entry again (after a flush)
    self->m_group = group;
    if (self->m_nextFactor) {
        self->setFactor(*self->m_nextFactor);
        self->m_nextFactor.reset();
    }
    return GST_PAD_PROBE_OK;
}

} // namespace mossgate::audio_backend
