#include "mossgate/audio_backend.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <QStringList>

#include <string>

#include "ffmpeg_audio_player.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace mossgate::audio_backend {

#ifdef _WIN32
namespace {

std::string windowsErrorText(DWORD code)
{
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return message.toStdString();
}

// FFmpeg's DLLs are delay-loaded (see the build): nothing maps them until
// the first call into one. Load each here, dependencies first, and check that
// it is the major version the backend was built against, so that a missing,
// damaged or foreign DLL ends in the banner instead of a crash at the first
// call. Once loaded they stay, and the delay-load helper finds them mapped.
void loadFfmpegLibraries()
{
    struct Library {
        std::string dll;
        const char *versionFunction;
        unsigned major;
    };
    // The names Windows builds of FFmpeg give their DLLs: name-MAJOR.dll.
    const auto dll = [](const char *name, unsigned major) { return name + ('-' + std::to_string(major)) + ".dll"; };
    const Library libraries[] = {
        {dll("avutil", LIBAVUTIL_VERSION_MAJOR), "avutil_version", LIBAVUTIL_VERSION_MAJOR},
        {dll("swresample", LIBSWRESAMPLE_VERSION_MAJOR), "swresample_version", LIBSWRESAMPLE_VERSION_MAJOR},
        {dll("avcodec", LIBAVCODEC_VERSION_MAJOR), "avcodec_version", LIBAVCODEC_VERSION_MAJOR},
        {dll("avformat", LIBAVFORMAT_VERSION_MAJOR), "avformat_version", LIBAVFORMAT_VERSION_MAJOR},
    };
    for (const Library &library : libraries) {
        HMODULE module = LoadLibraryA(library.dll.c_str());
        if (!module)
            throw InitializationError(std::string("FFmpeg's ") + library.dll
                                      + " cannot be loaded: " + windowsErrorText(GetLastError()));
        using VersionFunction = unsigned (*)();
        const auto version = reinterpret_cast<VersionFunction>(
            reinterpret_cast<void *>(GetProcAddress(module, library.versionFunction)));
        if (!version || (version() >> 16) != library.major)
            throw InitializationError(std::string("FFmpeg's ") + library.dll
                                      + " is not the version this program was built with");
    }
}

} // namespace
#endif

void initialize()
{
    // Initialisation happens on the UI thread only, so a plain flag will do.
    static bool initialized = false;
    if (initialized)
        return;
#ifdef _WIN32
    loadFfmpegLibraries();
#endif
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
