// The listener's actions on the home screen: saved tracks and the playback
// rule, profiles, keyboard shortcuts, notices and external links.
#include <QSignalSpy>
#include <QTest>

#include "home_rig.h"
#include "task_outcome.h"

using namespace mossgate;
using namespace mossgate::test;

namespace {

// JSON text written with ' for ", so that the tests need no raw strings.
QByteArray json(const char *text)
{
    // Replaces every single quote with a double quote, so an outer 'k' becomes "k" and an inner \'
    // (written \\' in the source) becomes \", an escaped quote inside a JSON string value; for
    // example "{'a':'{\\'b\\':1}'}" turns into {"a":"{\"b\":1}"}.
    return QByteArray(text).replace('\'', '"');
}

// Two profiles: p1 (active, saved a) and p2 (saved c).
const QByteArray twoProfiles = json(
    "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'Ann\\',\\'savedTrackIds\\':[\\'a\\']},"
    "{\\'id\\':\\'p2\\',\\'name\\':\\'Bo\\',\\'savedTrackIds\\':[\\'c\\']}],\\'activeProfileId\\':\\'p1\\'}',"
    "'favorite_video_ids':['a']}");

// Keeps only play, pause and seek calls from the player's record, so loads, stops or volume
// changes made by the engine never disturb the comparisons; each call reads as text such as "play"
// or "seek 0 #2", where the number after # is the queue index the tests expect.
QStringList transport(const HomeRig &rig)
{
    return rig.player->callTexts({Kind::Play, Kind::Pause, Kind::Seek});
}

// Reads back what the rig has written: the profile library is stored as a JSON string inside the
// outer JSON document, so it is decoded twice, first the document and then that string.
std::optional<ListenerProfileLibrary> storedLibrary(const HomeRig &rig)
{
    const auto document = rig.json();
    // A missing file, a non-object document or an absent key all give nullopt, so tests that
    // dereference the result rely on a write having happened.
    if (!document.is_object() || !document.contains("listener_profiles_v1"))
        return std::nullopt;
    return ListenerProfileLibrary::tryDecode(
        QByteArray::fromStdString(document["listener_profiles_v1"].get<std::string>()));
}

} // namespace

class TestHomeActions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The active profile's saved tracks decide the engine's queue: with none saved the full
    // catalog plays, with some saved only those play, and selecting a row outside that queue only
    // shows a notice.
    void savedPlaylistDecidesWhatCanPlay()
    {
        HomeRig rig;
        rig.startWith({"a", "b", "c"});
        auto &state = *rig.state;
        // QTRY waits because the current track is only known once the engine reports the queue it
        // has loaded.
        QTRY_COMPARE(state.currentTrackId(), QStringLiteral("a"));
        QVERIFY(!state.hasPlayableFavorites());

        // The first saved track turns the full mix into that one track.
        state.toggleFavorite(QStringLiteral("b"), true);
        QVERIFY(state.hasPlayableFavorites());
        // One save is written everywhere at once: the library's saved set, the active profile, the
        // engine's queue, the flat favorite_video_ids list and the stored profile library.
        QCOMPARE(state.library().savedTrackIds().values(), QStringList{"b"});
        QCOMPARE(state.library().activeListenerProfile().savedTrackIds().values(), QStringList{"b"});
        QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList{"b"});
        QCOMPARE(rig.storedList("favorite_video_ids"), QStringList{"b"});
        QCOMPARE(storedLibrary(rig)->profiles().first().savedTrackIds().values(), QStringList{"b"});

        // An unsaved row cannot be played while the saved playlist plays.
        rig.player->clearCalls();
        state.selectPlaylistVideo(QStringLiteral("c"));
        QCOMPARE(rig.noticeTexts(), QStringList{"Save this track to the active playlist first to add it to playback."});
        // Queued events run before the empty comparison, so a play or seek posted late by the
        // rejected selection would still show up.
        QCoreApplication::processEvents();
        QCOMPARE(transport(rig), QStringList());

        state.selectPlaylistVideo(QStringLiteral("b"));
        // In the one-track saved queue b sits at index 0, so selecting it seeks to the start of
        // item 0 and then plays.
        QTRY_COMPARE(transport(rig), QStringList({"seek 0 #0", "play"}));

        // Removing the last saved track brings the full mix back.
        state.toggleFavorite(QStringLiteral("b"), false);
        QVERIFY(!state.hasPlayableFavorites());
        QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList({"a", "b", "c"}));
        QCOMPARE(rig.storedList("favorite_video_ids"), QStringList());
        rig.player->clearCalls();
        state.selectPlaylistVideo(QStringLiteral("c"));
        // With the full mix back, c is at index 2 again, and it plays with no notice.
        QTRY_COMPARE(transport(rig), QStringList({"seek 0 #2", "play"}));
    }

    // Stored saved ids that match no catalog track still count as saved but not as playable: the
    // library keeps "x", the full catalog is queued, and any row plays without a notice.
    void savedIdsOutsideCatalogPlayTheFullMix()
    {
        HomeRig rig;
        rig.seed(json("{'favorite_video_ids':['x']}"));
        rig.startWith({"a", "b", "c"});
        auto &state = *rig.state;
        QCOMPARE(state.library().savedTrackIds().values(), QStringList{"x"});
        QVERIFY(!state.hasPlayableFavorites());
        QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList({"a", "b", "c"}));
        state.selectPlaylistVideo(QStringLiteral("c"));
        QTRY_COMPARE(transport(rig), QStringList({"seek 0 #2", "play"}));
        QCOMPARE(rig.noticeTexts(), QStringList());
    }

    // Each row gives the typed text and the expected name: whitespace including tabs is trimmed, a
    // name already used by another profile is accepted, and blank or empty text creates nothing.
    void createListenerProfile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name"); // "" when nothing is created

        QTest::newRow("surrounding spaces") << "  Jamie \t"
                                            << "Jamie";
        QTest::newRow("same name as another") << "Ann"
                                              << "Ann";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void createListenerProfile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, name);

        HomeRig rig;
        rig.seed(twoProfiles);
        rig.startWith({"a", "b", "c"});
        auto &state = *rig.state;
        QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList{"a"});
        // The stored file is captured before creating, so a rejected name can be shown to have
        // written nothing at all.
        const QByteArray before = rig.file();

        // waitFor runs the coroutine to its end, processing events meanwhile, so everything below
        // sees the finished result.
        const std::optional<ListenerProfile> created = QCoro::waitFor(state.createListenerProfile(typed));
        if (name.isEmpty()) {
            QVERIFY(!created);
            QCOMPARE(state.library().profiles().size(), 2);
            QCOMPARE(state.activeProfileId(), QStringLiteral("p1"));
            QCOMPARE(rig.file(), before);
            return;
        }
        QVERIFY(created);
        QCOMPARE(created->id(), QStringLiteral("listener-1700000000123456"));
        QCOMPARE(created->name(), name);
        QCOMPARE(state.library().profiles().size(), 3);
        // The new profile is appended after p1 and p2 and becomes active at once, with an empty
        // saved set.
        QCOMPARE(state.library().profiles().last().id(), created->id());
        QCOMPARE(state.activeProfileId(), created->id());
        QCOMPARE(state.activeProfileName(), name);
        QVERIFY(state.library().savedTrackIds().isEmpty());
        // The new person hears the full catalog, and is stored active.
        QCOMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList({"a", "b", "c"}));
        const auto library = storedLibrary(rig);
        QVERIFY(library);
        QCOMPARE(library->activeProfileId(), created->id());
        QCOMPARE(library->profiles().size(), 3);
        // The flat favorite list follows the new active profile and is emptied, even though p1
        // still keeps its saved track a.
        QCOMPARE(rig.storedList("favorite_video_ids"), QStringList());
    }

    // Switching to p2 is tried with and without a loaded catalog; selecting the active profile or
    // an unknown id must change nothing.
    void selectListenerProfile_data()
    {
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<bool>("withCatalog");
        QTest::addColumn<bool>("switches");

        QTest::newRow("another profile") << "p2" << true << true;
        QTest::newRow("another profile, no catalog yet") << "p2" << false << true;
        QTest::newRow("the active one") << "p1" << true << false;
        QTest::newRow("an unknown id") << "zz" << true << false;
    }
    void selectListenerProfile()
    {
        QFETCH(QString, profileId);
        QFETCH(bool, withCatalog);
        QFETCH(bool, switches);

        HomeRig rig;
        rig.seed(twoProfiles);
        // make builds the state without starting it, so the no-catalog rows can leave the first
        // fetch unanswered.
        auto &state = rig.make();
        if (withCatalog) {
            rig.startWith({"a", "b", "c"});
            QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList{"a"});
        } else {
            state.start(); // the fetch stays unanswered
        }
        const QByteArray before = rig.file();
        // The spy proves that a selection which changes nothing emits no activeProfileChanged.
        QSignalSpy active(&state, &HomeScreenState::activeProfileChanged);

        QCoro::waitFor(state.selectListenerProfile(profileId));
        if (!switches) {
            QCOMPARE(state.activeProfileId(), QStringLiteral("p1"));
            QCOMPARE(active.count(), 0);
            // Not a byte of the stored file may change when no switch happens.
            QCOMPARE(rig.file(), before);
            return;
        }
        QCOMPARE(state.activeProfileId(), QStringLiteral("p2"));
        QCOMPARE(state.library().savedTrackIds().values(), QStringList{"c"});
        QCOMPARE(active.count(), 1);
        // Without a catalog the engine is not told; the set reaches it with the first one.
        QCOMPARE(rig.audioHandler->savedTrackIds().values(), withCatalog ? QStringList{"c"} : QStringList{});
        // Only with a catalog does the queue become p2's single saved track c.
        if (withCatalog)
            QCOMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList{"c"});
        // The stored library and the flat favorite list are both switched whether or not a catalog
        // has arrived.
        QCOMPARE(storedLibrary(rig)->activeProfileId(), QStringLiteral("p2"));
        QCOMPARE(rig.storedList("favorite_video_ids"), QStringList{"c"});
    }

    // The switch shows at once; an engine failure ends it before the write
    // and reaches the caller.
    void engineErrorEndsProfileSwitchBeforeWrite()
    {
        HomeRig rig;
        rig.seed(twoProfiles);
        rig.startWith({"a", "b", "c"});
        QTRY_COMPARE(trackIds(rig.audioHandler->activeQueue()), QStringList{"a"});
        // Load answers are held back, so the switch's queue load stays pending until the test
        // fails it by hand.
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);
        const QByteArray before = rig.file();

        // startTask runs the selection without waiting for it, so the state can be checked while
        // the load is still pending.
        auto selection = startTask(rig.state->selectListenerProfile(QStringLiteral("p2")));
        // The active id is already p2 before the engine has answered.
        QCOMPARE(rig.state->activeProfileId(), QStringLiteral("p2"));
        QTRY_COMPARE(rig.player->pendingLoadCount(), 1);
        rig.player->failLoad(QStringLiteral("device lost"));

        QTRY_VERIFY(selection->finished);
        // The failure reaches the task as a non-empty error text.
        QVERIFY(selection->error && !selection->error->isEmpty());
        // The shown profile stays p2 after the failure, yet the stored file is untouched.
        QCOMPARE(rig.state->activeProfileId(), QStringLiteral("p2"));
        QCOMPARE(rig.file(), before);
    }

    // Each row gives the key, press or release, auto-repeat, search focus, whether playback runs
    // beforehand, whether the key is handled, and the expected transport calls.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("keyDown");
        QTest::addColumn<bool>("autoRepeat");
        QTest::addColumn<bool>("searchFocused");
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("handled");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("right") << int(Qt::Key_Right) << true << false << false << false << true
                               << QStringList{"seek 0 #1"};
        // From index 0 of three tracks, Left wraps to the last one, index 2, while Right moves to
        // index 1.
        QTest::newRow("left wraps to the last")
            << int(Qt::Key_Left) << true << false << false << false << true << QStringList{"seek 0 #2"};
        QTest::newRow("space plays") << int(Qt::Key_Space) << true << false << false << false << true
                                     << QStringList{"play"};
        QTest::newRow("space pauses") << int(Qt::Key_Space) << true << false << false << true << true
                                      << QStringList{"pause"};
        // A focused search field takes Space and arrows for itself, so they are not handled and
        // cause no call.
        QTest::newRow("space while searching")
            << int(Qt::Key_Space) << true << false << true << false << false << QStringList{};
        QTest::newRow("left while searching")
            << int(Qt::Key_Left) << true << false << true << false << false << QStringList{};
        QTest::newRow("repeat of a held key")
            << int(Qt::Key_Right) << true << true << false << false << false << QStringList{};
        QTest::newRow("key up") << int(Qt::Key_Space) << false << false << false << false << false << QStringList{};
        QTest::newRow("another key") << int(Qt::Key_Up) << true << false << false << false << false << QStringList{};
    }
    void keys()
    {
        QFETCH(int, key);
        QFETCH(bool, keyDown);
        QFETCH(bool, autoRepeat);
        QFETCH(bool, searchFocused);
        QFETCH(bool, playing);
        QFETCH(bool, handled);
        QFETCH(QStringList, calls);

        HomeRig rig;
        rig.startWith({"a", "b", "c"});
        // Waiting for player status ensures there is a current index for the arrow keys to move
        // from.
        QTRY_VERIFY(rig.state->hasPlayerStatus());
        if (playing)
            QCoro::waitFor(rig.audioHandler->play());
        rig.player->clearCalls();
        rig.state->setSearchFieldFocused(searchFocused);

        // The return value says whether the key was consumed; unhandled rows must also produce no
        // call.
        QCOMPARE(rig.state->handleKeyEvent(key, keyDown, autoRepeat), handled);
        QCoreApplication::processEvents();
        QTRY_COMPARE(transport(rig), calls);
    }

    // Holding Right skips only once: the first press is handled, the five auto-repeats and the
    // release are not.
    void holdingRightSkipsOnce()
    {
        HomeRig rig;
        rig.startWith({"a", "b", "c"});
        QTRY_VERIFY(rig.state->hasPlayerStatus());
        rig.player->clearCalls();
        auto &state = *rig.state;
        QVERIFY(state.handleKeyEvent(Qt::Key_Right, true, false));
        for (int i = 0; i < 5; ++i)
            QVERIFY(!state.handleKeyEvent(Qt::Key_Right, true, true));
        QVERIFY(!state.handleKeyEvent(Qt::Key_Right, false, false));
        QTRY_COMPARE(transport(rig), QStringList{"seek 0 #1"});
        // Processing events and comparing again proves that no delayed second seek arrives.
        QCoreApplication::processEvents();
        QCOMPARE(transport(rig), QStringList{"seek 0 #1"});

        // Focus back on the page: Space acts again.
        state.setSearchFieldFocused(true);
        QVERIFY(!state.handleKeyEvent(Qt::Key_Space, true, false));
        state.setSearchFieldFocused(false);
        QVERIFY(state.handleKeyEvent(Qt::Key_Space, true, false));
        // The earlier seek stays in the record because calls were not cleared, so play is appended
        // after it.
        QTRY_COMPARE(transport(rig), QStringList({"seek 0 #1", "play"}));
    }

    // The first leaves at once (whatever time it had left); the second shows
    // once the screen reports the first gone, and leaves after its time.
    void noticesInQuickSuccession()
    {
        HomeRig rig;
        auto &state = rig.make();
        auto *notices = state.notices();
        // Showing a second notice while the first is shown marks the first as hiding at once; both
        // stay in the queue.
        state.showListenerNotice(QStringLiteral("first"));
        state.showListenerNotice(QStringLiteral("second"));

        QCOMPARE(notices->count(), 2);
        const int firstId = notices->notices().at(0).id;
        QVERIFY(notices->notices().at(0).hiding);
        QVERIFY(!notices->notices().at(1).hiding);
        // HidingRole exposes the same flag to the view through the model.
        QCOMPARE(notices->data(notices->index(0), NoticeQueue::HidingRole).toBool(), true);

        // Only after the screen reports the first notice gone does the second become the shown
        // one.
        notices->noticeHidden(firstId);
        // Read afresh each time: the notice shown, or none.
        const auto shown = [&]() -> std::optional<NoticeQueue::Notice> {
            const auto *notice = notices->shown();
            // Copies the notice, so each call of shown() reflects the queue at that moment.
            return notice ? std::optional(*notice) : std::nullopt;
        };
        QVERIFY(shown());
        QCOMPARE(shown()->text, QStringLiteral("second"));
        QTRY_VERIFY(shown() && shown()->hiding); // its time ran out
        notices->noticeHidden(shown()->id);
        // After the second's hide report the queue is empty.
        QCOMPARE(notices->count(), 0);
    }

    // A dismiss with another id is ignored, a dismiss of the shown notice starts hiding it, and
    // its action no longer runs once it is hiding; a live notice's action runs once and starts the
    // hide.
    void noticeWithActionLeavesWhenUsedOrDismissed()
    {
        HomeRig rig;
        auto &state = rig.make();
        auto *notices = state.notices();
        int pressed = 0;
        state.showListenerNotice(QStringLiteral("with action"), NoticeAction{QStringLiteral("GO"), [&] { ++pressed; }});
        const int id = notices->shown()->id;
        // ActionLabelRole carries the action's label to the view.
        QCOMPARE(notices->data(notices->index(0), NoticeQueue::ActionLabelRole).toString(), QStringLiteral("GO"));
        notices->dismiss(id + 1); // not the shown one
        QVERIFY(!notices->shown()->hiding);
        notices->dismiss(id);
        QVERIFY(notices->shown()->hiding);
        notices->pressAction(id); // already leaving
        QCOMPARE(pressed, 0);

        notices->noticeHidden(id);
        // With the first notice reported gone, the new one is shown at once and its action is
        // live.
        state.showListenerNotice(QStringLiteral("again"), NoticeAction{QStringLiteral("GO"), [&] { ++pressed; }});
        notices->pressAction(notices->shown()->id);
        QCOMPARE(pressed, 1);
        QVERIFY(notices->shown()->hiding);
    }

    void openLinks_data()
    {
        QTest::addColumn<bool>("youtube");
        QTest::addColumn<int>("answer");
        // "shown"; "none"; "gone" (destroyed while the launcher runs); "hidden" (its `visible` is false)
        QTest::addColumn<QString>("asker");
        QTest::addColumn<bool>("launched");
        QTest::addColumn<bool>("failureShown");

        // The launcher answers travel as int in the table and are cast back in openLinks.
        const int opened = int(TestUrlLauncher::Answer::Opened);
        const int notOpened = int(TestUrlLauncher::Answer::NotOpened);
        const int throws = int(TestUrlLauncher::Answer::Throws);
        QTest::newRow("opened") << false << opened << "shown" << true << false;
        // Only a not-opened answer with the asker shown or absent leads to a failure notice; an
        // asker destroyed during launch or hidden leads to none, and a throwing launcher gives an
        // error instead.
        QTest::newRow("not opened") << false << notOpened << "shown" << true << true;
        QTest::newRow("not opened, no asker") << false << notOpened << "none" << true << true;
        QTest::newRow("not opened, asker gone meanwhile") << false << notOpened << "gone" << true << false;
        QTest::newRow("not opened, asker hidden") << false << notOpened << "hidden" << true << false;
        QTest::newRow("launcher error") << false << throws << "shown" << true << false;
        QTest::newRow("youtube not opened") << true << notOpened << "shown" << true << true;
        // For the YouTube link a hidden asker means the launcher is never called at all.
        QTest::newRow("youtube, asker hidden") << true << notOpened << "hidden" << false << false;
    }
    void openLinks()
    {
        QFETCH(bool, youtube);
        QFETCH(int, answer);
        QFETCH(QString, asker);
        QFETCH(bool, launched);
        QFETCH(bool, failureShown);

        HomeRig rig;
        rig.launcher.answer = TestUrlLauncher::Answer(answer);
        auto &state = rig.make();
        // An earlier notice with an action is already shown, so any failure notice has to queue
        // behind it.
        state.showListenerNotice(QStringLiteral("earlier"), NoticeAction{QStringLiteral("SHOW"), {}});

        // The unique_ptr owns the asking object, so resetting it during launch destroys it in the
        // gone rows.
        auto part = std::make_unique<QObject>();
        QObject *askingPart = asker == QLatin1String("none") ? nullptr : part.get();
        if (asker == QLatin1String("gone"))
            rig.launcher.whileLaunching = [&] { part.reset(); };
        if (asker == QLatin1String("hidden"))
            part->setProperty("visible", false);
        const QString link = QStringLiteral("https://example.org/profile.php?id=1");
        // finishTask runs the task to its end and returns its outcome with finished and error.
        const auto opening = youtube
            ? finishTask(state.openYoutube(askingPart, link, QStringLiteral("Could not open the page.")))
            : finishTask(state.openExternal(askingPart, link, QStringLiteral("Could not open the page.")));
        QVERIFY(opening->finished);
        // Only a throwing launcher reports an error to the caller; a not-opened answer does not.
        QCOMPARE(opening->error.has_value(), answer == int(TestUrlLauncher::Answer::Throws));
        QCOMPARE(rig.launcher.launched, launched ? QStringList{link} : QStringList{});
        // A plain notice waits behind the one shown instead of replacing it.
        QCOMPARE(rig.noticeTexts(),
                 failureShown ? QStringList({"earlier [SHOW]", "Could not open the page."})
                              : QStringList{"earlier [SHOW]"});
        // The earlier notice is still shown and not hiding after any outcome.
        QVERIFY(!state.notices()->shown()->hiding);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestHomeActions)
#include "tst_home_actions.moc"
