#include "mossgate/audio_backend.h"

#include <gst/gst.h>

#include <QStringList>

#include "gst_audio_player.h"

namespace mossgate::audio_backend {

namespace {

bool hasElement(const char *name)
{
    GstElementFactory *factory = gst_element_factory_find(name);
    if (!factory)
        return false;
    gst_object_unref(factory);
    return true;
}

// autoaudiosink only picks among installed audio sinks; without one it
// plays into a silent fake sink.
bool hasAudioOutput()
{
    GList *sinks = gst_element_factory_list_get_elements(
        GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_MARGINAL);
    const bool found = sinks != nullptr;
    gst_plugin_feature_list_free(sinks);
    return found;
}

} // namespace

void initialize()
{
    // Initialisation happens on the UI thread only, so a plain flag will do.
    static bool initialized = false;
    if (initialized)
        return;

    GError *error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
        const std::string text = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw InitializationError("The audio backend cannot start: GStreamer could not be initialised: " + text);
    }

    QStringList missing;
    if (!hasElement("playbin"))
        missing << QStringLiteral("the \"playbin\" element (gstreamer1.0-plugins-base)");
    if (!hasElement("autoaudiosink") || !hasAudioOutput())
        missing << QStringLiteral("an audio sink (\"autoaudiosink\" and an audio output element, "
                                  "gstreamer1.0-plugins-base and gstreamer1.0-plugins-good)");
    QStringList schemes;
    for (const char *scheme : {"http", "https"}) {
        if (!gst_uri_protocol_is_supported(GST_URI_SRC, scheme))
            schemes << QString::fromLatin1(scheme).toUpper();
    }
    if (!schemes.isEmpty())
        missing << QStringLiteral("an %1 source element (\"souphttpsrc\", gstreamer1.0-plugins-good)")
                       .arg(schemes.join(QStringLiteral("/")));
    if (!missing.isEmpty())
        throw InitializationError("The audio backend cannot start: GStreamer lacks "
                                  + missing.join(QStringLiteral("; ")).toStdString());

    initialized = true;
}

std::unique_ptr<audio::AudioPlayer> createPlayer(PlayerOptions options)
{
    initialize();
    return std::make_unique<GstAudioPlayer>(std::move(options));
}

} // namespace mossgate::audio_backend
