#pragma once

#include <mutex>
#include <optional>

#include <gst/gst.h>

namespace mossgate::audio_backend {

// The loudness levelling of the entries: a gain stage that playbin runs as
// its audio filter, ahead of the listener's own volume (which stays as the
// listener set it).
//
// The gain of the entry that is opened is set while the pipeline is stopped.
// For a gapless hand-over, the next entry's gain is handed over beforehand
// and the stage switches to it in the streaming thread when the next entry's
// first data arrives (its stream-start, a new stream group), so that the
// end of one entry and the start of the next each play at their own gain.
class LevellingStage
{
public:
    LevellingStage();
    ~LevellingStage();
    LevellingStage(const LevellingStage &) = delete;
    LevellingStage &operator=(const LevellingStage &) = delete;

    // The filter for playbin's "audio-filter" (a bin; this object keeps a
    // reference of its own).
    GstElement *element() const { return m_bin; }

    // The gain in dB of the entry the stopped pipeline is about to open;
    // forgets a hand-over prepared for the entry before.
    void openEntry(double gainDb);
    // The gain in dB of the entry that follows at the next stream boundary.
    // Safe from any thread (playbin asks for the next entry on its own).
    void handOverAtNextBoundary(double gainDb);

    // The linear factor the stage applies now.
    double appliedFactor() const;

private:
    static GstPadProbeReturn onEvent(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    void setFactor(double factor);

    GstElement *m_bin = nullptr;
    GstElement *m_volume = nullptr;

    mutable std::mutex m_mutex;
    // The stream group whose data passes now, GST_GROUP_ID_INVALID until
    // the opened entry's first data.
    guint m_group = GST_GROUP_ID_INVALID;
    std::optional<double> m_nextFactor;
};

// dB to a linear amplitude factor.
double decibelsToFactor(double decibels);

} // namespace mossgate::audio_backend
