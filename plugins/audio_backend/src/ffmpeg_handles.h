#pragma once

// Owners of FFmpeg's objects: each frees its object the way FFmpeg wants it
// freed, on every path, so no error path has to remember.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

namespace mossgate::audio_backend {

struct FormatContextFree {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
// With custom I/O (AVFMT_FLAG_CUSTOM_IO) the context leaves the AVIOContext
// alone: it must be closed before the I/O it reads from is freed.
using FormatContextHandle = std::unique_ptr<AVFormatContext, FormatContextFree>;

struct IoContextFree {
    void operator()(AVIOContext *io) const
    {
        // FFmpeg may have replaced the buffer it was given: frees the one it
        // holds now.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
using IoContextHandle = std::unique_ptr<AVIOContext, IoContextFree>;

struct CodecContextFree {
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct PacketFree {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
using PacketHandle = std::unique_ptr<AVPacket, PacketFree>;

struct FrameFree {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
using FrameHandle = std::unique_ptr<AVFrame, FrameFree>;

struct SwrContextFree {
    void operator()(SwrContext *context) const { swr_free(&context); }
};
using SwrContextHandle = std::unique_ptr<SwrContext, SwrContextFree>;

// An AVChannelLayout that uninitialises itself (a custom order allocates).
class ChannelLayout
{
public:
    ChannelLayout() = default;
    ~ChannelLayout() { av_channel_layout_uninit(&m_layout); }
    ChannelLayout(const ChannelLayout &) = delete;
    ChannelLayout &operator=(const ChannelLayout &) = delete;

    // The default order for `channels`.
    static void makeDefault(ChannelLayout &layout, int channels)
    {
        av_channel_layout_uninit(&layout.m_layout);
        av_channel_layout_default(&layout.m_layout, channels);
    }
    // A copy of `other`; false for want of memory.
    bool copy(const AVChannelLayout &other)
    {
        av_channel_layout_uninit(&m_layout);
        return av_channel_layout_copy(&m_layout, &other) >= 0;
    }
    const AVChannelLayout &get() const { return m_layout; }
    AVChannelLayout *put()
    {
        av_channel_layout_uninit(&m_layout);
        return &m_layout;
    }

private:
    AVChannelLayout m_layout{};
};

// FFmpeg's message for an error code.
inline std::string ffmpegMessage(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0)
        return "FFmpeg error " + std::to_string(code);
    return text;
}

} // namespace mossgate::audio_backend
