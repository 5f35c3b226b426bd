// Reactions to player and audio-focus notifications, error recovery and the
// published media-session state.

#include <QElapsedTimer>
#include <QTest>

#include "handler_rig.h"

using namespace mossgate;
using namespace mossgate::test;
using audio::ProcessingState;

namespace {

// Turns the data tables' -1 into an empty optional, so one int column can say both "index n" and
// "no index at all".
std::optional<int> optionalIndex(int index)
{
    return index < 0 ? std::nullopt : std::optional<int>(index);
}

// Collects the labels in the controls' order, so one comparison checks both the order and the
// wording of the media-session buttons.
QStringList labels(const QList<SessionControl> &controls)
{
    QStringList out;
    for (const auto &control : controls)
        out << control.label;
    return out;
}

} // namespace

// Each slot builds its own HandlerRig, so no player, focus or captured line carries over from one
// test to the next.
class TestPlaybackEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The target is the entry after the failed one, wrapping at the end: failed 1 of 3 gives 2,
    // and failed 2 of 3 gives (2+1)%3 = 0. Without an index in the event, the player's index 1 is
    // used, giving 2. With no index anywhere the rows expect 1, as if counting on from entry 0. A
    // one-track queue lands back on 0.
    void failedTrackIsSkippedAfterThePause_data()
    {
        QTest::addColumn<int>("queueSize");
        QTest::addColumn<int>("playerIndex"); // -1: none
        QTest::addColumn<int>("failedIndex"); // -1: the event carries none
        QTest::addColumn<int>("target");
        QTest::newRow("second of three failed") << 3 << 1 << 1 << 2;
        QTest::newRow("last failed, wraps") << 3 << 2 << 2 << 0;
        QTest::newRow("no index in the event") << 3 << 1 << -1 << 2;
        QTest::newRow("no index anywhere") << 3 << -1 << -1 << 1;
        QTest::newRow("no index, one-track queue") << 1 << -1 << -1 << 0;
    }
    void failedTrackIsSkippedAfterThePause()
    {
        QFETCH(int, queueSize);
        QFETCH(int, playerIndex);
        QFETCH(int, failedIndex);
        QFETCH(int, target);
        PlaybackTimings timings = quickTimings();
        // Raised from the rig's 30 ms so the elapsed-time check below has a pause long enough to
        // measure.
        timings.failedTrackSkipDelay = 100ms;
        HandlerRig rig(timings);
        // mid keeps the first queueSize ids, so the one-track row loads only "a".
        rig.load(QStringList({"a", "b", "c"}).mid(0, queueSize));
        QCoro::waitFor(rig.handler->play());
        // Set after play() so the index the recovery may fall back on is the one the row asks for,
        // or none.
        rig.player->reportIndex(optionalIndex(playerIndex));
        // Only the calls the recovery makes are compared below.
        rig.player->clearCalls();

        QElapsedTimer elapsed;
        elapsed.start();
        rig.player->reportError(optionalIndex(failedIndex), "Not Found");
        // The recovery counts as begun the moment the error arrives, but no call may reach the
        // player until the skip delay has passed.
        QVERIFY(rig.handler->recovering());
        QVERIFY(rig.player->calls().isEmpty());
        // Polls for up to five seconds, so a slow machine does not fail the test while the timer
        // is still running.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
        // The delay is a lower bound: the switch may come later, but never before 100 ms.
        QVERIFY(elapsed.elapsed() >= 100);
        // The switch lands at position 0 of the target entry, and play follows it; "seek 0 #2"
        // means position 0 of entry 2.
        QCOMPARE(rig.player->callTexts(), QStringList({QStringLiteral("seek 0 #%1").arg(target), "play"}));
    }

    // Three cases where no sound is wanted or there is nothing to skip to. In each, an error must
    // not start the timed skip.
    void errorEventIsIgnored_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::newRow("paused") << "paused";
        QTest::newRow("empty queue") << "empty";
        QTest::newRow("after becoming noisy") << "noisy";
    }
    void errorEventIsIgnored()
    {
        QFETCH(QString, situation);
        HandlerRig rig;
        // The "empty" row never loads a catalog, so the error arrives with no queue at all.
        if (situation != "empty")
            rig.load({"a", "b", "c"});
        if (situation != "paused")
            QCoro::waitFor(rig.handler->play());
        // Becoming noisy pauses and drops the wish for sound (see the audioFocus rows), so the
        // error below comes while paused.
        if (situation == "noisy")
            Q_EMIT rig.focus->becomingNoisy();
        rig.player->clearCalls();

        rig.player->reportError(1, "Not Found");
        // A recovery would have begun at once.
        QVERIFY(!rig.handler->recovering());
        // No seek at all: a recovery would also have shown up as a switch once its pause ran out.
        QVERIFY(rig.player->callsOf(Kind::Seek).isEmpty());
    }

    // The second error comes while the first recovery is still waiting. The single "seek 0 #1"
    // shows it was dropped, not queued as a second skip to #2.
    void errorsDuringARecoveryAreDropped()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();

        rig.player->reportError(0, "Not Found");
        rig.player->reportError(1, "Not Found");
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
        QCOMPARE(rig.player->callTexts(), QStringList({"seek 0 #1", "play"}));
    }

    // Each round fails the entry just switched to. The expected target moves 0→1, 1→2, 2→0, 0→1,
    // and one more seek is recorded per round.
    void allFailingQueueCyclesUntilPaused()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();

        int failing = 0;
        for (int round = 1; round <= 4; ++round) {
            rig.player->reportError(failing, "Could not determine type of stream.");
            QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
            // Keeps failing in step with the entry the recovery switched to, so the next error
            // reports the entry now playing.
            failing = (failing + 1) % 3;
            QCOMPARE(rig.player->callsOf(Kind::Seek).size(), round);
            QCOMPARE(rig.player->callsOf(Kind::Seek).last().seekIndex, std::optional<int>(failing));
        }

        // Paused during the pause before the next switch: the cycle stops.
        rig.player->reportError(failing, "Could not determine type of stream.");
        // True right after the error, because the switch waits for the skip delay.
        QVERIFY(rig.handler->recovering());
        // Pausing inside that wait must cancel the pending switch.
        QCoro::waitFor(rig.handler->pause());
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
        // Still four: the fifth round never switched, and the player stays silent.
        QCOMPARE(rig.player->callsOf(Kind::Seek).size(), 4);
        QVERIFY(!rig.player->playing());
    }

    // The real player reports a failed switch with an error event while the
    // switch is still running. Adjacent broken entries must each be passed,
    // whether the first failure came from the listener's skip, from a
    // recovery or from the restart at the beginning; meanwhile the session
    // says buffering, not an idle "playing".
    void adjacentBrokenEntriesAreAllPassed_data()
    {
        // In each row the switches are traced through the queue of four. A skip from 0 meets
        // broken 1 and 2 and ends on #3; an error on 0 does the same. A restart from the last
        // entry goes to broken 0, then broken 1, and ends on #2. With 1, 2 and 3 broken, a skip
        // wraps round to #0.
        QTest::addColumn<QString>("start");
        QTest::addColumn<QList<int>>("failing");
        QTest::addColumn<QStringList>("seeks");
        QTest::newRow("skip onto two broken entries")
            << "skip" << QList<int>{1, 2} << QStringList{"seek 0 #1", "seek 0 #2", "seek 0 #3"};
        QTest::newRow("error, then two more broken entries")
            << "error" << QList<int>{1, 2} << QStringList{"seek 0 #1", "seek 0 #2", "seek 0 #3"};
        QTest::newRow("restart onto a broken first entry")
            << "completed" << QList<int>{0, 1} << QStringList{"seek 0 #0", "seek 0 #1", "seek 0 #2"};
        QTest::newRow("broken entries wrap around")
            << "skip" << QList<int>{1, 2, 3} << QStringList{"seek 0 #1", "seek 0 #2", "seek 0 #3", "seek 0 #0"};
    }
    void adjacentBrokenEntriesAreAllPassed()
    {
        QFETCH(QString, start);
        QFETCH(QList<int>, failing);
        QFETCH(QStringList, seeks);
        HandlerRig rig;
        rig.load({"a", "b", "c", "d"});
        QCoro::waitFor(rig.handler->play());
        // Set after play() so the first load succeeds. Only the switches made from here on meet
        // the broken entries.
        rig.player->setFailingEntries(failing);
        rig.player->clearCalls();
        QList<SessionProcessingState> publishedWhileRecovering;
        // Records only the states published during the recovery, so the check below can require
        // that each of them is Buffering.
        rig.handler->sessionPlaybackState().subscribe([&](const SessionPlaybackState &state) {
            if (rig.handler->recovering())
                publishedWhileRecovering << state.processingState;
        });

        if (start == "skip") {
            QCoro::waitFor(rig.handler->skipToNext());
        } else if (start == "error") {
            rig.player->reportError(0, "Could not determine type of stream.");
        } else {
            // Puts the player on the last entry and then reports the queue completed while
            // playing. That makes the engine restart from the first entry, which is broken in this
            // row.
            rig.player->reportIndex(3);
            rig.player->reportState(true, ProcessingState::Completed);
        }
        QVERIFY(rig.handler->recovering());
        // Right at the start the session already says Buffering, before any switch has run.
        QCOMPARE(rig.handler->sessionPlaybackState().value().processingState, SessionProcessingState::Buffering);
        QVERIFY(rig.snapshot().recovering);
        // Waits for the seek task as well, because a recovery can end while its last switch is
        // still running.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering() && !rig.handler->seekTaskRunning(), 5000);
        QVERIFY(!rig.snapshot().recovering);

        QCOMPARE(rig.player->callTexts({Kind::Seek}), seeks);
        QCOMPARE(rig.player->calls().last().text(), QString("play"));
        // The player ends on the entry named after '#' in the last expected seek, e.g. "seek 0 #3"
        // gives 3.
        QCOMPARE(rig.player->currentIndex(), seeks.last().mid(seeks.last().indexOf('#') + 1).toInt());
        QVERIFY(rig.snapshot().playing);
        // The list must not be empty: an empty list would pass the loop below with no state
        // checked.
        QVERIFY(!publishedWhileRecovering.isEmpty());
        for (const SessionProcessingState state : std::as_const(publishedWhileRecovering))
            QCOMPARE(state, SessionProcessingState::Buffering);
        // Once the recovery ends, Ready is published in place of Buffering.
        QCOMPARE(rig.handler->sessionPlaybackState().value().processingState, SessionProcessingState::Ready);
    }

    // Every entry failing (the server is away): the engine keeps going
    // round the queue while sound is wanted, but after each whole round
    // that failed it waits longer, up to the cap, and picks up by itself
    // when an entry loads again. The pauses are lower bounds.
    void allFailingQueueBacksOffAndResumes()
    {
        // A 20 ms skip delay, an 80 ms round pause and a 200 ms cap keep the growth visible within
        // a few seconds.
        PlaybackTimings timings = quickTimings();
        timings.failedTrackSkipDelay = 20ms;
        timings.queueRetryPause = 80ms;
        timings.queueRetryPauseCap = 200ms;
        HandlerRig rig(timings);
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        rig.player->setFailingEntries({0, 1, 2});
        QElapsedTimer clock;
        clock.start();
        QList<qint64> seekTimes;
        // Stamps every error signal, the test's own first report included, so 13 stamps give the
        // 12 gaps checked below.
        connect(rig.player, &audio::AudioPlayer::errorOccurred, this, [&] { seekTimes << clock.elapsed(); });

        rig.player->reportError(0, "Could not establish connection to server.");
        // Round 1 at the short pause, round 2 at 80 ms, round 3 at 160 ms,
        // then the cap.
        QTRY_VERIFY_WITH_TIMEOUT(seekTimes.size() >= 13, 20000);
        // Each round is three failures. The first round waits the skip delay (20, 20). Later
        // rounds wait 80, then 160, and then are held at the 200 ms cap.
        const QList<qint64> minimumGaps{20, 20, 80, 80, 80, 160, 160, 160, 200, 200, 200, 200};
        for (int i = 0; i < minimumGaps.size(); ++i) {
            const qint64 gap = seekTimes[i + 1] - seekTimes[i];
            // Lets each gap fall up to 2 ms short of its minimum.
            QVERIFY2(gap >= minimumGaps[i] - 2, qPrintable(QStringLiteral("gap %1 was %2 ms").arg(i).arg(gap)));
        }
        // After all those rounds the engine is still trying. Sound stays wanted and the session
        // still says Buffering, never idle.
        QVERIFY(rig.handler->recovering());
        QCOMPARE(rig.handler->sessionPlaybackState().value().processingState, SessionProcessingState::Buffering);
        QVERIFY(rig.snapshot().playing);
        QVERIFY(rig.snapshot().recovering);

        // The server is back.
        rig.player->setFailingEntries({});
        // Waits for the seek task as well, so the last recorded call is final when it is compared.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering() && !rig.handler->seekTaskRunning(), 5000);
        QCOMPARE(rig.player->calls().last().text(), QString("play"));
        // The player itself is Ready again, and the session shows the same.
        QCOMPARE(rig.player->processingState(), ProcessingState::Ready);
        QCOMPARE(rig.handler->sessionPlaybackState().value().processingState, SessionProcessingState::Ready);

        // A track played: the count starts again, and with it the short pause.
        QCOMPARE(rig.handler->failuresInARow(), 0);
        // One failure of the entry now playing sets the count to 1. Once the next entry plays, it
        // is back to 0.
        rig.player->reportError(rig.player->currentIndex(), "Could not determine type of stream.");
        QCOMPARE(rig.handler->failuresInARow(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
        QCOMPARE(rig.handler->failuresInARow(), 0);
    }

    // A manually answered switch that fails with an error event counts as
    // a failure of the recovery's switch too.
    void failedRecoverySwitchReportedByTheEventMovesOn()
    {
        // The test answers each switch only after it has seen it, which a
        // busy machine may take longer than the rig's short time-out to do.
        PlaybackTimings timings = quickTimings();
        // The recovery's own switch time-out is stretched far beyond the five-second waits, so it
        // cannot fire before the test answers.
        timings.switchTimeout = 60s;
        HandlerRig rig(timings);
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        // Switches stay pending until the test completes or fails them by hand.
        rig.player->setSeekAnswer(TestPlayer::Answer::Manually);
        rig.player->clearCalls();

        rig.player->reportError(0, "Not Found");
        // The first pending switch is the recovery's move from 0 to #1.
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->pendingSeekCount(), 1, 5000);
        // Failing it with an error event sent must move the recovery on to #2. The event must not
        // start a second recovery.
        rig.player->failSeek("Not Found", TestPlayer::ErrorEvent::Sent);
        // The next switch, to #2, is now pending.
        QTRY_COMPARE_WITH_TIMEOUT(rig.player->pendingSeekCount(), 1, 5000);
        rig.player->completeSeek();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering(), 5000);
        QCOMPARE(rig.player->callTexts().join(QStringLiteral(", ")), QStringLiteral("seek 0 #1, seek 0 #2, play"));
        // Exactly one debug line, for the one failed switch, and it begins with the player's
        // message.
        QCOMPARE(rig.lines.size(), 1);
        QVERIFY(rig.lines.first().startsWith("Unable to switch the audio track: Not Found"));
    }

    // The rows tell apart a queue that runs out while sound is still wanted from one that runs out
    // after a pause.
    void completedQueueRestarts_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::newRow("while playback is wanted") << true;
        QTest::newRow("after a pause") << false;
    }
    void completedQueueRestarts()
    {
        QFETCH(bool, wanted);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        if (!wanted)
            QCoro::waitFor(rig.handler->pause());
        // The last entry, so a completed state means the whole queue ran out.
        rig.player->reportIndex(2);
        rig.player->clearCalls();
        QList<SessionProcessingState> published;
        // Records how many seeks had been made at each publication, so the order of publishing and
        // restarting can be checked.
        QList<qsizetype> seeksWhenPublished;
        rig.handler->sessionPlaybackState().subscribe([&](const SessionPlaybackState &state) {
            published << state.processingState;
            seeksWhenPublished << rig.player->callsOf(Kind::Seek).size();
        });

        // Reported with playing false. Whether a restart follows depends on the engine's own wish
        // for sound, not on this flag.
        rig.player->reportState(false, ProcessingState::Completed);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.handler->recovering() && !rig.handler->seekTaskRunning(), 5000);
        // The completed state goes out before the restart begins.
        QCOMPARE(published.first(), SessionProcessingState::Completed);
        // Zero seeks at the first publication shows Completed went out before the restart switched
        // back to #0.
        QCOMPARE(seeksWhenPublished.first(), 0);
        // After a pause no call follows, not even a seek.
        const QStringList expected = wanted ? QStringList{"seek 0 #0", "play"} : QStringList{};
        QCOMPARE(rig.player->callTexts(), expected);
    }

    // Steps: "noisy", "pause" / "duck" / "unknown" (interruption begins),
    // "pause end" (an interruption's end), "play" (the listener plays).
    void audioFocus_data()
    {
        // playerPauses counts pause calls to the player. wanted, resume and interruptions are the
        // handler's state after all steps.
        QTest::addColumn<bool>("playing");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("playerPauses");
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<int>("interruptions");
        // Noisy output pauses and drops the wish for sound. It sets no resume flag and counts no
        // interruption.
        QTest::newRow("becoming noisy pauses") << true << QStringList{"noisy"} << 1 << false << false << 0;
        QTest::newRow("duck is ignored") << true << QStringList{"duck"} << 0 << true << false << 0;
        QTest::newRow("first pause interruption pauses, wish kept")
            << true << QStringList{"pause"} << 1 << true << true << 1;
        QTest::newRow("unknown kind pauses too") << true << QStringList{"unknown"} << 1 << true << true << 1;
        // An interruption flagged as not beginning still pauses. The flag is never looked at.
        QTest::newRow("end mark is not looked at") << true << QStringList{"pause end"} << 1 << true << true << 1;
        // The listener's play in between starts sound again, yet the second interruption adds no
        // pause call. The count still reaches 2.
        QTest::newRow("only the first interruption pauses")
            << true << QStringList{"pause", "play", "pause"} << 1 << true << true << 2;
        // Nothing is playing, so no pause call goes out. The listener's play makes wanted true,
        // and resume stays false.
        QTest::newRow("interruption while paused")
            << false << QStringList{"pause", "play", "pause"} << 0 << true << false << 2;
    }
    void audioFocus()
    {
        QFETCH(bool, playing);
        QFETCH(QStringList, steps);
        QFETCH(int, playerPauses);
        QFETCH(bool, wanted);
        QFETCH(bool, resume);
        QFETCH(int, interruptions);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        if (playing)
            QCoro::waitFor(rig.handler->play());
        // Only the calls caused by the steps are counted.
        rig.player->clearCalls();

        for (const QString &step : steps) {
            if (step == "noisy")
                Q_EMIT rig.focus->becomingNoisy();
            else if (step == "play")
                QCoro::waitFor(rig.handler->play());
            else if (step == "duck")
                Q_EMIT rig.focus->interruption({true, AudioInterruptionKind::Duck});
            else if (step == "unknown")
                Q_EMIT rig.focus->interruption({true, AudioInterruptionKind::Unknown});
            else if (step == "pause")
                Q_EMIT rig.focus->interruption({true, AudioInterruptionKind::Pause});
            else if (step == "pause end")
                Q_EMIT rig.focus->interruption({false, AudioInterruptionKind::Pause});
        }
        // Pause calls are counted on the player, so an interruption that changes only the
        // handler's flags shows 0 here.
        QCOMPARE(rig.player->callsOf(Kind::Pause).size(), playerPauses);
        QCOMPARE(rig.handler->playbackWanted(), wanted);
        QCOMPARE(rig.handler->resumeAfterInterruption(), resume);
        QCOMPARE(rig.handler->interruptionCount(), interruptions);
    }

    void publishedSessionState_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<ProcessingState>("state");
        QTest::addColumn<SessionProcessingState>("published");
        // Each player state maps to the session state of the same name, whether playing or paused.
        QTest::newRow("idle") << false << ProcessingState::Idle << SessionProcessingState::Idle;
        QTest::newRow("loading, playing") << true << ProcessingState::Loading << SessionProcessingState::Loading;
        QTest::newRow("buffering, playing") << true << ProcessingState::Buffering << SessionProcessingState::Buffering;
        QTest::newRow("ready, paused") << false << ProcessingState::Ready << SessionProcessingState::Ready;
        QTest::newRow("ready, playing") << true << ProcessingState::Ready << SessionProcessingState::Ready;
        QTest::newRow("completed") << false << ProcessingState::Completed << SessionProcessingState::Completed;
    }
    void publishedSessionState()
    {
        QFETCH(bool, playing);
        QFETCH(ProcessingState, state);
        QFETCH(SessionProcessingState, published);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        // Index, position and buffered position are set before the state change, because a state
        // change is what publishes them.
        rig.player->reportIndex(1);
        rig.player->reportPosition(5s);
        rig.player->reportBufferedPosition(9s);
        rig.player->reportState(playing, state);

        const SessionPlaybackState &session = rig.handler->sessionPlaybackState().value();
        // The middle button follows playing: Pause while sound plays, Play otherwise.
        QCOMPARE(labels(session.controls), QStringList({"Previous", playing ? "Pause" : "Play", "Next"}));
        QCOMPARE(session.controls.at(0).action, SessionAction::SkipToPrevious);
        QCOMPARE(session.controls.at(1).action, playing ? SessionAction::Pause : SessionAction::Play);
        QCOMPARE(session.controls.at(2).action, SessionAction::SkipToNext);
        for (const auto &control : session.controls)
            QVERIFY(!control.iconResource.isEmpty());
        // All three buttons are shown in the compact view.
        QCOMPARE(session.compactActionIndices, QList<int>({0, 1, 2}));
        QCOMPARE(
            session.systemActions,
            (std::set<SessionAction>{SessionAction::Seek, SessionAction::SeekForward, SessionAction::SeekBackward}));
        QCOMPARE(session.processingState, published);
        QCOMPARE(session.playing, playing);
        // The 5 s and 9 s from the player come out as 5000 ms and 9000 ms.
        QCOMPARE(session.updatePosition, 5000ms);
        QCOMPARE(session.bufferedPosition, 9000ms);
        QCOMPARE(session.speed, 1.0);
        QCOMPARE(session.queueIndex, std::optional<int>(1));
        // Repeat-all matches the "loop all" the engine asks of the player on each load.
        QCOMPARE(session.repeatMode, SessionRepeatMode::All);
        QCOMPARE(session.shuffleMode, SessionShuffleMode::None);
        // No error code is published, even for the idle and completed rows.
        QVERIFY(!session.errorCode);
        QVERIFY(session.updateTime.isValid());
    }

    // The session state follows state changes only; the current item follows
    // the index.
    void sessionStateFollowsStateChangesOnly()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        int states = 0;
        // Counts every publication of the session state.
        rig.handler->sessionPlaybackState().subscribe([&](const SessionPlaybackState &) { ++states; });

        rig.player->reportIndex(2);
        rig.player->reportPosition(3s);
        rig.player->reportDuration(180s);
        rig.player->reportBufferedPosition(20s);
        // None of index, position, duration or buffered position publishes the session state by
        // itself.
        QCOMPARE(states, 0);
        // The session item follows the index at once and becomes track "c".
        QCOMPARE(rig.handler->sessionItem().value(), std::optional<SessionItem>(toSessionItem(tracks({"c"}).first())));
        // The queue index still shows 0 until a state change publishes the new one.
        QCOMPARE(rig.handler->sessionPlaybackState().value().queueIndex, std::optional<int>(0));

        // One state change publishes once, carrying the latest index 2 and position 3000 ms.
        rig.player->reportState(true, ProcessingState::Ready);
        QCOMPARE(states, 1);
        QCOMPARE(rig.handler->sessionPlaybackState().value().queueIndex, std::optional<int>(2));
        QCOMPARE(rig.handler->sessionPlaybackState().value().updatePosition, 3000ms);
    }
};

// Runs the slots without creating a GUI application.
QTEST_GUILESS_MAIN(TestPlaybackEvents)
#include "tst_playback_events.moc"
