// The home screen controller with a 50,000-track catalog:
// - one search keystroke: the filter over titles and artists plus the list
//   model's change (runs of removed/inserted rows, or a reset when the rows
//   change in too many places); target under 10 ms;
// - one catalog refresh that finds the catalog unchanged (the fetch itself
//   excluded: the loader hands over a catalog that is already decoded);
//   target under 20 ms.
// No view is attached to the model; a view adds the cost of its delegates in
// sight, which does not grow with the catalog.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <QCoroTask>

#include "home/home_screen_state.h"
#include "playback/audio_focus.h"
#include "test_player.h"

namespace {

using namespace mossgate;

constexpr int catalogSize = 50000;

// Titles from a small vocabulary, so that words recur all over the catalog
// the way they do in a real one.
QList<RadioTrack> catalogCopy()
{
    static const QStringList adjectives{QStringLiteral("Night"), QStringLiteral("Rainy"), QStringLiteral("Amber"),
                                        QStringLiteral("Quiet"), QStringLiteral("Neon"), QStringLiteral("Slow"),
                                        QStringLiteral("Golden"), QStringLiteral("Hollow")};
    static const QStringList nouns{QStringLiteral("Walk"),   QStringLiteral("Garage"), QStringLiteral("Harbor"),
                                   QStringLiteral("Static"), QStringLiteral("Embers"), QStringLiteral("Drive"),
                                   QStringLiteral("Window")};
    static const QStringList artists{QStringLiteral("Quorvel"), QStringLiteral("Pellick"),
                                     QStringLiteral("Mossgate Radio")};
    QList<RadioTrack> tracks;
    tracks.reserve(catalogSize);
    for (int i = 0; i < catalogSize; ++i) {
        // Fresh strings on every call: a fetched catalog shares nothing with the last one.
        const QString n = QString::number(i);
        tracks.append({QStringLiteral("trk-") + n,
                       adjectives.at(i % adjectives.size()) + QLatin1Char(' ') + nouns.at((i / 3) % nouns.size())
                           + QLatin1Char(' ') + n,
                       artists.at((i / 7) % artists.size()) + QString(), QStringLiteral("music/") + n + QStringLiteral(".mp3")});
    }
    return tracks;
}

QCoro::Task<RadioCatalog> decoded(QList<RadioTrack> tracks)
{
    co_return RadioCatalog(std::move(tracks));
}

// A controller with the catalog loaded into the engine.
struct Loaded {
    QTemporaryDir dir;
    JsonFilePreferencesStore store{[this] { return std::optional<QString>(dir.path()); }, QStringLiteral("prefs.json"),
                                   [](const QString &) {}};
    std::unique_ptr<test::TestPlayer> ownedPlayer = std::make_unique<test::TestPlayer>();
    test::TestPlayer *player = ownedPlayer.get();
    MossgateAudioHandler engine{std::move(ownedPlayer), std::make_shared<DesktopAudioFocusService>(),
                                PlaybackTimings{}, [](const QString &) {}};
    QList<RadioTrack> next = catalogCopy();
    HomeScreenState state{engine, store, nullptr, [this] { return decoded(next); }, HomeScreenTimings{},
                          [](const QString &) {}};

    Loaded()
    {
        state.start();
        QCoreApplication::processEvents();
        if (state.playlistVideos().size() != catalogSize)
            throw std::runtime_error("the catalog did not load");
    }
};

void SearchKeystroke(benchmark::State &benchState)
{
    Loaded loaded;
    // Typing one more letter and taking it back, one keystroke per iteration.
    const QStringList queries = benchState.range(0) == 0
        ? QStringList{QStringLiteral("walk 1"), QStringLiteral("walk 12")} // narrowing: rows leave in runs
        : QStringList{QStringLiteral("r"), QStringLiteral("ra")};          // rows change all over: a reset
    int rowsBefore = 0;
    int rowsAfter = 0;
    qsizetype i = 0;
    for (auto _ : benchState) {
        loaded.state.setSearchQuery(queries.at(i++ % 2));
        benchmark::DoNotOptimize(loaded.state.visibleTrackCount());
    }
    loaded.state.setSearchQuery(queries.at(0));
    rowsBefore = loaded.state.visibleTrackCount();
    loaded.state.setSearchQuery(queries.at(1));
    rowsAfter = loaded.state.visibleTrackCount();
    benchState.counters["rows_a"] = rowsBefore;
    benchState.counters["rows_b"] = rowsAfter;
}

void RefreshUnchanged(benchmark::State &benchState)
{
    Loaded loaded;
    // Two fetched copies, used in turn: each has strings of its own, so the
    // comparison with the last ids really compares every id.
    const QList<RadioTrack> copies[2] = {catalogCopy(), catalogCopy()};
    const auto handOvers = loaded.player->callsOf(test::TestPlayer::Call::Kind::SetQueue).size();
    int turn = 0;
    for (auto _ : benchState) {
        loaded.next = copies[turn++ % 2];
        QCoro::Task<> refresh = loaded.state.refreshRadioCatalog();
        if (!refresh.isReady())
            QCoro::waitFor(refresh);
    }
    if (loaded.player->callsOf(test::TestPlayer::Call::Kind::SetQueue).size() != handOvers
        || loaded.state.catalogTracks().constFirst().id != copies[(turn - 1) % 2].constFirst().id)
        benchState.SkipWithError("the unchanged catalog was handed over again");
}

} // namespace

BENCHMARK(SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
