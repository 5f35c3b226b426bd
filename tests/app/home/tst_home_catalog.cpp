// The home screen's catalog refresh, its condensed playback state, the sticky
// player decision and the queue's search with its list model.
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

#include "home_rig.h"

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Collects the title of each item in order; used for catalog tracks and playlist entries alike.
template <typename Item>
QStringList titlesOf(const QList<Item> &items)
{
    QStringList out;
    for (const Item &item : items)
        out << item.title;
    return out;
}

// Reads TrackIdRole from column 0 of each row, giving the ids in the order the model shows them.
QStringList modelIds(const QAbstractItemModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.data(model.index(row, 0), TrackIdRole).toString();
    return out;
}

} // namespace

class TestHomeCatalog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Before any fetch the catalog is loading; after the first one the catalog, playlist list and
    // model all follow the fetch order, each entry's catalogIndex is its position, and the engine
    // gets exactly one setQueue.
    void firstRefreshHandsCatalogToEngine()
    {
        HomeRig rig;
        auto &state = rig.make();
        QVERIFY(state.catalogLoading());
        rig.startWith({"a", "b", "c"});

        QCOMPARE(state.catalogTrackIds(), QStringList({"a", "b", "c"}));
        QCOMPARE(idsOf(state.playlistVideos()), QStringList({"a", "b", "c"}));
        QCOMPARE(state.playlistVideos().at(2).catalogIndex, 2);
        QCOMPARE(state.playlistVideos().at(2).artist, QStringLiteral("Artist c"));
        QCOMPARE(state.totalTrackCount(), 3);
        QCOMPARE(modelIds(*state.queueModel()), QStringList({"a", "b", "c"}));
        QCOMPARE(state.catalogError(), std::nullopt);
        QTRY_COMPARE(rig.setQueueCalls(), QStringList{"setQueue [a b c] 0 @0"});
        QVERIFY(!rig.audioHandler->playbackWanted()); // autoplay stays off
    }

    // An empty first catalog ends loading but never reaches the engine; events are processed first
    // so a late setQueue would still show.
    void emptyFirstCatalogIsNotHandedOver()
    {
        HomeRig rig;
        rig.startWith({});
        QVERIFY(!rig.state->catalogLoading());
        QVERIFY(rig.state->playlistVideos().isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(rig.setQueueCalls(), QStringList());
    }

    // Only a change in the list of ids, by order, addition or removal, is handed over; new titles
    // with the same ids are not, and the list keeps the old titles.
    void laterRefresh_data()
    {
        QTest::addColumn<QList<RadioTrack>>("next");
        QTest::addColumn<bool>("handedOver");
        QTest::addColumn<QStringList>("listTitles"); // of playlistVideos afterwards

        const QStringList original{"Song a", "Song b", "Song c"};
        QList<RadioTrack> retitled = tracks({"a", "b", "c"});
        retitled[1].title = QStringLiteral("Renamed b");

        QTest::newRow("unchanged") << tracks({"a", "b", "c"}) << false << original;
        QTest::newRow("same ids, new title") << retitled << false << original;
        QTest::newRow("reordered") << tracks({"c", "a", "b"}) << true << QStringList{"Song c", "Song a", "Song b"};
        QTest::newRow("one added") << tracks({"a", "b", "c", "d"}) << true
                                   << QStringList{"Song a", "Song b", "Song c", "Song d"};
        QTest::newRow("all removed") << QList<RadioTrack>{} << true << QStringList{};
    }
    void laterRefresh()
    {
        QFETCH(QList<RadioTrack>, next);
        QFETCH(bool, handedOver);
        QFETCH(QStringList, listTitles);

        HomeRig rig;
        rig.startWith({"a", "b", "c"});
        // The first handover is awaited so that later counts are relative to that single call.
        QTRY_COMPARE(rig.setQueueCalls().size(), 1);
        // The engine's tracks from the first handover are kept to compare with when nothing new is
        // handed over.
        const QList<RadioTrack> original = rig.audioHandler->catalogTracks();
        QSignalSpy rebuilt(rig.state.get(), &HomeScreenState::playlistVideosChanged);

        rig.refreshWithTracks(next);
        // The fetched tracks are kept on every successful fetch.
        QTRY_COMPARE(rig.state->catalogTracks().size(), next.size());
        QCOMPARE(titlesOf(rig.state->catalogTracks()), titlesOf(next));
        QCOMPARE(titlesOf(rig.state->playlistVideos()), listTitles);
        // playlistVideosChanged is emitted only when the catalog is handed over.
        QCOMPARE(rebuilt.count(), handedOver ? 1 : 0);
        QTRY_COMPARE(titlesOf(rig.audioHandler->catalogTracks()), titlesOf(handedOver ? next : original));
        QCoreApplication::processEvents();
        // The sum lets a handover appear as either a second setQueue or a stop, so the total is 2
        // with a handover and 1, the first setQueue, without one.
        QCOMPARE(rig.setQueueCalls().size() + rig.player->callTexts({Kind::Stop}).size(), handedOver ? 2 : 1);
    }

    // A failed first fetch ends loading, sets the user-facing message, also readable as a Qt
    // property, logs one line with the raw reason and emits catalogErrorChanged once; a later
    // success clears the error, which is the second emission.
    void failedFirstRefreshThenSuccess()
    {
        HomeRig rig;
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        QSignalSpy errorChanged(&state, &HomeScreenState::catalogErrorChanged);
        rig.catalog.fail(QStringLiteral("Connection refused"));

        QTRY_VERIFY(!state.catalogLoading());
        QCOMPARE(state.catalogError(), QStringLiteral("Could not reach the Cloudflare music catalog."));
        QCOMPARE(state.property("catalogError").toString(),
                 QStringLiteral("Could not reach the Cloudflare music catalog."));
        QCOMPARE(rig.lines, QStringList{QStringLiteral("Cloudflare catalog refresh failed: Connection refused")});
        QCOMPARE(errorChanged.count(), 1);

        rig.refreshWith({"a"});
        QTRY_COMPARE(state.catalogError(), std::nullopt);
        QCOMPARE(idsOf(state.playlistVideos()), QStringList{"a"});
        QCOMPARE(errorChanged.count(), 2);

        // A failed later refresh keeps the catalog, the list and the engine's queue.
        const QStringList queueCalls = rig.setQueueCalls();
        state.requestRefresh();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.fail(QStringLiteral("Timed out"));
        QTRY_VERIFY(state.catalogError().has_value());
        QCOMPARE(idsOf(state.playlistVideos()), QStringList{"a"});
        // No setQueue follows the failed later fetch.
        QCOMPARE(rig.setQueueCalls(), queueCalls);
        QVERIFY(!state.catalogLoading());
    }

    // The engine's load is held back and then failed, so the handover fails after the fetch
    // succeeded.
    void failedHandOverIsReportedAndNotRepeated()
    {
        HomeRig rig;
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(QStringList{"a", "b"});
        QTRY_COMPARE(rig.player->pendingLoadCount(), 1);
        rig.player->failLoad(QStringLiteral("cannot open stream"));

        // The failed load is reported through the catalog error and one log line with the same
        // prefix as a failed fetch.
        QTRY_VERIFY(state.catalogError().has_value());
        QCOMPARE(rig.lines.size(), 1);
        QVERIFY2(rig.lines.first().startsWith(QStringLiteral("Cloudflare catalog refresh failed: ")),
                 qPrintable(rig.lines.first()));
        // The ids are taken despite the failure, so the same ids fetched again count as unchanged,
        // are not handed over, and the error clears.
        QCOMPARE(state.catalogTrackIds(), QStringList({"a", "b"})); // already taken

        // The same catalog again is unchanged: not handed over a second time.
        rig.refreshWith({"a", "b"});
        QTRY_COMPARE(state.catalogError(), std::nullopt);
        QCOMPARE(rig.setQueueCalls().size(), 1);
    }

    // Two refreshes that fetch the same changed catalog: the second finds it
    // unchanged, so it is handed over and announced once.
    void overlappingRefreshes()
    {
        HomeRig rig;
        // The seed marks a as already known with the baseline ready, so b in the next catalog
        // counts as a new track.
        rig.seed("{\"known_playlist_video_ids\":[\"a\"],\"playlist_baseline_ready\":true}");
        rig.startWith({"a"});
        QTRY_COMPARE(rig.setQueueCalls().size(), 1);
        auto &state = *rig.state;

        state.requestRefresh();
        state.requestRefresh();
        // Both fetches are pending before either is answered.
        QTRY_COMPARE(rig.catalog.pending.size(), 2);
        rig.catalog.answer(QStringList{"a", "b"});
        rig.catalog.answer(QStringList{"a", "b"});

        QTRY_COMPARE(rig.setQueueCalls().size(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(rig.setQueueCalls().size(), 2);
        // The new-track notice, with its SHOW action, appears once for the single added track b.
        QCOMPARE(rig.noticeTexts(), QStringList{QStringLiteral("1 new song added to your playlists. [SHOW]")});
        QCOMPARE(state.library().newTrackIds().values(), QStringList{"b"});
    }

    void refreshTimerStartsRefreshesUntilDisposed()
    {
        HomeScreenTimings timings = quickTimings();
        // A 20 ms interval makes several ticks happen within the test's wait.
        timings.catalogRefreshInterval = 20ms;
        HomeRig rig(timings);
        auto &state = rig.make();
        // A fixed wait: it keeps its time (a coarse timer may drift by 5 %).
        auto *timer = state.findChild<QTimer *>(QStringLiteral("catalogRefreshTimer"));
        QVERIFY(timer);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer);
        state.start();
        // Ticks do not wait for the first fetch to end.
        QTRY_VERIFY(rig.catalog.calls >= 3);
        state.dispose();
        // The number of fetches at disposal is recorded, so any fetch started after it would show.
        const int calls = rig.catalog.calls;
        // Fetches answered after the screen has gone change nothing.
        while (!rig.catalog.pending.isEmpty())
            rig.catalog.answer(QStringList{"a"});
        QCoreApplication::processEvents();
        // The state is still loading because no fetch answer was ever accepted.
        QVERIFY(state.catalogLoading());
        QVERIFY(state.playlistVideos().isEmpty());
        QCOMPARE(rig.setQueueCalls(), QStringList());
        QCOMPARE(rig.catalog.calls, calls);
        QVERIFY(!state.isShown());
    }

    // The status follows the engine's snapshot for the current track, index and queue length.
    void playerStatusFollowsSnapshot()
    {
        HomeRig rig;
        rig.startWith({"a", "b", "c"});
        auto &state = *rig.state;
        QTRY_VERIFY(state.hasPlayerStatus()); // the loaded queue reports track a
        QCOMPARE(state.currentTrackId(), QStringLiteral("a"));
        QCOMPARE(state.currentTitle(), QStringLiteral("Song a"));
        QCOMPARE(state.currentIndex(), 0);
        QCOMPARE(state.playerQueueLength(), 3);
        QCOMPARE(state.lastPlayerStatus()->catalogIds(), QStringList({"a", "b", "c"}));

        QSignalSpy status(&state, &HomeScreenState::playerStatusChanged);
        rig.player->reportPosition(1500ms);
        rig.player->reportDuration(200000ms);
        QCoro::waitFor(rig.audioHandler->setVolume(0.4));
        // Position, duration and volume changes emit no playerStatusChanged; only playing state
        // and index changes do.
        QCOMPARE(status.count(), 0); // position, duration and volume are not drawn here

        rig.player->reportState(true, audio::ProcessingState::Ready);
        QCOMPARE(status.count(), 1);
        QVERIFY(state.playerPlaying());
        rig.player->reportIndex(2);
        QCOMPARE(status.count(), 2);
        // Index 2 of the queue maps to catalog track c.
        QCOMPARE(state.currentTrackId(), QStringLiteral("c"));
        QCOMPARE(state.currentIndex(), 2);

        // The queue model marks the current row and shows the player's title.
        const auto *model = state.queueModel();
        // IsCurrentRole is true only on the row of the player's current index.
        QVERIFY(model->data(model->index(2), TrackListModel::IsCurrentRole).toBool());
        QVERIFY(!model->data(model->index(0), TrackListModel::IsCurrentRole).toBool());
    }

    // The sticky player shows only for offsets strictly above 190; an offset set before the first
    // track was reported shows nothing until the next movement, and with no track it never shows.
    void stickyPlayer_data()
    {
        QTest::addColumn<bool>("withTrack");
        QTest::addColumn<QList<qreal>>("offsetsBefore"); // scrolled before the first track is reported
        QTest::addColumn<QList<qreal>>("offsetsAfter");
        QTest::addColumn<bool>("visible");

        QTest::newRow("191 shows") << true << QList<qreal>{} << QList<qreal>{191} << true;
        QTest::newRow("exactly 190 does not") << true << QList<qreal>{} << QList<qreal>{190} << false;
        QTest::newRow("back to 190 hides") << true << QList<qreal>{} << QList<qreal>{400, 190} << false;
        QTest::newRow("track reported while down") << true << QList<qreal>{400} << QList<qreal>{} << false;
        QTest::newRow("then the next movement shows") << true << QList<qreal>{400} << QList<qreal>{401} << true;
        QTest::newRow("no track") << false << QList<qreal>{} << QList<qreal>{500} << false;
    }
    void stickyPlayer()
    {
        QFETCH(bool, withTrack);
        QFETCH(QList<qreal>, offsetsBefore);
        QFETCH(QList<qreal>, offsetsAfter);
        QFETCH(bool, visible);

        HomeRig rig;
        auto &state = rig.make();
        for (const qreal offset : offsetsBefore)
            state.setScrollOffset(offset);
        if (withTrack) {
            rig.startWith({"a", "b"});
            QTRY_VERIFY(state.hasPlayerStatus());
        }
        QSignalSpy changed(&state, &HomeScreenState::stickyPlayerVisibleChanged);
        for (const qreal offset : offsetsAfter)
            state.setScrollOffset(offset);
        QCOMPARE(state.stickyPlayerVisible(), visible);
        // The rows with two offsets expect two changes, shown then hidden; the others expect one
        // change when the player ends visible and none otherwise.
        QCOMPARE(changed.count(), offsetsAfter.size() == 2 ? 2 : int(visible));
    }

    // A current track with an empty title never shows the sticky player, even far down the page.
    void stickyPlayerNeedsATitle()
    {
        HomeRig rig;
        QList<RadioTrack> untitled = tracks({"a"});
        untitled[0].title.clear();
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(untitled);
        QTRY_VERIFY(state.hasPlayerStatus());
        state.setScrollOffset(1000);
        QVERIFY(!state.stickyPlayerVisible());
    }

    // The query is trimmed, compared without case, also for non-ASCII letters, and matched as part
    // of the title or artist; an empty or blank query shows every track.
    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ids");

        QTest::newRow("empty") << "" << QStringList{"n1", "n2", "d1", "s1"};
        QTest::newRow("blank") << "   " << QStringList{"n1", "n2", "d1", "s1"};
        QTest::newRow("title, any case, trimmed") << "  NIGHT " << QStringList{"n1", "n2"};
        QTest::newRow("artist in lower case") << "QUORVEL" << QStringList{"n2", "d1"};
        QTest::newRow("part of a word") << "aw" << QStringList{"d1"};
        QTest::newRow("no match") << "zz" << QStringList{};
        QTest::newRow("non-ASCII case") << "ÉTÉ" << QStringList{"s1"};
    }
    void search()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, ids);

        HomeRig rig;
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(QList<RadioTrack>{{"n1", "Night Walk", "Mossgate", "n1.mp3"},
                                             {"n2", "Night Bus", "quorvel", "n2.mp3"},
                                             {"d1", "Dawn", "Quorvel", "d1.mp3"},
                                             {"s1", "Été", "Mossgate", "s1.mp3"}});
        QTRY_VERIFY(!state.catalogLoading());

        QSignalSpy visible(&state, &HomeScreenState::visibleVideosChanged);
        state.setSearchQuery(query);
        QCOMPARE(idsOf(state.visibleVideos()), ids);
        QCOMPARE(modelIds(*state.queueModel()), ids);
        QCOMPARE(state.visibleTrackCount(), ids.size());
        QCOMPARE(state.totalTrackCount(), 4);
        // visibleVideosChanged fires only when the shown rows differ from the full list of four.
        QCOMPARE(visible.count(), ids.size() == 4 ? 0 : 1);
    }

    // Typing on narrows from the rows shown; every step must still equal a
    // search over the whole catalog.
    void typingMatchesAFreshSearch()
    {
        HomeRig rig;
        const QList<RadioTrack> catalog{{"1", "Night Walk", "Quorvel", "1"},
                                        {"2", "Nightingale", "Pellick", "2"},
                                        {"3", "Walkabout", "Night Owls", "3"},
                                        {"4", "Bright", "Quorvel", "4"},
                                        {"5", "Dawn", "Kit", "5"}};
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(catalog);
        QTRY_VERIFY(!state.catalogLoading());

        // Some queries are no extension of the one before, such as "night " to "ight" or "quorvel
        // x" to "quorvel", so the rows cannot come only from narrowing the previous results.
        for (const QString query : {"n", "ni", "nig", "night", "night ", "ight", "IGHT", "ight w", "w", "wa", "", "q",
                                    "qu", "quorvel x", "quorvel"}) {
            // The expected ids are computed from the whole catalog with the same rule: trimmed,
            // lower-cased, title or artist containing the needle.
            const QString needle = query.trimmed().toLower();
            QStringList expected;
            for (const RadioTrack &track : catalog) {
                if (track.title.toLower().contains(needle) || track.artist.toLower().contains(needle))
                    expected << track.id;
            }
            state.setSearchQuery(query);
            QCOMPARE(idsOf(state.visibleVideos()), expected);
            QCOMPARE(modelIds(*state.queueModel()), expected);
        }
    }

    // A keystroke removes and inserts only the rows that leave or join; the
    // others keep their identity (and with it the view's delegates).
    void searchUpdatesRowsMinimally()
    {
        HomeRig rig;
        QStringList ids;
        QList<RadioTrack> catalog;
        // Twelve tracks where every third, t0 t3 t6 t9, is titled Rain and the rest Dust.
        for (int i = 0; i < 12; ++i) {
            const QString id = QStringLiteral("t%1").arg(i);
            ids << id;
            catalog << RadioTrack{id, i % 3 == 0 ? QStringLiteral("Rain %1").arg(i) : QStringLiteral("Dust %1").arg(i),
                                  QStringLiteral("Q"), id};
        }
        auto &state = rig.make();
        state.start();
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(catalog);
        QTRY_VERIFY(!state.catalogLoading());

        auto *model = state.queueModel();
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        // A persistent index on t3 follows its row through removals and insertions, and would
        // become invalid on a reset.
        const QPersistentModelIndex rain3(model->index(3));

        state.setSearchQuery(QStringLiteral("rain")); // keeps t0 t3 t6 t9
        QCOMPARE(modelIds(*model), QStringList({"t0", "t3", "t6", "t9"}));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(inserted.count(), 0);
        QCOMPARE(removed.count(), 4); // t1-t2, t4-t5, t7-t8, t10-t11
        QVERIFY(rain3.isValid());
        // t1 and t2 were removed above it, so t3 moves from row 3 to row 1.
        QCOMPARE(rain3.row(), 1);

        state.setSearchQuery(QStringLiteral("rain ")); // the same rows: nothing happens
        // "rain " trims to "rain", so the count stays at four: no signal at all.
        QCOMPARE(removed.count() + inserted.count() + reset.count(), 4);

        // Only "Rain 3" contains "rain 3", leaving t3 at row 0.
        state.setSearchQuery(QStringLiteral("rain 3"));
        QCOMPARE(modelIds(*model), QStringList{"t3"});
        QCOMPARE(rain3.row(), 0);
        state.setSearchQuery(QString());
        QCOMPARE(modelIds(*model), ids);
        // Clearing the query reinserts the rows around t3, which returns to row 3 without any
        // reset.
        QCOMPARE(rain3.row(), 3);
        QCOMPARE(reset.count(), 0);
    }

    // Alternating even and odd ids make filtering on "odd" remove every other row, giving more
    // separate runs than maxIncrementalRuns allows, so the model resets once instead of emitting
    // removals.
    void searchResetsWhenRowsChangeInManyPlaces()
    {
        HomeRig rig;
        QStringList ids;
        // With 4 times maxIncrementalRuns rows, the filter removes 2 times maxIncrementalRuns
        // separate single rows.
        for (int i = 0; i < 4 * TrackListModel::maxIncrementalRuns; ++i)
            ids << QStringLiteral("%1%2").arg(i % 2 ? QStringLiteral("odd") : QStringLiteral("even")).arg(i);
        rig.startWith(ids);
        auto *model = rig.state->queueModel();
        QSignalSpy reset(model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        rig.state->setSearchQuery(QStringLiteral("odd"));
        QCOMPARE(reset.count(), 1);
        QCOMPARE(removed.count(), 0);
        QCOMPARE(model->rowCount(), ids.size() / 2);
    }

    // Saving c signals only row 2 with IsSavedRole; visibleSavedCount counts saved tracks among
    // the rows the search leaves.
    void savedRowsAndCounts()
    {
        HomeRig rig;
        rig.startWith({"a", "b", "c", "d"});
        auto &state = *rig.state;
        auto *model = state.queueModel();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

        state.toggleFavorite(QStringLiteral("c"), true);
        QList<int> savedRows; // rows told that their saved mark changed
        for (const auto &signal : std::as_const(changed)) {
            // dataChanged carries the top-left index as argument 0 and the changed roles as
            // argument 2.
            if (signal.at(2).value<QList<int>>().contains(TrackListModel::IsSavedRole))
                savedRows << signal.at(0).value<QModelIndex>().row();
        }
        QCOMPARE(savedRows, QList<int>{2});
        QVERIFY(model->data(model->index(2), TrackListModel::IsSavedRole).toBool());
        QCOMPARE(state.visibleSavedCount(), 1);
        QVERIFY(state.hasPlayableFavorites());

        state.setSearchQuery(QStringLiteral("Song a"));
        // The saved track c is filtered out by the search, so the count drops to 0 and returns to
        // 1 once the query is cleared.
        QCOMPARE(state.visibleSavedCount(), 0); // saved, but filtered out
        state.setSearchQuery(QString());
        QCOMPARE(state.visibleSavedCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHomeCatalog)
#include "tst_home_catalog.moc"
