// Transport commands and the one-at-a-time track switches and seeks.

#include <QTest>

#include "handler_rig.h"

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Runs one scripted step against the rig; returns the started task, if any.
std::shared_ptr<TaskOutcome> runStep(HandlerRig &rig, const QString &step)
{
    // Splits a step such as "seek 120000" on single spaces; the first word picks the action and
    // the second, for verbs that need one, is its argument (a position in milliseconds, a track
    // name or an index).
    const QStringList words = step.split(' ');
    const QString &verb = words.first();
    // Each verb that starts a handler task returns its outcome, so the caller can check later
    // whether it finished and with what error.
    if (verb == "next")
        return startTask(rig.handler->skipToNext());
    if (verb == "previous")
        return startTask(rig.handler->skipToPrevious());
    if (verb == "seek")
        return startTask(rig.handler->seek(audio::Duration(words.at(1).toLongLong())));
    if (verb == "playTrack")
        return startTask(rig.handler->playTrack(words.at(1)));
    if (verb == "play")
        return startTask(rig.handler->play());
    if (verb == "pause")
        return startTask(rig.handler->pause());
    // "complete" releases one seek the fake player is holding, and "report" makes the player
    // report a queue index; neither starts a task.
    if (verb == "complete")
        rig.player->completeSeek();
    else if (verb == "report")
        rig.player->reportIndex(words.at(1).toInt());
    else
        qFatal("unknown step %s", qPrintable(step));
    // Player-only steps yield a null outcome, so callers that may run them must test the pointer
    // before use, as requestsCoalesce does.
    return {};
}

// Filter for callTexts, so that requestsCoalesce compares only seek, play and pause calls and
// ignores anything else the player records.
const QList<Kind> transportCalls{Kind::Seek, Kind::Play, Kind::Pause};

} // namespace

class TestPlaybackTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Pins the defaults of a freshly constructed PlaybackTimings: 650 ms before a failed track is
    // skipped and 12 s allowed for a switch.
    void defaultTimings()
    {
        const PlaybackTimings timings;
        QCOMPARE(timings.failedTrackSkipDelay, std::chrono::milliseconds(650));
        QCOMPARE(timings.switchTimeout, std::chrono::milliseconds(12000));
    }

    // The rows show floored wrapping: (7 + 1) mod 5 gives 3, and -7 + 1 = -6 floored mod 5 gives 4
    // where C++'s % would give -1; in a one-entry queue every move lands on 0.
    void circularQueueIndexWraps_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        QTest::newRow("next from the last") << 4 << 5 << 1 << 0;
        QTest::newRow("index past the end") << 7 << 5 << 1 << 3;
        QTest::newRow("previous from the first") << 0 << 5 << -1 << 4;
        QTest::newRow("negative sum, floored") << -7 << 5 << 1 << 4;
        QTest::newRow("one-entry queue") << 0 << 1 << -1 << 0;
    }
    void circularQueueIndexWraps()
    {
        QFETCH(int, current);
        QFETCH(int, length);
        QFETCH(int, delta);
        QFETCH(int, expected);
        QCOMPARE(circularQueueIndex(current, length, delta), expected);
    }

    // Zero and negative lengths must both be refused, whatever the current index.
    void circularQueueIndexRejectsEmptyQueues_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -2;
    }
    void circularQueueIndexRejectsEmptyQueues()
    {
        QFETCH(int, length);
        // The call passes no delta, so its default is used; if nothing is thrown, QFAIL ends the
        // row.
        try {
            circularQueueIndex(3, length);
            QFAIL("no error");
        } catch (const InvalidArgumentError &error) {
            // The error must name the argument, echo the bad length widened to qint64, and carry
            // the fixed message.
            QCOMPARE(error.argumentName(), QString("queueLength"));
            QCOMPARE(error.invalidValue(), qint64(length));
            QCOMPARE(QString::fromUtf8(error.what()), QString("Must be positive."));
        }
    }

    // Expected calls read "seek <position> #<index>"; a reported index of -1 stands for no report,
    // in which case next still lands on #1, and an empty queue must produce no player call at all.
    void skipWrapsAround_data()
    {
        QTest::addColumn<int>("queueSize");
        QTest::addColumn<int>("reportedIndex"); // -1: the player reports none
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("next from the last") << 5 << 4 << "next" << QStringList{"seek 0 #0"};
        QTest::newRow("previous from the first") << 5 << 0 << "previous" << QStringList{"seek 0 #4"};
        QTest::newRow("next without a reported index") << 5 << -1 << "next" << QStringList{"seek 0 #1"};
        QTest::newRow("previous in a one-track queue") << 1 << 0 << "previous" << QStringList{"seek 0 #0"};
        QTest::newRow("next with an empty queue") << 0 << -1 << "next" << QStringList{};
    }
    void skipWrapsAround()
    {
        QFETCH(int, queueSize);
        QFETCH(int, reportedIndex);
        QFETCH(QString, command);
        QFETCH(QStringList, expected);
        HandlerRig rig;
        QStringList catalog;
        for (int i = 0; i < queueSize; ++i)
            catalog << QString(QChar('a' + i));
        rig.load(catalog);
        // Turns the -1 sentinel into an empty optional, so the player reports no index.
        rig.player->reportIndex(reportedIndex < 0 ? std::nullopt : std::optional<int>(reportedIndex));
        // Drops the calls made while loading, so only the command's own calls are compared.
        rig.player->clearCalls();

        const auto started = runStep(rig, command);
        // Dereferenced without a null check, because every command in these rows starts a task;
        // even the empty-queue row needs it to finish.
        QVERIFY(started->finished);
        QCOMPARE(rig.player->callTexts(), expected);
    }

    void soundAfterASwitch_data()
    {
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("wantedAfter");
        // The catalog has four tracks but the active queue only three, so "x" is outside it and
        // playTrack x makes no call; next keeps the earlier wish for sound, while playTrack turns
        // it on even when paused.
        QTest::newRow("next while paused stays silent") << false << "next" << QStringList{"seek 0 #1"} << false;
        QTest::newRow("next while playing plays") << true << "next" << QStringList{"seek 0 #1", "play"} << true;
        QTest::newRow("playTrack while paused plays")
            << false << "playTrack c" << QStringList{"seek 0 #2", "play"} << true;
        QTest::newRow("playTrack outside the active queue") << false << "playTrack x" << QStringList{} << false;
    }
    void soundAfterASwitch()
    {
        QFETCH(bool, wanted);
        QFETCH(QString, command);
        QFETCH(QStringList, expected);
        QFETCH(bool, wantedAfter);
        HandlerRig rig;
        rig.load({"a", "b", "c", "x"}, {"a", "b", "c"});
        if (wanted)
            QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();

        const auto started = runStep(rig, command);
        QVERIFY(started->finished);
        QVERIFY(!started->error);
        QCOMPARE(rig.player->callTexts(), expected);
        QCOMPARE(rig.handler->playbackWanted(), wantedAfter);
    }

    // Steps run while the player holds every seek until told; afterwards the
    // remaining seeks are completed one by one.
    void requestsCoalesce_data()
    {
        // Queue a–e with every seek held: both nexts count from the unreported index 0 and so go
        // to #1 twice; previous replaces a waiting next and, counting from 0, wraps to #4; a
        // waiting seek is overwritten by later ones or by a switch.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("finalIndex");
        QTest::addColumn<qint64>("finalPosition");
        QTest::newRow("two nexts before the index report move one track")
            << QStringList{"next", "next"} << QStringList{"seek 0 #1", "seek 0 #1"} << 1 << qint64(0);
        QTest::newRow("a next after the report moves on")
            << QStringList{"next", "complete", "next"} << QStringList{"seek 0 #1", "seek 0 #2"} << 2 << qint64(0);
        QTest::newRow("a seek during a switch lands in the new track")
            << QStringList{"next", "seek 120000"} << QStringList{"seek 0 #1", "seek 120000"} << 1 << qint64(120000);
        QTest::newRow("a switch drops a waiting seek") << QStringList{"seek 10000", "seek 120000", "next"}
                                                       << QStringList{"seek 10000", "seek 0 #1"} << 1 << qint64(0);
        QTest::newRow("rapid seeks collapse to the last")
            << QStringList{"seek 1000", "seek 2000", "seek 3000", "seek 4000"} << QStringList{"seek 1000", "seek 4000"}
            << 0 << qint64(4000);
        QTest::newRow("the latest switch wins")
            << QStringList{"seek 1000", "next", "previous"} << QStringList{"seek 1000", "seek 0 #4"} << 4 << qint64(0);
        QTest::newRow("playTrack then next: the later index, with sound")
            << QStringList{"seek 1000", "playTrack c", "next"} << QStringList{"seek 1000", "seek 0 #1", "play"} << 1
            << qint64(0);
        QTest::newRow("a switch with sound plays")
            << QStringList{"play", "next"} << QStringList{"play", "seek 0 #1", "play"} << 1 << qint64(0);
        QTest::newRow("pausing during a switch leaves it silent")
            << QStringList{"play", "next", "pause"} << QStringList{"play", "seek 0 #1", "pause"} << 1 << qint64(0);
    }
    void requestsCoalesce()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, expected);
        QFETCH(int, finalIndex);
        QFETCH(qint64, finalPosition);
        HandlerRig rig;
        rig.load({"a", "b", "c", "d", "e"});
        rig.player->clearCalls();
        // Manually holds each seek until completeSeek or failSeek is called, so later requests
        // pile up behind the first.
        rig.player->setSeekAnswer(TestPlayer::Answer::Manually);

        // Only outcomes of seeks and switches are collected; play and pause outcomes are left out
        // of the checks.
        QList<std::shared_ptr<TaskOutcome>> requests;
        QList<std::shared_ptr<TaskOutcome>> open; // made since the last completion
        for (const QString &step : steps) {
            const auto started = runStep(rig, step);
            // A completion ends the run that carried the earlier requests, so those may already be
            // finished and are dropped from the still-waiting list.
            if (step == "complete")
                open.clear();
            if (started
                && (step.startsWith("next") || step.startsWith("previous") || step.startsWith("seek")
                    || step.startsWith("playTrack"))) {
                requests << started;
                open << started;
            }
        }
        // Every request waits for the run that carries it out to end.
        for (const auto &request : std::as_const(open))
            QVERIFY(!request->finished);
        // Completing one seek may send the next waiting one, so the loop runs until the player
        // holds none.
        while (rig.player->pendingSeekCount() > 0)
            rig.player->completeSeek();

        QCOMPARE(rig.player->callTexts(transportCalls), expected);
        for (const auto &request : requests) {
            QVERIFY(request->finished);
            QVERIFY(!request->error);
        }
        // After draining, no seek task may remain, the snapshot must show the last target, and
        // nothing may have been printed.
        QVERIFY(!rig.handler->seekTaskRunning());
        QCOMPARE(rig.snapshot().currentIndex, std::optional<int>(finalIndex));
        QCOMPARE(rig.snapshot().position, audio::Duration(finalPosition));
        QVERIFY(rig.lines.isEmpty());
    }

    // Requested volumes are clamped into 0–1 before they reach the player and the snapshot.
    void volumeIsClamped_data()
    {
        QTest::addColumn<double>("requested");
        QTest::addColumn<double>("stored");
        QTest::newRow("above one") << 1.5 << 1.0;
        QTest::newRow("below zero") << -0.2 << 0.0;
        QTest::newRow("in range") << 0.25 << 0.25;
    }
    void volumeIsClamped()
    {
        QFETCH(double, requested);
        QFETCH(double, stored);
        HandlerRig rig;
        int publications = 0;
        // Counts every snapshot handed to this subscriber from here on; exactly one is expected
        // for the single setVolume call.
        rig.handler->snapshot().subscribe([&](const RadioPlaybackSnapshot &) { ++publications; });
        QCoro::waitFor(rig.handler->setVolume(requested));
        QCOMPARE(rig.player->volume(), stored);
        QCOMPARE(rig.snapshot().volume, stored);
        QCOMPARE(publications, 1);
    }

    // A failed or unanswered switch or seek is printed and swallowed, and the
    // request made meanwhile still runs.
    void failedSwitchesAndSeeksAreSwallowed_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("timesOut");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("expected");
        // In each row the first request fails or times out, one line is printed, and the seek 5000
        // made meanwhile is still sent; no retry and no play follow.
        QTest::newRow("failed switch") << "next" << false << "Unable to switch the audio track: Not Found"
                                       << QStringList{"seek 0 #1", "seek 5000"};
        QTest::newRow("failed seek") << "seek 90000" << false << "Unable to seek in the audio track: Not Found"
                                     << QStringList{"seek 90000", "seek 5000"};
        QTest::newRow("switch times out") << "next" << true << "Timed out while switching the desktop audio track."
                                          << QStringList{"seek 0 #1", "seek 5000"};
        QTest::newRow("seek times out") << "seek 90000" << true << "Timed out while seeking in the audio track."
                                        << QStringList{"seek 90000", "seek 5000"};
    }
    void failedSwitchesAndSeeksAreSwallowed()
    {
        QFETCH(QString, request);
        QFETCH(bool, timesOut);
        QFETCH(QString, line);
        QFETCH(QStringList, expected);
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        QCoro::waitFor(rig.handler->play());
        rig.player->clearCalls();
        rig.player->setSeekAnswer(TestPlayer::Answer::Manually);

        // The first request is held by the player; the second is made while it is still held, so
        // it waits behind it.
        const auto first = runStep(rig, request);
        const auto second = runStep(rig, "seek 5000");
        if (timesOut) {
            // Later requests are answered at once, so that only the first one
            // can run out of time however slowly the test machine runs.
            rig.player->setSeekAnswer(TestPlayer::Answer::AtOnce);
            // Runs the event loop for up to 5 s, in which the first request must time out and the
            // second must be sent and answered.
            QTRY_VERIFY_WITH_TIMEOUT(second->finished, 5000);
            // The player finishes the abandoned request late; nothing comes of it.
            rig.player->completeSeek();
        } else {
            // Fails the held first request; its line is printed at once, but its task stays open
            // because the same run goes on to carry out the waiting seek 5000.
            rig.player->failSeek("Not Found");
            QCOMPARE(rig.lines, QStringList{line});
            QVERIFY(!first->finished);
            // Answers the seek 5000, which ends the run and both tasks.
            rig.player->completeSeek();
        }

        QVERIFY(first->finished && second->finished);
        QVERIFY(!first->error && !second->error);
        // Neither retried nor followed by sound.
        QCOMPARE(rig.player->callTexts(), expected);
        QCOMPARE(rig.lines, QStringList{line});
        QVERIFY(!rig.handler->seekTaskRunning());
    }

    // Anything but the player's own failure ends the run with that error for
    // everyone waiting; what is still pending gets a run of its own.
    void unexpectedFailureEndsTheRun()
    {
        HandlerRig rig;
        rig.load({"a", "b", "c"});
        rig.player->clearCalls();
        rig.player->setSeekAnswer(TestPlayer::Answer::Manually);
        // Makes the rig's printing throw, so reporting the player's failure raises an error of
        // another kind.
        rig.debugOutputFails = true;

        // 1s becomes a seek to 1000 ms, held by the player.
        const auto seek = startTask(rig.handler->seek(1s));
        const auto next = startTask(rig.handler->skipToNext());
        rig.player->failSeek("Not Found"); // printing the failure throws
        // Both tasks end with the printing error, including the switch, which had not yet been
        // sent.
        QVERIFY(seek->finished && next->finished);
        QCOMPARE(seek->message(), QString("debug output broken"));
        QCOMPARE(next->message(), QString("debug output broken"));
        // The switch still pending when the run failed runs on its own.
        QVERIFY(rig.handler->seekTaskRunning());
        // The switch that was still pending is sent to the player as seek 0 #1 in a run of its
        // own.
        QCOMPARE(rig.player->callTexts(), QStringList({"seek 1000", "seek 0 #1"}));
        rig.player->completeSeek();
        // Answering that switch ends its run and leaves index 1 current.
        QVERIFY(!rig.handler->seekTaskRunning());
        QCOMPARE(rig.snapshot().currentIndex, std::optional<int>(1));
    }
};

// Runs the tests under a QCoreApplication, so no GUI application is created.
QTEST_GUILESS_MAIN(TestPlaybackTransport)
#include "tst_playback_transport.moc"
