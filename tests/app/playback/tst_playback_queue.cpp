// The engine's state, its active queue and the publication of the snapshot.

#include <QTest>

#include "handler_rig.h"

using namespace mossgate;
using namespace mossgate::test;

// Each slot builds its own HandlerRig, so no queue, player call or focus configuration carries
// over between tests.
class TestPlaybackQueue : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Checks the engine right after construction, before any catalog is loaded or any call made.
    void startsEmptyAndPublishesAtOnce()
    {
        HandlerRig rig;
        const auto &snapshot = rig.snapshot();
        QVERIFY(!snapshot.currentTrack);
        QVERIFY(snapshot.queue.isEmpty());
        QVERIFY(!snapshot.currentIndex);
        QCOMPARE(snapshot.position, 0ms);
        QVERIFY(!snapshot.duration);
        QVERIFY(!snapshot.playing);
        QCOMPARE(snapshot.volume, 1.0);
        QVERIFY(!rig.handler->playbackWanted());
        QVERIFY(rig.handler->sessionQueue().value().isEmpty());
        QVERIFY(!rig.handler->sessionItem().value());

        // The player's present state is published before any catalog arrives.
        const auto &session = rig.handler->sessionPlaybackState().value();
        QCOMPARE(session.processingState, SessionProcessingState::Idle);
        QVERIFY(!session.playing);
        // Controls for the not-playing case, the same list the engine builds when paused.
        QCOMPARE(session.controls, sessionControls(false));
        // Building the handler makes no player call.
        QVERIFY(rig.player->calls().isEmpty());

        // The focus is configured exactly once, while the handler is being built.
        QCOMPARE(rig.focus->configurations.size(), 1);
        const AudioFocusConfig &config = rig.focus->configurations.first();
        QCOMPARE(config.category, AudioSessionCategory::Playback);
        QVERIFY(!config.categoryOptions);
        QCOMPARE(config.mode, AudioSessionMode::Default);
        QVERIFY(!config.routeSharingPolicy);
        QVERIFY(!config.activationOptions);
        QCOMPARE(config.attributes.contentType, AudioContentType::Music);
        QCOMPARE(config.attributes.flags, 0);
        // Usage and focus gain type are compared by their numeric value 1.
        QCOMPARE(int(config.attributes.usage), 1);
        QCOMPARE(int(config.focusGainType), 1);
        QVERIFY(config.willPauseWhenDucked);
    }

    // The desktop focus finishes configure at once: its task is already ready when the call
    // returns.
    void desktopAudioFocusConfiguresAtOnce()
    {
        DesktopAudioFocusService focus;
        const auto task = focus.configure(musicPlaybackFocusConfig());
        QVERIFY(task.isReady());
    }

    void activeQueueRule_data()
    {
        QTest::addColumn<QStringList>("catalog");
        QTest::addColumn<QStringList>("saved");
        QTest::addColumn<QStringList>("expected");
        // The rows cover four cases. A saved id in the catalog limits the queue to that track.
        // Saved ids all outside the catalog leave the whole catalog, as does nothing saved. With
        // mixed ids, the known ones come in catalog order (b before d) and unknown "x" is dropped.
        QTest::newRow("saved track only") << QStringList{"a", "b", "c"} << QStringList{"b"} << QStringList{"b"};
        QTest::newRow("saved ids all outside the catalog")
            << QStringList{"a", "b", "c"} << QStringList{"x"} << QStringList{"a", "b", "c"};
        QTest::newRow("nothing saved") << QStringList{"a", "b", "c"} << QStringList{} << QStringList{"a", "b", "c"};
        QTest::newRow("catalog order, unknown ids ignored")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "x", "b"} << QStringList{"b", "d"};
    }
    void activeQueueRule()
    {
        QFETCH(QStringList, catalog);
        QFETCH(QStringList, saved);
        QFETCH(QStringList, expected);
        HandlerRig rig;
        rig.load(catalog, OrderedStringSet::fromList(saved));

        QCOMPARE(idsOf(rig.handler->activeQueue()), expected);
        QCOMPARE(idsOf(rig.snapshot().queue), expected);
        QCOMPARE(rig.currentId(), expected.first());
        // The player gets the whole queue in one call, starting at entry 0 and position 0,
        // followed by loop-all.
        QCOMPARE(rig.player->callTexts(),
                 QStringList({QStringLiteral("setQueue [%1] 0 @0").arg(expected.join(' ')), "loop all"}));
        // Each player entry carries the track's stream URI, with the track id as its tag.
        for (qsizetype i = 0; i < expected.size(); ++i) {
            const RadioTrack &track = rig.handler->activeQueue().at(i);
            QCOMPARE(rig.player->queue().at(i).uri, track.streamUri());
            QCOMPARE(rig.player->queue().at(i).tag, track.id);
            QCOMPARE(rig.handler->sessionQueue().value().at(i),
                     (SessionItem{track.id, track.title, track.artist, true}));
        }
        // The size is checked separately, since the loop above covers only the expected indices.
        QCOMPARE(rig.handler->sessionQueue().value().size(), expected.size());
    }

    // Track b plays at 1:10; then the catalog or the saved tracks change.
    void replacementKeepsOrMovesTheCurrentTrack_data()
    {
        // b is entry 1 at 70 s. A new catalog [c b a] still has b at 1, so it reloads at "1
        // @70000". A catalog without b restarts at entry 0 from position 0. Saved c,b give the
        // catalog order [b c], so b is entry 0 and keeps 70 s. Saved c alone drops b, and c starts
        // from 0.
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("argument");
        QTest::addColumn<QString>("expectedLoad");
        QTest::addColumn<QString>("expectedCurrent");
        for (const bool playing : {false, true}) {
            const char *state = playing ? "playing" : "paused";
            QTest::addRow("new catalog keeps b, %s", state)
                << playing << "catalog" << QStringList{"c", "b", "a"} << "setQueue [c b a] 1 @70000"
                << "b";
            QTest::addRow("new catalog without b, %s", state)
                << playing << "catalog" << QStringList{"a", "c"} << "setQueue [a c] 0 @0"
                << "a";
            QTest::addRow("saved tracks keep b, %s", state)
                << playing << "favorites" << QStringList{"c", "b"} << "setQueue [b c] 0 @70000"
                << "b";
            QTest::addRow("saved tracks drop b, %s", state)
                << playing << "favorites" << QStringList{"c"} << "setQueue [c] 0 @0"
                << "c";
        }
    }
    void replacementKeepsOrMovesTheCurrentTrack()
    {
        QFETCH(bool, playing);
        QFETCH(QString, change);
        QFETCH(QStringList, argument);
        QFETCH(QString, expectedLoad);
        QFETCH(QString, expectedCurrent);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        rig.player->reportIndex(1);
        // 70 s, so a kept track shows up as @70000 in the expected load.
        rig.player->reportPosition(70s);
        if (playing)
            QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();

        std::shared_ptr<TaskOutcome> started;
        if (change == "catalog")
            started = startTask(rig.handler->loadCatalog(tracks(argument), false, {}));
        else
            started = startTask(rig.handler->updateFavorites(OrderedStringSet::fromList(argument)));
        // The task has already finished when startTask returns, because the test player answers
        // loads itself here.
        QVERIFY(started->finished);
        QVERIFY(!started->error);

        QStringList expectedCalls{expectedLoad, "loop all"};
        // A playing player is asked to play on; a paused one is left alone.
        if (playing && change == "favorites")
            expectedCalls << "play";
        QCOMPARE(rig.player->callTexts(), expectedCalls);
        QCOMPARE(rig.currentId(), expectedCurrent);
        // The player plays exactly when it did before the change, and so do the snapshot and the
        // wish for sound.
        QCOMPARE(rig.player->playing(), playing);
        QCOMPARE(rig.snapshot().playing, playing);
        QCOMPARE(rig.handler->playbackWanted(), playing);
    }

    // An empty catalog must silence the player without handing it an empty queue.
    void emptyCatalogStopsThePlayer()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        rig.player->reportIndex(2);
        rig.player->clearCalls();

        rig.load({});
        // The only call is stop: the player is not given a new queue and not asked to loop.
        QCOMPARE(rig.player->callTexts(), QStringList{"stop"});
        QVERIFY(!rig.player->playing());
        QCOMPARE(rig.player->queueLength(), 3); // the old entries are not replaced
        QVERIFY(rig.snapshot().queue.isEmpty());
        QVERIFY(!rig.snapshot().currentTrack);
        // The index the player last reported stays, though the queue behind it is now empty.
        QCOMPARE(rig.snapshot().currentIndex, std::optional<int>(2));
        QVERIFY(rig.handler->sessionQueue().value().isEmpty());
    }

    void autoplay_data()
    {
        QTest::addColumn<bool>("autoplay");
        QTest::addColumn<bool>("wantedBefore");
        QTest::addColumn<bool>("expectPlay");
        QTest::newRow("autoplay starts once loaded") << true << false << true;
        QTest::newRow("no autoplay, paused: nothing starts") << false << false << false;
        QTest::newRow("no autoplay keeps an earlier wish") << false << true << false;
    }
    void autoplay()
    {
        QFETCH(bool, autoplay);
        QFETCH(bool, wantedBefore);
        QFETCH(bool, expectPlay);
        HandlerRig rig;
        // Playing and then pausing only the player leaves the handler still wanting sound while
        // nothing is heard.
        if (wantedBefore) {
            QCoro::waitFor(rig.handler->play());
            QCoro::waitFor(rig.player->pause()); // the player alone went silent
        }
        rig.player->clearCalls();
        // The load stays pending, so the state between the hand-over and its answer can be
        // checked.
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);

        const auto started = startTask(rig.handler->loadCatalog(tracks({"a", "b"}), autoplay, {}));
        // The wish for sound is set while the load is still pending. With autoplay it becomes
        // true, and otherwise it keeps its earlier value.
        QCOMPARE(rig.handler->playbackWanted(), autoplay || wantedBefore);
        // Until the player answers, only the queue hand-over has gone out.
        QCOMPARE(rig.player->callTexts(), QStringList{"setQueue [a b] 0 @0"});
        rig.player->completeLoad();
        QVERIFY(started->finished);

        QStringList expected{"setQueue [a b] 0 @0", "loop all"};
        if (expectPlay)
            expected << "play";
        // Play follows loop-all only with autoplay. In the third row the earlier wish is kept, yet
        // it starts nothing.
        QCOMPARE(rig.player->callTexts(), expected);
        QCOMPARE(rig.player->playing(), expectPlay);
        QCOMPARE(rig.handler->playbackWanted(), autoplay || wantedBefore);
    }

    // A queue whose initial entry the player reports as failed is still
    // handed over: the rest of the catalog is playable, and the broken entry
    // is a failed track like any other (skipped after the pause when sound
    // is wanted). Any other failure of the hand-over reaches the caller,
    // with the queue taken but neither loop mode nor sound asked for.
    void handOverWithAFailingInitialEntry_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("entryReported");
        QTest::addColumn<QStringList>("calls");
        // In the skipped case the queue is taken, looped and played. After the skip delay the
        // broken entry 0 is passed with "seek 0 #1" and play.
        const QStringList skipped{"setQueue [b c] 0 @0", "loop all", "play", "seek 0 #1", "play"};
        QTest::newRow("loadCatalog with autoplay") << "catalog" << true << skipped;
        QTest::newRow("updateFavorites while playing") << "favorites" << true << skipped;
        // While paused, the broken first entry is not skipped: no sound is wanted.
        QTest::newRow("loadCatalog while paused") << "paused" << true << QStringList{"setQueue [b c] 0 @0", "loop all"};
        // A load failure with no error event stops the hand-over after setQueue and reaches the
        // caller.
        QTest::newRow("not the entry: loadCatalog") << "catalog" << false << QStringList{"setQueue [b c] 0 @0"};
        QTest::newRow("not the entry: updateFavorites") << "favorites" << false << QStringList{"setQueue [b c] 0 @0"};
    }
    void handOverWithAFailingInitialEntry()
    {
        QFETCH(QString, operation);
        QFETCH(bool, entryReported);
        QFETCH(QStringList, calls);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        // Every row except "paused" has sound wanted before the hand-over.
        if (operation != "paused")
            QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);

        std::shared_ptr<TaskOutcome> started;
        if (operation == "catalog")
            started = startTask(rig.handler->loadCatalog(tracks({"b", "c"}), true, {}));
        else if (operation == "favorites")
            started = startTask(rig.handler->updateFavorites({"b", "c"}));
        else
            started = startTask(rig.handler->loadCatalog(tracks({"b", "c"}), false, {}));
        // Fails the pending load. An error event is sent only in the rows that report it, so the
        // engine can tell a broken entry from any other failure.
        rig.player->failLoad("Not Found", entryReported ? TestPlayer::ErrorEvent::Sent : TestPlayer::ErrorEvent::None);

        QTRY_VERIFY_WITH_TIMEOUT(started->finished, 5000);
        if (entryReported) {
            QVERIFY2(!started->error, qPrintable(started->message()));
            QCOMPARE(idsOf(rig.snapshot().queue), QStringList({"b", "c"}));
        } else {
            QCOMPARE(started->message(), QString("Not Found"));
            // The caller receives the player's own error type, not another error carrying the same
            // message.
            QVERIFY2(started->failedWith<audio::AudioPlayerError>(), "not the player's error");
        }
        // The active queue is replaced even when the hand-over failed.
        QCOMPARE(idsOf(rig.handler->activeQueue()), QStringList({"b", "c"}));
        QCOMPARE(rig.handler->sessionQueue().value().size(), 2);
        // Waits for any skip of the broken entry, so the full list of calls is in before it is
        // compared.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering() && !rig.handler->seekTaskRunning(), 5000);
        QCOMPARE(rig.player->callTexts(), calls);
    }

    void overlappingReplacementsReachThePlayerInOrder()
    {
        HandlerRig rig;
        // Loads stay pending, so the three replacements overlap.
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);
        const auto first = startTask(rig.handler->loadCatalog(tracks({"a", "b", "c"}), false, {}));
        const auto second = startTask(rig.handler->updateFavorites({"b"}));
        const auto third = startTask(rig.handler->updateFavorites({"c", "a"}));

        // The later replacements wait for the player to take the first queue.
        QCOMPARE(rig.player->callsOf(Kind::SetQueue).size(), 1);
        QCOMPARE(rig.player->pendingLoadCount(), 1);
        rig.player->completeLoad();
        QVERIFY(first->finished);
        QVERIFY(!second->finished);
        // Answering the first load lets the second replacement hand over its queue. The third
        // still waits.
        QCOMPARE(rig.player->callsOf(Kind::SetQueue).size(), 2);
        rig.player->completeLoad();
        QVERIFY(second->finished);
        rig.player->completeLoad();
        QVERIFY(third->finished);
        QVERIFY(!first->error && !second->error && !third->error);

        // A replacement builds its queue when its turn comes, from the latest
        // catalog and saved ids.
        QCOMPARE(rig.player->callTexts({Kind::SetQueue}),
                 QStringList({"setQueue [a b c] 0 @0", "setQueue [a c] 0 @0", "setQueue [a c] 0 @0"}));
        QCOMPARE(rig.player->queueTags(), QStringList({"a", "c"}));
        QCOMPARE(idsOf(rig.handler->activeQueue()), rig.player->queueTags());
        QCOMPARE(idsOf(rig.snapshot().queue), rig.player->queueTags());
        // Current is "a", entry 0 of the final queue.
        QCOMPARE(rig.currentId(), QString("a"));
    }

    void replacementWaitsForARunningSeek()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        // The seek stays pending until the test completes it.
        rig.player->setSeekAnswer(TestPlayer::Answer::Manually);
        rig.player->clearCalls();
        const auto seek = startTask(rig.handler->seek(5s));
        const auto load = startTask(rig.handler->loadCatalog(tracks({"c", "b", "a"}), false, {}));
        // While the seek runs, the replacement sends nothing.
        QCOMPARE(rig.player->callTexts(), QStringList{"seek 5000"});

        rig.player->completeSeek();
        QVERIFY(seek->finished);
        QVERIFY(load->finished);
        // The replacement saw the position the seek reached.
        QCOMPARE(rig.player->callTexts(), QStringList({"seek 5000", "setQueue [c b a] 2 @5000", "loop all"}));
    }

    void snapshotFollowsPlayerNotifications_data()
    {
        QTest::addColumn<QString>("notification");
        QTest::newRow("index") << "index";
        // 7 is outside the three-entry queue.
        QTest::newRow("index outside the queue") << "stray index";
        QTest::newRow("position") << "position";
        QTest::newRow("same position again") << "same position";
        QTest::newRow("duration") << "duration";
        QTest::newRow("state") << "state";
    }
    void snapshotFollowsPlayerNotifications()
    {
        QFETCH(QString, notification);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        // Set before the subscriptions, so the "same position" row repeats a value already held.
        rig.player->reportPosition(3s);
        QStringList heard;
        rig.handler->snapshot().subscribe([&](const RadioPlaybackSnapshot &) { heard << "first"; });
        rig.handler->snapshot().subscribe([&](const RadioPlaybackSnapshot &) { heard << "second"; });
        int changeSignals = 0;
        // The Qt signal is counted alongside the subscribers, so each notification must publish
        // once through both routes.
        connect(rig.handler.get(), &MossgateAudioHandler::snapshotChanged, this, [&] { ++changeSignals; });

        // The reference is taken before the notification and read after it. The checks rely on the
        // published values changing in the object it refers to.
        const auto &snapshot = rig.snapshot();
        if (notification == "index") {
            rig.player->reportIndex(2);
            QCOMPARE(snapshot.currentIndex, std::optional<int>(2));
            QCOMPARE(rig.currentId(), QString("c"));
            QCOMPARE(rig.handler->sessionItem().value()->id, QString("c"));
        } else if (notification == "stray index") {
            rig.player->reportIndex(7);
            // The stray index is kept as reported, but no track is found for it.
            QCOMPARE(snapshot.currentIndex, std::optional<int>(7));
            QVERIFY(!snapshot.currentTrack);
            // The session item does not go empty for a stray index. It stays on "a".
            QCOMPARE(rig.handler->sessionItem().value()->id, QString("a")); // keeps its last value
        } else if (notification == "position") {
            rig.player->reportPosition(4s);
            QCOMPARE(snapshot.position, 4000ms);
        } else if (notification == "same position") {
            // Repeating 3 s still publishes: the checks below expect one publication here too.
            rig.player->reportPosition(3s);
            QCOMPARE(snapshot.position, 3000ms);
        } else if (notification == "duration") {
            rig.player->reportDuration(200s);
            QCOMPARE(snapshot.duration, std::optional<audio::Duration>(200s));
        } else {
            rig.player->reportState(true, audio::ProcessingState::Buffering);
            QVERIFY(snapshot.playing);
        }
        // Both subscribers hear the one publication, in the order they subscribed.
        QCOMPARE(heard, QStringList({"first", "second"}));
        QCOMPARE(changeSignals, 1);
    }

    void snapshotsShareTheActiveQueue()
    {
        HandlerRig rig;
        QStringList many;
        // 2000 tracks make a copied queue differ from a shared one.
        for (int i = 0; i < 2000; ++i)
            many << QString::number(i);
        rig.load(many);
        rig.player->reportPosition(1s);
        const RadioPlaybackSnapshot earlier = rig.snapshot();
        rig.player->reportPosition(2s);
        // Publishing a new position does not copy the queue. Snapshot, active queue and the
        // earlier copy share one list's data.
        QVERIFY(rig.snapshot().queue.isSharedWith(rig.handler->activeQueue()));
        QVERIFY(rig.snapshot().queue.isSharedWith(earlier.queue));
    }

    // Each entry reaches the player with its track's loudness figures; the
    // player levels by them (a track without a loudness plays at unity).
    void entriesCarryTheTracksLoudness()
    {
        HandlerRig rig;
        QList<RadioTrack> catalog = tracks({"a", "b", "c"});
        // Entry 0 has both figures, entry 1 only a loudness and entry 2 only a peak.
        catalog[0].loudnessLufs = -9.5;
        catalog[0].truePeakDbtp = -0.4;
        catalog[1].loudnessLufs = -21.0;
        catalog[2].truePeakDbtp = -3.0; // a peak alone says nothing about loudness
        auto started = startTask(rig.handler->loadCatalog(catalog, false, {}));
        // Waits up to five seconds for the load task to finish.
        QVERIFY(QTest::qWaitFor([&] { return started->finished; }, 5000));
        QVERIFY(!started->error);

        const QList<audio::StreamSource> &queue = rig.player->queue();
        QCOMPARE(queue.size(), 3);
        QVERIFY(queue[0].loudness);
        QCOMPARE(queue[0].loudness->integratedLufs, -9.5);
        QCOMPARE(queue[0].loudness->truePeakDbtp, std::optional(-0.4));
        QVERIFY(queue[1].loudness);
        QCOMPARE(queue[1].loudness->integratedLufs, -21.0);
        // A loudness without a true peak reaches the player with an empty peak.
        QCOMPARE(queue[1].loudness->truePeakDbtp, std::optional<double>());
        // Entry 2 gets no loudness at all, because it has only a peak.
        QVERIFY(!queue[2].loudness);
    }
};

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestPlaybackQueue)
#include "tst_playback_queue.moc"
