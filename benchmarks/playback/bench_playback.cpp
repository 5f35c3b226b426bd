// One snapshot publication, as every position notification of the player
// causes it, with a 50,000-track active queue beside a 10-track one. The
// snapshot shares the queue, so both should cost the same, well under 2 µs.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <QCoroTask>

#include "bench_main.h"
#include "playback/radio_audio_handler.h"
#include "test_player.h"

namespace {

QList<mossgate::RadioTrack> catalogOf(int trackCount)
{
    QList<mossgate::RadioTrack> tracks;
    tracks.reserve(trackCount);
    for (int i = 0; i < trackCount; ++i) {
        const QString n = QString::number(i);
        tracks.append({QStringLiteral("trk-") + n, QStringLiteral("Night Walk ") + n, QStringLiteral("Quorvel"),
                       QStringLiteral("music/Track #") + n + QStringLiteral(".mp3")});
    }
    return tracks;
}

void SnapshotPublication(benchmark::State &state)
{
    auto owned = std::make_unique<mossgate::test::TestPlayer>();
    mossgate::test::TestPlayer *player = owned.get();
    mossgate::MossgateAudioHandler handler(std::move(owned), std::make_shared<mossgate::DesktopAudioFocusService>());
    QCoro::waitFor(handler.loadCatalog(catalogOf(int(state.range(0))), false, {}));
    player->reportIndex(int(state.range(0)) / 2);

    // A listener as cheap as a screen's should be.
    qint64 heard = 0;
    handler.snapshot().subscribe(
        [&](const mossgate::RadioPlaybackSnapshot &snapshot) { heard += snapshot.position.count(); });

    qint64 position = 0;
    for (auto _ : state) {
        player->reportPosition(mossgate::audio::Duration(++position));
        benchmark::DoNotOptimize(heard);
    }
    if (!handler.snapshot().value().queue.isSharedWith(handler.activeQueue()))
        state.SkipWithError("the snapshot copied the queue");
    state.counters["tracks"] = double(state.range(0));
}

} // namespace

BENCHMARK(SnapshotPublication)->Arg(10)->Arg(50000);

int main(int argc, char **argv)
{
    return mossgate::bench::runBenchmarks<QCoreApplication>(argc, argv);
}
