// The Windows output on its own, for a check under Wine: a 440 Hz tone at
// half scale for 2 s, a pause of 1 s, 1 s more, then a discard that turns
// the tone to 880 Hz for 0.5 s, as a seek would, and 0.5 s more at a quarter
// of the volume (the stream's own). What was played goes to the
// default device (Wine sends it to PulseAudio); the Linux side records it and
// compares it with what this prints, one `key=value` line a step:
//
//   device rate=44100 channels=2 float=1
//   played ms=2000.1 position_ms=1930.2 available=1
//   paused ms=1000.0
//   discarded position_ms=2910.4
//   volume after_ms=500.2
//   done
//
// `position_ms` is where the player would say the listener is: frames
// rendered less queuedFrames(). Options: --rate R --channels C (the player's
// layout; 44100 Hz stereo, the platform output's, by default); --steady S:
// only the tone, for S seconds (while the Linux side takes the sound server
// away and back), printing the position every second:
//
//   steady s=1 position_ms=970.2 queued_ms=30.1 available=1
//
// (`available`: whether the output says it has a device now.)
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>

#include "platform_output.h"
#include "wasapi_output.h"

using namespace mossgate::audio_backend;
using namespace std::chrono_literals;

namespace {

class ToneRenderer final : public AudioRenderer
{
public:
    explicit ToneRenderer(SampleFormat format) : m_format(format) {}

    void setFrequency(double hz) { m_hz = hz; }
    std::int64_t rendered() const { return m_rendered.load(); }

    std::int64_t render(float *out, std::int64_t frames) override
    {
        const double step = 2 * std::numbers::pi * m_hz / m_format.sampleRate;
        for (std::int64_t frame = 0; frame < frames; ++frame) {
            const auto value = float(0.5 * std::sin(m_phase));
            m_phase = std::fmod(m_phase + step, 2 * std::numbers::pi);
            for (int channel = 0; channel < m_format.channels; ++channel)
                *out++ = value;
        }
        m_rendered += frames;
        return frames;
    }

private:
    const SampleFormat m_format;
    double m_hz = 440;
    double m_phase = 0;
    std::atomic<std::int64_t> m_rendered{0};
};

// The default device's mix format, for the record.
void printDevice()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMMDeviceEnumerator *enumerator = nullptr;
    IMMDevice *device = nullptr;
    IAudioClient *client = nullptr;
    WAVEFORMATEX *mix = nullptr;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void **>(&enumerator)))
        && SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))
        && SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void **>(&client)))
        && SUCCEEDED(client->GetMixFormat(&mix))) {
        REFERENCE_TIME period = 0;
        REFERENCE_TIME shortest = 0;
        client->GetDevicePeriod(&period, &shortest);
        std::printf("device rate=%lu channels=%u bits=%u tag=%u period_ms=%.1f\n", mix->nSamplesPerSec, mix->nChannels,
                    mix->wBitsPerSample, mix->wFormatTag, double(period) / 10000.0);
        CoTaskMemFree(mix);
    } else {
        std::printf("device none\n");
    }
    if (client)
        client->Release();
    if (device)
        device->Release();
    if (enumerator)
        enumerator->Release();
    CoUninitialize();
}

double msSince(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    SampleFormat format{44100, 2};
    int steadySeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rate") == 0)
            format.sampleRate = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--channels") == 0)
            format.channels = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--steady") == 0)
            steadySeconds = std::atoi(argv[i + 1]);
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    printDevice();
    std::printf("player rate=%d channels=%d\n", format.sampleRate, format.channels);

    ToneRenderer tone(format);
    auto output = format == SampleFormat{44100, 2} ? createPlatformOutput(std::string("Mossgate Radio check"))
                                                   : createWasapiOutput("Mossgate Radio check", format);
    const auto position = [&] { return double(tone.rendered() - output->queuedFrames()) * 1000.0 / format.sampleRate; };

    if (steadySeconds > 0) {
        output->start(&tone, true);
        for (int second = 1; second <= steadySeconds; ++second) {
            std::this_thread::sleep_for(1s);
            std::printf("steady s=%d position_ms=%.1f queued_ms=%.1f available=%d\n", second, position(),
                        double(output->queuedFrames()) * 1000.0 / format.sampleRate, output->deviceAvailable() ? 1 : 0);
        }
        output.reset();
        std::printf("done\n");
        return 0;
    }

    // The spells are the conditions under test: as long as the listener
    // hears each state.
    auto began = std::chrono::steady_clock::now();
    output->start(&tone, true);
    std::this_thread::sleep_for(2s);
    std::printf("played ms=%.1f position_ms=%.1f available=%d\n", msSince(began), position(),
                output->deviceAvailable() ? 1 : 0);

    began = std::chrono::steady_clock::now();
    output->setRunning(false);
    std::this_thread::sleep_for(1s);
    output->setRunning(true);
    std::printf("paused ms=%.1f\n", msSince(began));
    std::this_thread::sleep_for(1s);

    double discardedAt = 0;
    output->withRenderingStopped(
        [&] {
            discardedAt = position();
            tone.setFrequency(880);
        },
        true);
    const auto discarded = std::chrono::steady_clock::now();
    std::printf("discarded position_ms=%.1f\n", discardedAt);
    std::this_thread::sleep_for(500ms);
    output->setVolume(0.25F);
    std::printf("volume after_ms=%.1f\n", msSince(discarded));
    std::this_thread::sleep_for(500ms);
    output.reset();
    std::printf("done\n");
    return 0;
}
