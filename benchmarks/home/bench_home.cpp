// The home screen controller with a 50,000-track catalog:
// - one search keystroke: the filter over titles and artists plus the list
//   model's change (runs of removed/inserted rows, or a reset when the rows
//   change in too many places); target under 10 ms;
// - one catalog refresh that finds the catalog unchanged (the fetch itself
//   excluded: the loader hands over a catalog that is already decoded);
//   target under 20 ms.
// No view is attached to the model; a view adds the cost of its delegates in
// sight, which does not grow with the catalog.
// - the new-songs card (the real QML part over the controller) with 6 and
//   with 10,000 new songs: built and laid out, and following a change of the
//   new songs while it is shown; it builds only the six chips it shows, so
//   10,000 new songs cost no more than 6.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <QCoroTask>

#include "bench_main.h"
#include "home/home_screen_state.h"
#include "playback/audio_focus.h"
#include "test_player.h"
#include "ui/root_screen.h"

Q_IMPORT_QML_PLUGIN(Mossgate_UiPlugin)

namespace {

using namespace mossgate;

constexpr int catalogSize = 50000;

// Titles from a small vocabulary, so that words recur all over the catalog
// the way they do in a real one.
QList<RadioTrack> catalogCopy()
{
    static const QStringList adjectives{QStringLiteral("Night"),  QStringLiteral("Rainy"), QStringLiteral("Amber"),
                                        QStringLiteral("Quiet"),  QStringLiteral("Neon"),  QStringLiteral("Slow"),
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
                       artists.at((i / 7) % artists.size()) + QString(),
                       QStringLiteral("music/") + n + QStringLiteral(".mp3")});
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
    MossgateAudioHandler engine{std::move(ownedPlayer), std::make_shared<DesktopAudioFocusService>(), PlaybackTimings{},
                                [](const QString &) {}};
    QList<RadioTrack> next = catalogCopy();
    HomeScreenState homeState{
        engine, store, nullptr, [this] { return decoded(next); }, HomeScreenTimings{}, [](const QString &) {}};

    Loaded()
    {
        homeState.start();
        QCoreApplication::processEvents();
        if (homeState.playlistVideos().size() != catalogSize)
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
        loaded.homeState.setSearchQuery(queries.at(i++ % 2));
        benchmark::DoNotOptimize(loaded.homeState.visibleTrackCount());
    }
    loaded.homeState.setSearchQuery(queries.at(0));
    rowsBefore = loaded.homeState.visibleTrackCount();
    loaded.homeState.setSearchQuery(queries.at(1));
    rowsAfter = loaded.homeState.visibleTrackCount();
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
        QCoro::Task<> refresh = loaded.homeState.refreshRadioCatalog();
        if (!refresh.isReady())
            QCoro::waitFor(refresh);
    }
    if (loaded.player->callsOf(test::TestPlayer::Call::Kind::SetQueue).size() != handOvers
        || loaded.homeState.catalogTracks().constFirst().id != copies[(turn - 1) % 2].constFirst().id)
        benchState.SkipWithError("the unchanged catalog was handed over again");
}

// A controller whose restored history marks `fresh` tracks of its catalog
// as new (six more are known and not new).
struct WithNewSongs {
    QTemporaryDir dir;
    JsonFilePreferencesStore store{[this] { return std::optional<QString>(dir.path()); }, QStringLiteral("prefs.json"),
                                   [](const QString &) {}};
    std::unique_ptr<test::TestPlayer> ownedPlayer = std::make_unique<test::TestPlayer>();
    MossgateAudioHandler engine{std::move(ownedPlayer), std::make_shared<DesktopAudioFocusService>(), PlaybackTimings{},
                                [](const QString &) {}};
    QList<RadioTrack> tracks;
    std::unique_ptr<HomeScreenState> homeState;

    explicit WithNewSongs(int fresh)
    {
        QStringList known;
        QStringList added;
        for (int i = 0; i < 6 + fresh; ++i) {
            const QString id = QStringLiteral("trk-") + QString::number(i);
            tracks.append({id, QStringLiteral("Night Walk ") + QString::number(i), QStringLiteral("Quorvel"),
                           QStringLiteral("music/") + id + QStringLiteral(".mp3")});
            known << id;
            if (i >= 6)
                added << id;
        }
        QFile file(QDir(dir.path()).filePath(QStringLiteral("prefs.json")));
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot write the preferences");
        file.write(QStringLiteral(R"({"known_playlist_video_ids":["%1"],"new_playlist_video_ids":["%2"],)"
                                  R"("playlist_baseline_ready":true})")
                       .arg(known.join(QStringLiteral("\",\"")), added.join(QStringLiteral("\",\"")))
                       .toUtf8());
        file.close();
        homeState = std::make_unique<HomeScreenState>(
            engine, store, nullptr, [this] { return decoded(tracks); }, HomeScreenTimings{}, [](const QString &) {});
        homeState->start();
        QCoreApplication::processEvents();
        if (homeState->newSongCount() != fresh)
            throw std::runtime_error("the new songs were not restored");
    }
};

std::unique_ptr<QQuickItem> makeNewSongsCard(QQmlComponent &component, HomeScreenState &homeState)
{
    std::unique_ptr<QObject> made(component.createWithInitialProperties(
        {{QStringLiteral("homeState"), QVariant::fromValue<QObject *>(&homeState)},
         {QStringLiteral("imagesFolder"), QUrl(imagesFolderUrl(QStringLiteral(MOSSGATE_BENCH_ASSETS_DIR)))},
         {QStringLiteral("width"), 1200}}));
    auto *card = qobject_cast<QQuickItem *>(made.get());
    if (!card)
        throw std::runtime_error(component.errorString().toStdString());
    made.release();
    // The chips' flowing lines, as the frame's layout pass lays them out.
    card->findChild<QQuickItem *>(QStringLiteral("newSongsChips"))->ensurePolished();
    return std::unique_ptr<QQuickItem>(card);
}

int chipsBuilt(QQuickItem *card)
{
    int chips = 0;
    for (QQuickItem *child : card->findChild<QQuickItem *>(QStringLiteral("newSongsChips"))->childItems())
        chips += child->objectName().startsWith(QLatin1String("newSongChip_")) ? 1 : 0;
    return chips;
}

// The card built (its chips laid out) and taken down again.
void NewSongsCardBuilt(benchmark::State &benchState)
{
    WithNewSongs fixture(int(benchState.range(0)));
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Mossgate/Ui/NewSongsCard.qml")));
    int chips = 0;
    for (auto _ : benchState) {
        auto card = makeNewSongsCard(component, *fixture.homeState);
        chips = chipsBuilt(card.get());
    }
    benchState.counters["chips"] = chips;
}

// The new songs change while the card is shown (a refresh or a run of
// history that replaces the list): the card follows.
void NewSongsCardFollowsAChange(benchmark::State &benchState)
{
    WithNewSongs fixture(int(benchState.range(0)));
    QQmlEngine engine;
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Mossgate/Ui/NewSongsCard.qml")));
    auto card = makeNewSongsCard(component, *fixture.homeState);
    auto *chipsFlow = card->findChild<QQuickItem *>(QStringLiteral("newSongsChips"));
    const QList<PlaylistVideo> songs = fixture.homeState->newSongs();
    QList<PlaylistVideo> shifted = songs.mid(1) + songs.mid(0, 1);
    int turn = 0;
    for (auto _ : benchState) {
        fixture.homeState->newSongsModel()->setVideos(turn++ % 2 ? songs : shifted);
        chipsFlow->ensurePolished();
    }
    benchState.counters["chips"] = chipsBuilt(card.get());
}

} // namespace

BENCHMARK(NewSongsCardBuilt)->Arg(6)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(NewSongsCardFollowsAChange)->Arg(6)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(SearchKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RefreshUnchanged)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The bundle's fonts, so that the card's text is laid out as it is shown.
    return mossgate::bench::runBenchmarks<QGuiApplication>(argc, argv, [] {
        mossgate::loadBundledFonts(QStringLiteral(MOSSGATE_BENCH_ASSETS_DIR));
    });
}
