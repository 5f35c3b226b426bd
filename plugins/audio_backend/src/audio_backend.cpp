#include "mossgate/audio_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <QStringList>

#include "ffmpeg_audio_player.h"

namespace mossgate::audio_backend {

void initialize()
{
    // Initialisation happens on the UI thread only, so a plain flag will do.
    static bool initialized = false;
    if (initialized)
        return;
    // Failures reach the debug output with the entry they belong to; FFmpeg's
    // own log would repeat them without it.
    av_log_set_level(AV_LOG_FATAL);

    // Every container and codec the catalog may hold.
    QStringList missing;
    for (const char *format : {"mp3", "mov", "aac", "ogg", "flac", "wav"}) {
        if (!av_find_input_format(format))
            missing << QStringLiteral("the %1 demuxer").arg(QLatin1String(format));
    }
    const std::pair<AVCodecID, const char *> codecs[] = {
        {AV_CODEC_ID_MP3, "MP3"},       {AV_CODEC_ID_AAC, "AAC"},   {AV_CODEC_ID_FLAC, "FLAC"},
        {AV_CODEC_ID_VORBIS, "Vorbis"}, {AV_CODEC_ID_OPUS, "Opus"}, {AV_CODEC_ID_ALAC, "ALAC"},
        {AV_CODEC_ID_PCM_S16LE, "PCM"},
    };
    for (const auto &[id, name] : codecs) {
        if (!avcodec_find_decoder(id))
            missing << QStringLiteral("the %1 decoder").arg(QLatin1String(name));
    }
    if (!missing.isEmpty())
        throw InitializationError("The audio backend cannot start: FFmpeg lacks "
                                  + missing.join(QStringLiteral(", ")).toStdString());
    initialized = true;
}

std::unique_ptr<audio::AudioPlayer> createPlayer(PlayerOptions options)
{
    initialize();
    return std::make_unique<FfmpegAudioPlayer>(std::move(options));
}

} // namespace mossgate::audio_backend
