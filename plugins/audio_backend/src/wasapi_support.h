#pragma once

// The Windows output's helpers over COM and the wave formats: no state, no
// thread of their own.

#include <windows.h>

#include <audioclient.h>
#include <mmreg.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace mossgate::audio_backend::wasapi {

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT: the wave format tag in the
// first field of the common base GUID.
constexpr GUID waveSubtype(WORD tag)
{
    return {tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

inline bool sameGuid(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

template <typename Interface>
class ComPointer
{
public:
    ComPointer() = default;
    ~ComPointer() { reset(); }
    ComPointer(const ComPointer &) = delete;
    ComPointer &operator=(const ComPointer &) = delete;

    Interface *operator->() const { return m_pointer; }
    Interface *get() const { return m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }
    // For the functions that hand out an interface.
    Interface **put()
    {
        reset();
        return &m_pointer;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }
    void reset()
    {
        if (m_pointer) {
            m_pointer->Release();
            m_pointer = nullptr;
        }
    }

private:
    Interface *m_pointer = nullptr;
};

inline std::wstring toWide(const std::string &utf8)
{
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(std::max(0, length)), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

// The device's sample layout, as libswresample names it.
struct DeviceLayout {
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    int rate = 0;
    int channels = 0;
    DWORD channelMask = 0; // 0: the default order for `channels`
    int frameBytes = 0;
};

// What the device's mix format is in swresample's terms, or AV_SAMPLE_FMT_NONE
// for a layout it cannot write (packed 24-bit, 8-bit).
inline DeviceLayout describe(const WAVEFORMATEX &format)
{
    DeviceLayout layout;
    layout.rate = int(format.nSamplesPerSec);
    layout.channels = format.nChannels;
    layout.frameBytes = format.nBlockAlign;
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const auto &extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE &>(format);
        layout.channelMask = extensible.dwChannelMask;
        if (sameGuid(extensible.SubFormat, waveSubtype(WAVE_FORMAT_IEEE_FLOAT)))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else if (sameGuid(extensible.SubFormat, waveSubtype(WAVE_FORMAT_PCM)))
            tag = WAVE_FORMAT_PCM;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        layout.sampleFormat = AV_SAMPLE_FMT_FLT;
    else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        layout.sampleFormat = AV_SAMPLE_FMT_S16;
    else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32)
        layout.sampleFormat = AV_SAMPLE_FMT_S32; // 24 valid bits in 32 too: the low byte is ignored
    return layout;
}

// An HRESULT for the debug output: its code, and what it means for the
// failures a render device gives.
inline std::string hresultText(HRESULT result)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    switch (result) {
    case AUDCLNT_E_DEVICE_INVALIDATED:
        return std::string(code) + ", the device went away";
    case HRESULT(0x80070490): // E_NOTFOUND
        return std::string(code) + ", no such device";
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
        return std::string(code) + ", the audio service is not running";
    case AUDCLNT_E_DEVICE_IN_USE:
        return std::string(code) + ", the device is in use";
    default:
        return code;
    }
}

} // namespace mossgate::audio_backend::wasapi
