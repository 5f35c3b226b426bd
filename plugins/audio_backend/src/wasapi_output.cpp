// The Windows output: a WASAPI shared-mode stream on the default render
// device, event-driven, on a thread of its own (MMCSS "Pro Audio").
//
// The thread owns every COM object (it is in the multithreaded apartment);
// the player's calls only leave requests under the lock and wake it. The
// lock is held while the renderer runs, so withRenderingStopped() waits for
// a render under way and the thread renders nothing before it has applied
// a discard that was asked for.
#include "wasapi_output.h"

#include <windows.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mossgate/growing_pause.h"
#include "output_health.h"
#include "platform_output.h"
#include "resampler.h"
#include "wasapi_support.h"

namespace mossgate::audio_backend {

namespace {

using namespace wasapi;

// The device's buffer, and how much of it is kept filled: as on Linux, about
// half a second, what a stall of this process may last before the listener
// hears a hole. The controls do not wait for it: a pause stops the device at
// once, a discard resets it, and the volume is the stream's own, applied as
// the engine mixes.
constexpr REFERENCE_TIME bufferDuration = 500 * 10000; // 100-ns units
constexpr std::int64_t queueMs = 500;
// The most channels a device's stream volume is set for.
constexpr UINT32 maxChannels = 32;
// Pauses between attempts to open a device while running.
constexpr GrowingPause retryPauses{std::chrono::milliseconds(50), std::chrono::milliseconds(500)};
// A running device that signals nothing for this long is asked whether it
// is still there (some drivers fall silent when unplugged).
constexpr DWORD watchdogMs = 500;

class WasapiOutput;

// Tells the output when the user's default device changes. Called on a
// thread of the system's: it only raises a flag and wakes the output.
// (A COM interface has no virtual destructor: objects go by Release().)
#ifdef __GNUC__
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
class DeviceWatch final : public IMMNotificationClient
{
public:
    explicit DeviceWatch(WasapiOutput &output) : m_output(output) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_references; } // owned by the output
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **object) override
    {
        if (sameGuid(iid, __uuidof(IUnknown)) || sameGuid(iid, __uuidof(IMMNotificationClient))) {
            *object = static_cast<IMMNotificationClient *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override;
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

private:
    WasapiOutput &m_output;
    std::atomic<ULONG> m_references{1};
};
#ifdef __GNUC__
#pragma GCC diagnostic pop
#endif

class WasapiOutput final : public AudioOutput
{
public:
    WasapiOutput(const std::string &applicationName, SampleFormat format)
        : m_name(toWide(applicationName))
        , m_format(format)
        , m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
        , m_bufferReady(CreateEventW(nullptr, FALSE, FALSE, nullptr))
        , m_watch(*this)
    {
    }

    ~WasapiOutput() override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        SetEvent(m_wake);
        if (m_thread.joinable())
            m_thread.join();
        CloseHandle(m_bufferReady);
        CloseHandle(m_wake);
    }

    SampleFormat format() const override { return m_format; }

    void start(AudioRenderer *renderer, bool running) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_renderer = renderer;
            m_running = running;
        }
        if (m_wake && m_bufferReady)
            m_thread = std::thread([this] { run(); });
    }

    void setRunning(bool running) override
    {
        {
            const std::lock_guard lock(m_mutex);
            m_running = running;
        }
        SetEvent(m_wake);
    }

    void setVolume(float volume) override
    {
        m_volume.store(std::clamp(volume, 0.0F, 1.0F));
        m_volumeChanged = true;
        SetEvent(m_wake);
    }

    OutputHealth health() const override { return m_health.read(); }

    bool deviceAvailable() const override { return m_availability.available(); }

    void withRenderingStopped(const std::function<void()> &change, bool discardQueued) override
    {
        {
            const std::lock_guard lock(m_mutex);
            change();
            if (discardQueued) {
                m_discardPending = true;
                publishQueue(0, false);
            }
        }
        if (discardQueued)
            SetEvent(m_wake);
    }

    // The frames in the device's buffer (and in the resampler), as the
    // thread last counted them, less what the device has played since on
    // the local clock, for up to a few device periods: the thread counts
    // again every period, and a device that has not asked for data for
    // longer is not playing (Wine's stalls on a busy machine). Frames in a
    // device that went away count as heard.
    std::int64_t queuedFrames() const override
    {
        const std::lock_guard lock(m_queueMutex);
        std::int64_t queued = m_queued;
        if (m_draining) {
            const auto elapsed = std::min(std::chrono::steady_clock::now() - m_queuedAt, m_extrapolation);
            queued -= std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * m_format.sampleRate
                / 1000000;
        }
        return std::max<std::int64_t>(0, queued);
    }

    void defaultDeviceChanged()
    {
        m_deviceChanged = true;
        SetEvent(m_wake);
    }

private:
    void run()
    {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DWORD taskIndex = 0;
        HANDLE scheduling = AvSetMmThreadCharacteristicsW(L"Pro Audio", &taskIndex);
        bool watching = false;
        if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                       m_enumerator.putVoid())))
            watching = SUCCEEDED(m_enumerator->RegisterEndpointNotificationCallback(&m_watch));

        ULONGLONG retryAt = 0;
        // Sets the next attempt after a failure: the device is unavailable until it opens.
        const auto retryLater = [&](const std::string &why) {
            m_availability.lost(why);
            retryAt = GetTickCount64() + ULONGLONG(retryPauses.at(m_retries).count());
            m_retries = std::min(m_retries + 1, 16);
        };
        // The first attempt comes at start, running or not, so that a play
        // starts on a device already filled.
        bool openNow = true;
        for (;;) {
            bool running = false;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping)
                    break;
                running = m_running;
            }
            if (m_deviceChanged.exchange(false)) {
                // Another default: over to it at once, running or not.
                closeDevice();
                m_availability.lost("the default device changed: opening it");
                openNow = true;
                m_retries = 0;
            }
            if (!m_client && (openNow || (running && GetTickCount64() >= retryAt))) {
                openNow = false;
                if (const std::optional<std::string> failure = openDevice()) {
                    closeDevice();
                    retryLater(*failure + (running ? "; trying again" : "; trying again on play"));
                } else {
                    m_retries = 0;
                    m_availability.reached();
                }
            }
            if (m_client && m_volumeChanged.exchange(false))
                applyVolume();
            if (m_client) {
                if (const HRESULT served = serve(); FAILED(served)) {
                    // Gone (AUDCLNT_E_DEVICE_INVALIDATED) or broken: what it
                    // held is lost. Opened again after a pause, while running.
                    closeDevice();
                    retryLater("the device failed (" + hresultText(served) + "): opening it again");
                }
            }

            DWORD timeout = INFINITE;
            if (m_client && m_started) {
                timeout = watchdogMs;
            } else if (!m_client && running) {
                const ULONGLONG now = GetTickCount64();
                timeout = retryAt > now ? DWORD(retryAt - now) : 0;
            }
            const HANDLE events[] = {m_wake, m_bufferReady};
            WaitForMultipleObjects(m_client ? 2 : 1, events, FALSE, timeout);
        }

        closeDevice();
        if (watching)
            m_enumerator->UnregisterEndpointNotificationCallback(&m_watch);
        m_enumerator.reset();
        if (scheduling)
            AvRevertMmThreadCharacteristics(scheduling);
        if (SUCCEEDED(com))
            CoUninitialize();
    }

    // Opens the default device and primes it; why not, when it cannot.
    std::optional<std::string> openDevice()
    {
        const auto failed = [](const char *doing, HRESULT result) {
            return std::optional<std::string>(std::string(doing) + " (" + hresultText(result) + ")");
        };
        if (!m_enumerator)
            return "no device enumerator: the audio service is missing";
        ComPointer<IMMDevice> device;
        HRESULT result = m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.put());
        if (FAILED(result))
            return failed("no default output device", result);
        if (FAILED(result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, m_client.putVoid())))
            return failed("cannot activate the output device", result);

        WAVEFORMATEX *mix = nullptr;
        if (FAILED(result = m_client->GetMixFormat(&mix)) || !mix)
            return failed("the output device tells no mix format", result);
        m_device = describe(*mix);
        const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
        if (m_device.sampleFormat != AV_SAMPLE_FMT_NONE) {
            result = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, bufferDuration, 0, mix, nullptr);
        } else {
            // A mix format swresample cannot write: the player's own layout,
            // converted by Windows.
            WAVEFORMATEXTENSIBLE own{};
            own.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            own.Format.nChannels = WORD(m_format.channels);
            own.Format.nSamplesPerSec = DWORD(m_format.sampleRate);
            own.Format.wBitsPerSample = 32;
            own.Format.nBlockAlign = WORD(m_format.channels * 4);
            own.Format.nAvgBytesPerSec = own.Format.nSamplesPerSec * own.Format.nBlockAlign;
            own.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
            own.Samples.wValidBitsPerSample = 32;
            own.dwChannelMask = m_format.channels == 2 ? SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT : 0;
            own.SubFormat = waveSubtype(WAVE_FORMAT_IEEE_FLOAT);
            m_device = describe(own.Format);
            result = m_client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                          flags | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM
                                              | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                          bufferDuration, 0, &own.Format, nullptr);
        }
        CoTaskMemFree(mix);
        if (FAILED(result) || FAILED(result = m_client->SetEventHandle(m_bufferReady))
            || FAILED(result = m_client->GetBufferSize(&m_bufferFrames))
            || FAILED(result = m_client->GetService(__uuidof(IAudioRenderClient), m_renderClient.putVoid())))
            return failed("cannot set up a stream on the output device", result);
        REFERENCE_TIME period = 0;
        REFERENCE_TIME shortest = 0;
        if (FAILED(m_client->GetDevicePeriod(&period, &shortest)) || period <= 0)
            period = 10 * 10000;
        {
            const std::lock_guard lock(m_queueMutex);
            m_extrapolation = std::chrono::microseconds(3 * period / 10);
        }
        if (SUCCEEDED(m_client->GetService(__uuidof(IAudioStreamVolume), m_streamVolume.putVoid())))
            applyVolume();
        ComPointer<IAudioSessionControl> session;
        if (SUCCEEDED(m_client->GetService(__uuidof(IAudioSessionControl), session.putVoid())))
            session->SetDisplayName(m_name.c_str(), nullptr);
        if (!setUpConversion())
            return "cannot convert to the output device's mix format";
        // The player's frames for a whole device buffer, with room for the
        // resampler's rounding.
        m_scratch.assign(
            std::size_t((av_rescale(m_bufferFrames, m_format.sampleRate, m_device.rate) + 64) * m_format.channels),
            0.0F);

        const std::lock_guard lock(m_mutex);
        // Whatever was asked before is done with: the device starts empty.
        m_discardPending = false;
        if (FAILED(result = serveLocked()))
            return failed("the output device failed at its start", result);
        return std::nullopt;
    }

    // The listener's volume on every channel of the stream.
    void applyVolume()
    {
        if (!m_streamVolume)
            return;
        UINT32 channels = 0;
        if (FAILED(m_streamVolume->GetChannelCount(&channels)) || channels == 0 || channels > maxChannels)
            return;
        std::array<float, maxChannels> levels{};
        levels.fill(m_volume.load());
        m_streamVolume->SetAllVolumes(channels, levels.data());
    }

    // libswresample between the player's layout and the device's, when they differ.
    bool setUpConversion()
    {
        m_resampler.reset();
        if (m_device.sampleFormat == AV_SAMPLE_FMT_FLT && m_device.rate == m_format.sampleRate
            && m_device.channels == m_format.channels)
            return true;
        ChannelLayout in;
        ChannelLayout out;
        ChannelLayout::makeDefault(in, m_format.channels);
        if (m_device.channelMask == 0 || av_channel_layout_from_mask(out.put(), m_device.channelMask) < 0
            || out.get().nb_channels != m_device.channels)
            ChannelLayout::makeDefault(out, m_device.channels);
        return m_resampler.setUp(in.get(), AV_SAMPLE_FMT_FLT, m_format.sampleRate, out.get(), m_device.sampleFormat,
                                 m_device.rate)
            >= 0;
    }

    void closeDevice()
    {
        if (m_client && m_started)
            m_client->Stop();
        m_started = false;
        m_health.restart();
        m_streamVolume.reset();
        m_renderClient.reset();
        m_client.reset();
        m_resampler.reset();
        publishQueue(0, false);
    }

    HRESULT serve()
    {
        const std::lock_guard lock(m_mutex);
        return serveLocked();
    }

    // Applies what the player asked for and tops the buffer up. With m_mutex held.
    HRESULT serveLocked()
    {
        HRESULT result = S_OK;
        if (m_discardPending) {
            m_discardPending = false;
            if (m_started) {
                m_client->Stop();
                m_started = false;
                m_health.restart();
            }
            if (FAILED(result = m_client->Reset()))
                return result;
            // Drops what the resampler held of the old samples.
            if (m_resampler.clear() < 0)
                return E_FAIL;
        }
        if (FAILED(result = fill()))
            return result;
        if (m_running != m_started) {
            result = m_running ? m_client->Start() : m_client->Stop();
            if (FAILED(result))
                return result;
            m_started = m_running;
            m_health.restart();
        }
        UINT32 padding = 0;
        if (FAILED(result = m_client->GetCurrentPadding(&padding)))
            return result;
        std::int64_t queued = av_rescale(padding, m_format.sampleRate, m_device.rate);
        queued += m_resampler.delay(m_format.sampleRate);
        publishQueue(queued, m_started);
        return S_OK;
    }

    // Renders into the device's buffer up to the queue's length.
    HRESULT fill()
    {
        UINT32 padding = 0;
        HRESULT result = m_client->GetCurrentPadding(&padding);
        if (FAILED(result))
            return result;
        if (m_started && padding == 0 && !m_rendererDry) {
            // Played dry while running, with the renderer not waiting for
            // sound itself: a hole since about when what was queued at the
            // last count ran out.
            std::chrono::steady_clock::duration hole{};
            {
                const std::lock_guard lock(m_queueMutex);
                const auto dryAt = m_queuedAt + std::chrono::microseconds(m_queued * 1000000 / m_format.sampleRate);
                hole = std::max(std::chrono::steady_clock::now() - dryAt, std::chrono::steady_clock::duration::zero());
            }
            m_health.underflow(hole);
        }
        const auto target = std::min<std::int64_t>(m_bufferFrames, m_device.rate * queueMs / 1000);
        const std::int64_t space = target - std::int64_t(padding);
        if (space <= 0)
            return S_OK;

        // The player's frames that come out as no more than `space`.
        std::int64_t frames = space;
        if (m_resampler.active()) {
            const std::int64_t pending = m_resampler.delay(m_device.rate);
            frames = av_rescale_rnd(space - pending, m_format.sampleRate, m_device.rate, AV_ROUND_DOWN);
            while (frames > 0 && m_resampler.outputFrames(int(frames)) > space)
                --frames;
            if (frames <= 0)
                return S_OK;
        }
        // Sized for the whole buffer when the device opened: no allocation here.
        frames = std::min<std::int64_t>(frames, std::int64_t(m_scratch.size()) / m_format.channels);
        const auto began = m_started ? m_health.renderBegins() : HealthMeter::Clock::time_point{};
        if (m_renderer) {
            // Short while the player waits for sound: only that is handed
            // over, and the next period asks again.
            const std::int64_t rendered = m_renderer->render(m_scratch.data(), frames);
            m_rendererDry = rendered < frames;
            frames = std::clamp<std::int64_t>(rendered, 0, frames);
        } else {
            std::fill_n(m_scratch.begin(), frames * m_format.channels, 0.0F);
        }
        if (m_started)
            m_health.renderEnds(began);
        if (frames == 0)
            return S_OK;

        BYTE *data = nullptr;
        if (FAILED(result = m_renderClient->GetBuffer(UINT32(space), &data)))
            return result;
        std::int64_t written = frames;
        if (m_resampler.active()) {
            const auto *input = reinterpret_cast<const std::uint8_t *>(m_scratch.data());
            written = std::max(0, m_resampler.convert(&data, int(space), &input, int(frames)));
        } else {
            std::memcpy(data, m_scratch.data(), std::size_t(frames) * std::size_t(m_device.frameBytes));
        }
        return m_renderClient->ReleaseBuffer(UINT32(written), 0);
    }

    void publishQueue(std::int64_t frames, bool draining)
    {
        const std::lock_guard lock(m_queueMutex);
        m_queued = frames;
        m_queuedAt = std::chrono::steady_clock::now();
        m_draining = draining;
    }

    const std::wstring m_name;
    const SampleFormat m_format;
    const HANDLE m_wake;        // auto-reset: a request from the player or the system
    const HANDLE m_bufferReady; // auto-reset: the device wants data
    DeviceWatch m_watch;
    std::atomic<bool> m_deviceChanged{false};
    std::atomic<float> m_volume{1.0F};
    std::atomic<bool> m_volumeChanged{false};
    HealthMeter m_health;
    DeviceAvailability m_availability;
    std::thread m_thread;

    // Guards the requests, and is held while rendering.
    std::mutex m_mutex;
    AudioRenderer *m_renderer = nullptr;
    bool m_running = false;
    bool m_discardPending = false;
    bool m_stopping = false;

    mutable std::mutex m_queueMutex;
    std::int64_t m_queued = 0; // the player's frames
    std::chrono::steady_clock::time_point m_queuedAt;
    bool m_draining = false; // whether the device was playing them out
    std::chrono::steady_clock::duration m_extrapolation = std::chrono::milliseconds(30); // three periods

    // The thread's own.
    ComPointer<IMMDeviceEnumerator> m_enumerator;
    ComPointer<IAudioClient> m_client;
    ComPointer<IAudioRenderClient> m_renderClient;
    ComPointer<IAudioStreamVolume> m_streamVolume;
    DeviceLayout m_device;
    UINT32 m_bufferFrames = 0;
    bool m_started = false;
    bool m_rendererDry = false;
    Resampler m_resampler;
    int m_retries = 0; // failed attempts in a row: the step of retryPauses
    std::vector<float> m_scratch;
};

HRESULT STDMETHODCALLTYPE DeviceWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR)
{
    if (flow == eRender && role == eConsole)
        m_output.defaultDeviceChanged();
    return S_OK;
}

} // namespace

std::unique_ptr<AudioOutput> createWasapiOutput(const std::string &applicationName, SampleFormat format)
{
    return std::make_unique<WasapiOutput>(applicationName, format);
}

std::unique_ptr<AudioOutput> createPlatformOutput(const std::string &applicationName)
{
    return createWasapiOutput(applicationName, SampleFormat{44100, 2});
}

} // namespace mossgate::audio_backend
