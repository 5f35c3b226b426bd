// Start-up latency, switch latency and CPU cost of the audio player (our
// HTTP, FFmpeg, the timeline), streaming 320 kbit/s MP3 from a local HTTP
// server into an output that keeps real time like a sound card. Targets: first buffer under 150 ms, a switch under 100
// ms, under 3 % of one core while playing.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoroTask>

#include <atomic>
#include <chrono>
#include <memory>

#include "audio_fixtures.h"
#include "bench_main.h"
#include "clocked_output.h"
#include "mossgate/audio_backend.h"
#include "test_http_server.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using mossgate::audio::AudioPlayer;
using mossgate::test::AudioFormat;
using mossgate::test::TestHttpServer;

namespace {

// An output that keeps real time and notes when the first sound after
// arm() is heard.
class FirstBufferProbe : public QObject
{
public:
    std::unique_ptr<mossgate::audio_backend::AudioOutput> makeOutput()
    {
        auto output = std::make_unique<mossgate::test::ClockedOutput>();
        output->setListener([this](const float *samples, std::int64_t frames) {
            if (!m_armed.load())
                return;
            bool sound = false;
            for (std::int64_t i = 0; i < frames && !sound; ++i)
                sound = samples[i] > 1e-4f || samples[i] < -1e-4f;
            if (sound)
                onSound();
        });
        return output;
    }
    void arm() { m_armed.store(true); }
    // Runs the event loop until the armed sound is heard; its time, or none.
    std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout = 10s)
    {
        QEventLoop loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        m_loop = &loop;
        if (m_armed.load())
            loop.exec();
        m_loop = nullptr;
        m_armed.store(false);
        if (m_seen.exchange(false))
            return Clock::time_point(Clock::duration(m_at.load()));
        return std::nullopt;
    }

private:
    // On the output's thread.
    void onSound()
    {
        if (!m_armed.exchange(false))
            return;
        m_at.store(Clock::now().time_since_epoch().count());
        m_seen.store(true);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_loop)
                    m_loop->quit();
            },
            Qt::QueuedConnection);
    }

    std::atomic<bool> m_armed{false};
    std::atomic<bool> m_seen{false};
    std::atomic<Clock::rep> m_at{0};
    QEventLoop *m_loop = nullptr;
};

struct Fixture {
    TestHttpServer server;
    QString first;
    QString second;
    QString long320;

    Fixture()
    {
        auto tone = [](double seconds, double frequency) {
            return mossgate::test::generateTone({.format = AudioFormat::Mp3,
                                                 .seconds = seconds,
                                                 .frequency = frequency,
                                                 .amplitude = 0.5,
                                                 .sampleRate = 44100,
                                                 .channels = 2,
                                                 .bitrateKbps = 320});
        };
        server.serveBytes("/first.mp3", tone(10, 440), "audio/mpeg");
        server.serveBytes("/second.mp3", tone(10, 660), "audio/mpeg");
        server.serveBytes("/long.mp3", tone(30, 523.25), "audio/mpeg");
        first = server.baseAddress() + QStringLiteral("/first.mp3");
        second = server.baseAddress() + QStringLiteral("/second.mp3");
        long320 = server.baseAddress() + QStringLiteral("/long.mp3");
    }
};

Fixture &fixture()
{
    static Fixture instance;
    return instance;
}

struct Rig {
    FirstBufferProbe probe;
    std::unique_ptr<AudioPlayer> player;
    Rig()
    {
        mossgate::audio_backend::PlayerOptions options;
        options.output = [this] { return probe.makeOutput(); };
        player = mossgate::audio_backend::createPlayer(std::move(options));
    }
};

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

void reportMax(benchmark::State &state, double worstMs)
{
    state.counters["max_ms"] = worstMs;
}

// play() right after handing a fresh player its queue: opening the stream,
// finding the format, decoding and the first rendered buffer.
void FirstBufferFromFreshQueue(benchmark::State &state)
{
    Fixture &f = fixture();
    double worst = 0;
    for (auto _ : state) {
        Rig rig;
        rig.probe.arm();
        const auto start = Clock::now();
        auto loading = rig.player->setQueue({{f.first, QStringLiteral("a")}}, 0, 0ms);
        rig.player->play();
        const auto at = rig.probe.wait();
        if (!at) {
            state.SkipWithError("no buffer arrived");
            break;
        }
        QCoro::waitFor(std::move(loading));
        state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
        worst = std::max(worst, ms(*at - start));
    }
    reportMax(state, worst);
}

// play() on a queue that has already been loaded (the listener presses play
// after the catalog arrived).
void FirstBufferAfterLoad(benchmark::State &state)
{
    Fixture &f = fixture();
    double worst = 0;
    for (auto _ : state) {
        Rig rig;
        QCoro::waitFor(rig.player->setQueue({{f.first, QStringLiteral("a")}}, 0, 0ms));
        rig.probe.arm();
        const auto start = Clock::now();
        rig.player->play();
        const auto at = rig.probe.wait();
        if (!at) {
            state.SkipWithError("no buffer arrived");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
        worst = std::max(worst, ms(*at - start));
    }
    reportMax(state, worst);
}

// While playing, a move to another entry until its first buffer is rendered.
void SwitchToAnotherEntry(benchmark::State &state)
{
    Fixture &f = fixture();
    Rig rig;
    QCoro::waitFor(rig.player->setQueue({{f.first, QStringLiteral("a")}, {f.second, QStringLiteral("b")}}, 0, 0ms));
    rig.player->play();
    rig.probe.arm();
    if (!rig.probe.wait()) {
        state.SkipWithError("playback did not start");
        return;
    }
    double worst = 0;
    int target = 1;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto switching = rig.player->seek(0ms, target);
        // Armed after the call: the old entry's sound has been dropped by then.
        rig.probe.arm();
        const auto at = rig.probe.wait();
        if (!at) {
            state.SkipWithError("no buffer after the switch");
            break;
        }
        QCoro::waitFor(std::move(switching));
        state.SetIterationTime(std::chrono::duration<double>(*at - start).count());
        worst = std::max(worst, ms(*at - start));
        target = 1 - target;
    }
    reportMax(state, worst);
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Share of one core used by the whole process (player, its decoding threads and
// the in-process HTTP server) over 20 s of playback.
void CpuWhilePlaying320kMp3(benchmark::State &state)
{
    Fixture &f = fixture();
    for (auto _ : state) {
        Rig rig;
        QCoro::waitFor(rig.player->setQueue({{f.long320, QStringLiteral("l")}}, 0, 0ms));
        rig.player->play();
        rig.probe.arm();
        if (!rig.probe.wait()) {
            state.SkipWithError("playback did not start");
            break;
        }
        const double cpuBefore = cpuSeconds();
        const auto wallBefore = Clock::now();
        QEventLoop loop;
        QTimer::singleShot(20s, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu = cpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
        state.counters["position_s"] = double(rig.player->position().count()) / 1000.0;
    }
}

} // namespace

BENCHMARK(FirstBufferFromFreshQueue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(FirstBufferAfterLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(SwitchToAnotherEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(CpuWhilePlaying320kMp3)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

int main(int argc, char **argv)
{
    return mossgate::bench::runBenchmarks<QCoreApplication>(argc, argv, [] { mossgate::audio_backend::initialize(); });
}
