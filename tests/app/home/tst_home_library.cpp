// The listener library behind the home screen: restore with migration, the
// profile and history writes, and the new-song history across refreshes.
#include <QSignalSpy>
#include <QTest>

#include "home_rig.h"
#include "task_outcome.h"

using namespace mossgate;
using namespace mossgate::test;

namespace {

// "id:name:saved1,saved2;...|active", for compact comparisons.
QString describe(const QList<ListenerProfile> &profiles, const QString &activeId)
{
    // Each profile becomes id:name:saved ids joined with commas, profiles are joined with
    // semicolons, and the active id follows a bar. One profile p1 named Ann saving a gives
    // "p1:Ann:a|p1". The saved ids come from savedTrackIds().values(), so their order is the set's
    // own order.
    QStringList out;
    for (const auto &profile : profiles)
        out << profile.id() + ':' + profile.name() + ':' + profile.savedTrackIds().values().join(',');
    return out.join(';') + '|' + activeId;
}

// Ids are zero-padded to two digits, so numbered(3) gives t01, t02, t03 and numbered(20) ends at
// t20. A count of zero or less gives an empty list.
QStringList numbered(int count)
{
    QStringList ids;
    for (int i = 1; i <= count; ++i)
        ids << QStringLiteral("t%1").arg(i, 2, 10, QLatin1Char('0'));
    return ids;
}

// JSON text written with ' for ", so that the tests need no raw strings.
QByteArray json(const char *text)
{
    // Every single quote is replaced, including the escaped ones inside a nested string. So \\' in
    // the C++ source becomes \" in the JSON, which lets a whole profile library sit as a JSON
    // string inside the outer object.
    return QByteArray(text).replace('\'', '"');
}

// This is the file a first start writes: the shared-listening profile with no saved ids, encoded
// as a string under listener_profiles_v1, plus an empty favorite_video_ids list. Tests compare
// whole files against it byte for byte.
const QByteArray defaultLibraryFile = json(
    "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'shared-listening\\',\\'name\\':\\'Shared pl"
    "aylist\\',\\'savedTrackIds\\':[]}],\\'activeProfileId\\':\\'shared-listening\\'}','favorite_video_ids':[]}");

} // namespace

class TestHomeLibrary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With nothing seeded, restore yields the default library at once and writes it out. The first
    // catalog answer then becomes a silent history baseline.
    void firstStartWritesDefaultLibraryAndBaseline()
    {
        HomeRig rig;
        auto &state = rig.make();
        state.start();

        QVERIFY(state.libraryRestored());
        QCOMPARE(describe(state.library().profiles(), state.activeProfileId()),
                 QStringLiteral("shared-listening:Shared playlist:|shared-listening"));
        QVERIFY(state.library().savedTrackIds().isEmpty());
        // No catalog has arrived yet, and only a catalog sets the baseline.
        QVERIFY(!state.library().historyBaselineReady());
        QCOMPARE(rig.file(), defaultLibraryFile);

        // start() has begun exactly one catalog fetch, and answering it with twenty ids is what
        // creates the baseline.
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(numbered(20));
        QTRY_VERIFY(state.library().historyBaselineReady());
        // A baseline catalog raises no notice and marks nothing as new: all twenty ids simply
        // become known.
        QCOMPARE(rig.noticeTexts(), QStringList());
        QVERIFY(state.newSongs().isEmpty());
        QCOMPARE(rig.storedList("known_playlist_video_ids"), numbered(20));
        QCOMPARE(rig.storedList("new_playlist_video_ids"), QStringList());
        QCOMPARE(rig.storedBool("playlist_baseline_ready"), std::optional<bool>(true));
        // chopped(1) drops the default file's closing brace. The history keys must therefore
        // follow the members already written, with the earlier text left untouched.
        QVERIFY(rig.file().startsWith(defaultLibraryFile.chopped(1) + ','));
        // No copy of damaged values is written, because nothing stored was unreadable.
        QVERIFY(rig.storeLines.isEmpty());
    }

    void restore_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QStringList>("saved");
        // False means the file bytes after start() equal the seeded bytes exactly.
        QTest::addColumn<bool>("rewritten"); // the restore writes the library back

        // A file holding only the older favorites list migrates into the shared profile with those
        // ids, and the new form is written back.
        QTest::newRow("legacy single list")
            << json("{'favorite_video_ids':['a','b','c']}") << "shared-listening:Shared playlist:a,b,c|shared-listening"
            << QStringList{"a", "b", "c"} << true;
        // An active id that names no profile falls back to the first profile, p1. The legacy list
        // q is ignored because a usable library exists, and the file stays as stored.
        QTest::newRow("active id of no profile")
            << json("{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'A"
                    "nn\\',\\'savedTrackIds\\':[\\'a\\']},{\\'id\\':\\'p2\\',\\'name\\':\\'Bo\\'}],\\'"
                    "activeProfileId\\':\\'zz\\'}',"
                    "'favorite_video_ids':['q']}")
            << "p1:Ann:a;p2:Bo:|p1" << QStringList{"a"} << false;
        // The name " Bo " is trimmed to Bo. p1 has no savedTrackIds key and gets an empty set.
        QTest::newRow("second profile active")
            << json("{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'Ann\\'},"
                    "{\\'id\\':\\'p2\\',\\'name\\':\\' Bo "
                    "\\',\\'savedTrackIds\\':[\\'b\\',\\'c\\']}],\\'activeProfileId\\':\\'p2\\'}'}")
            << "p1:Ann:;p2:Bo:b,c|p2" << QStringList{"b", "c"} << false;
        // One blank name rejects the whole library, so restore falls back to migrating the legacy
        // list x.
        QTest::newRow("one invalid profile drops all") << json(
            "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'Ann\\'},"
            "{\\'id\\':\\'p2\\',\\'name\\':\\'  \\'}],\\'activeProfileId\\':\\'p1\\'}','favorite_video_ids':['x']}")
                                                       << "shared-listening:Shared playlist:x|shared-listening"
                                                       << QStringList{"x"} << true;
        // The library must be stored as a JSON string. An object in its place counts as unusable,
        // so the legacy list y is migrated.
        QTest::newRow("library stored as an object")
            << json("{'listener_profiles_v1':{'profiles':[{'id':'p1','name':'Ann'}]},'favorite_video_ids':['y']}")
            << "shared-listening:Shared playlist:y|shared-listening" << QStringList{"y"} << true;
        // Text that is not valid JSON yields the default library with no saved ids, and the file
        // is rewritten.
        QTest::newRow("unreadable file") << json("{'listener_profiles_v1':")
                                         << "shared-listening:Shared playlist:|shared-listening" << QStringList{}
                                         << true;
    }
    void restore()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        QFETCH(QStringList, saved);
        QFETCH(bool, rewritten);

        HomeRig rig;
        rig.seed(stored);
        auto &state = rig.make();
        // The spy is attached before start() so that emissions during restore are counted.
        QSignalSpy profilesChanged(&state, &HomeScreenState::activeProfileChanged);
        state.start(); // the file store answers at once: restored before the first fetch ends

        QVERIFY(state.libraryRestored());
        QCOMPARE(describe(state.library().profiles(), state.activeProfileId()), expected);
        QCOMPARE(state.library().savedTrackIds().values(), saved);
        QCOMPARE(state.activeProfileSavedCount(), saved.size());
        QVERIFY(profilesChanged.count() >= 1);
        QCOMPARE(state.profilesModel()->count(), state.library().profiles().size());

        // Compared by bytes, so a rewrite producing identical text would count as no write.
        QCOMPARE(rig.file() != stored, rewritten);
        if (rewritten) {
            // The library is stored as a string inside the outer JSON, so it is decoded a second
            // time to check what was written.
            const auto library = ListenerProfileLibrary::tryDecode(
                QByteArray::fromStdString(rig.json()["listener_profiles_v1"].get<std::string>()));
            QVERIFY(library);
            QCOMPARE(describe(library->profiles(), library->activeProfileId()), expected);
            // The legacy favorites list is also written, holding the same ids as the active
            // profile's saved set.
            QCOMPARE(rig.storedList("favorite_video_ids"), saved);
        }
    }

    // Stored values the restore could not use are replaced only after the
    // file that holds them has been kept beside it; the ids that could be
    // read survive the migration.
    void damagedValuesAreKeptBeforeTheyAreReplaced_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("saved");
        // The stored known ids are compared after the first catalog, a, b, c, has been answered.
        QTest::addColumn<QStringList>("known"); // stored after the first catalog (a, b, c)

        // The number 5 is dropped, and the readable strings a and b survive as saved ids.
        QTest::newRow("saved list with a number")
            << json("{'favorite_video_ids':['a',5,'b']}") << QStringList{"a", "b"} << QStringList{"a", "b", "c"};
        // An object in place of the list yields no saved ids at all.
        QTest::newRow("saved list of another type")
            << json("{'favorite_video_ids':{'a':1}}") << QStringList{} << QStringList{"a", "b", "c"};
        // The blank name rejects the library text, so the saved ids come from the legacy list c.
        QTest::newRow("library text with an invalid profile")
            << json("{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\' \\'}]}',"
                    "'favorite_video_ids':['c']}")
            << QStringList{"c"} << QStringList{"a", "b", "c"};
        // The known list is damaged instead, but the file must still be kept as a copy before it
        // is replaced.
        QTest::newRow("known list with a number")
            << json("{'known_playlist_video_ids':['a',true],'playlist_baseline_ready':true}") << QStringList{}
            << QStringList{"a", "b", "c"};
    }
    void damagedValuesAreKeptBeforeTheyAreReplaced()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, saved);
        QFETCH(QStringList, known);

        HomeRig rig;
        rig.seed(stored);
        // The screen starts with a, b, c as its first catalog answer.
        rig.startWith({"a", "b", "c"});
        QCOMPARE(rig.state->library().savedTrackIds().values(), saved);
        QTRY_COMPARE(rig.storedList("known_playlist_video_ids"), known);
        QCOMPARE(rig.storedList("favorite_video_ids"), saved);

        // The copy holds every stored member as it was (it is taken at the
        // first write that replaces one of them, maybe after other writes).
        QFile copy(rig.path() + QStringLiteral(".unreadable"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        const QByteArray copied = copy.readAll();
        // A null callback with exceptions off makes a malformed copy parse to a discarded value
        // instead of throwing. is_object() then fails and shows the copied text.
        const auto kept = nlohmann::ordered_json::parse(copied.cbegin(), copied.cend(), nullptr, false);
        // The seeded text is valid JSON, so the throwing parse is enough here.
        const auto original = nlohmann::ordered_json::parse(stored.cbegin(), stored.cend());
        QVERIFY2(kept.is_object(), copied.constData());
        // Each seeded member must appear in the copy with an equal value. Extra members in the
        // copy are allowed.
        for (const auto &[key, value] : original.items())
            QVERIFY2(kept.contains(key) && kept[key] == value, key.c_str());
        QCOMPARE(rig.storeLines.size(), 1); // one copy, however many values were replaced
        // The folder holds exactly two files: the store itself and its .unreadable copy.
        QCOMPARE(QDir(rig.folder).entryList(QDir::Files).size(), 2);
    }

    // Stored history is restored before any catalog arrives. New songs are shown only once a
    // catalog lists them.
    void restoredHistory()
    {
        HomeRig rig;
        rig.seed(json("{'known_playlist_video_ids':['a','b','c'],'new_playlist_video_ids':['c','b'],"
                      "'playlist_baseline_ready':true}"));
        auto &state = rig.make();
        state.start();
        QCOMPARE(state.library().knownTrackIds().values(), QStringList({"a", "b", "c"}));
        QCOMPARE(state.library().newTrackIds().values(), QStringList({"c", "b"}));
        QVERIFY(state.library().historyBaselineReady());
        QVERIFY(state.newSongs().isEmpty()); // no catalog yet

        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(QStringList{"a", "b", "c"});
        // newTrackIds keeps the stored order c, b, while the card follows the catalog order b, c.
        QTRY_COMPARE(idsOf(state.newSongs()), QStringList({"b", "c"})); // catalog order
        QCOMPARE(state.newSongCount(), 2);
        // The restored new ids were not added by this refresh, so no notice is raised.
        QCOMPARE(rig.noticeTexts(), QStringList());
    }

    void history_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QList<QStringList>>("catalogs"); // one per refresh
        QTest::addColumn<QStringList>("notices");
        QTest::addColumn<QStringList>("newIds");   // newTrackIds, in set order
        QTest::addColumn<QStringList>("newSongs"); // the card's list, in catalog order
        QTest::addColumn<QStringList>("known");
        // Whether the last catalog answer changed the file's bytes.
        QTest::addColumn<bool>("lastRefreshWrites");

        const QByteArray baseline = json(
            "{'known_playlist_video_ids':['a','b','c'],'new_playlist_video_ids':[],'playlist_baseline_ready':true}");
        const QString two = QStringLiteral("2 new songs added to your playlists. [SHOW]");
        const QString one = QStringLiteral("1 new song added to your playlists. [SHOW]");

        // With no stored history, the first catalog becomes the known set with nothing new.
        QTest::newRow("first run is the baseline") << QByteArray() << QList<QStringList>{numbered(20)} << QStringList{}
                                                   << QStringList{} << QStringList{} << numbered(20) << true;
        // d and e are missing from the known a, b, c, so one notice counts two songs. The known
        // ids are replaced by the catalog in its own order.
        QTest::newRow("two added") << baseline << QList<QStringList>{{"d", "a", "b", "e", "c"}} << QStringList{two}
                                   << QStringList{"d", "e"} << QStringList{"d", "e"}
                                   << QStringList{"d", "a", "b", "e", "c"} << true;
        QTest::newRow("one added") << baseline << QList<QStringList>{{"a", "b", "c", "d"}} << QStringList{one}
                                   << QStringList{"d"} << QStringList{"d"} << QStringList{"a", "b", "c", "d"} << true;
        // The first refresh adds d and e, and the second adds f. The new ids accumulate in
        // insertion order d, e, f, while the card lists f, d, e in catalog order.
        QTest::newRow("accumulates across refreshes")
            << baseline << QList<QStringList>{{"a", "b", "c", "d", "e"}, {"f", "a", "b", "c", "d", "e"}}
            << QStringList{two, one} << QStringList{"d", "e", "f"} << QStringList{"f", "d", "e"}
            << QStringList{"f", "a", "b", "c", "d", "e"} << true;
        // The stored new ids e and d stay. Only f is announced, as one song, and it is appended
        // after them.
        QTest::newRow("accumulates across runs")
            << json("{'known_playlist_video_ids':['a','b','c','d','e'],'new_playlist_video_ids':['e','d'],"
                    "'playlist_baseline_ready':true}")
            << QList<QStringList>{{"a", "b", "c", "d", "e", "f"}} << QStringList{one} << QStringList{"e", "d", "f"}
            << QStringList{"d", "e", "f"} << QStringList{"a", "b", "c", "d", "e", "f"} << true;
        // d is announced, then vanishes and is dropped from both the known and new ids. When it
        // returns it is not known, so it is announced again.
        QTest::newRow("removed and returned")
            << baseline << QList<QStringList>{{"a", "b", "c", "d"}, {"a", "b", "c"}, {"a", "b", "c", "d"}}
            << QStringList{one, one} << QStringList{"d"} << QStringList{"d"} << QStringList{"a", "b", "c", "d"} << true;
        // The stored new song d is absent from the catalog, so it leaves both lists with no
        // notice.
        QTest::newRow("unseen new song removed silently")
            << json("{'known_playlist_video_ids':['a','b','c','d'],'new_playlist_video_ids':['d'],"
                    "'playlist_baseline_ready':true}")
            << QList<QStringList>{{"a", "b", "c"}} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"a", "b", "c"} << true;
        // The same set in another order brings no news and no write, and the known ids keep their
        // stored order.
        QTest::newRow("reordered catalog") << baseline << QList<QStringList>{{"c", "b", "a"}} << QStringList{}
                                           << QStringList{} << QStringList{} << QStringList{"a", "b", "c"} << false;
        // An empty catalog sets no baseline, because baseline readiness follows a non-empty known
        // set, and nothing is written.
        QTest::newRow("empty catalog is no baseline") << QByteArray() << QList<QStringList>{{}} << QStringList{}
                                                      << QStringList{} << QStringList{} << QStringList{} << false;
        // A damaged known list: its strings are what is known; with none,
        // the catalog is a silent baseline again, never all news.
        QTest::newRow("known list with a number") << json(
            "{'known_playlist_video_ids':['a',7,'b'],'new_playlist_video_ids':[],'playlist_baseline_ready':true}")
                                                  << QList<QStringList>{{"a", "b", "c"}} << QStringList{one}
                                                  << QStringList{"c"} << QStringList{"c"} << QStringList{"a", "b", "c"}
                                                  << true;
        // With no string ids, the catalog is a silent baseline again, and the stored new id b is
        // dropped.
        QTest::newRow("known list of nothing but numbers")
            << json("{'known_playlist_video_ids':[1,2],'new_playlist_video_ids':['b'],'playlist_baseline_ready':true}")
            << QList<QStringList>{{"a", "b", "c"}} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"a", "b", "c"} << true;
        // A single string where a list belongs counts as no known ids, so the catalog becomes the
        // baseline.
        QTest::newRow("known list of another type")
            << json("{'known_playlist_video_ids':'a','playlist_baseline_ready':true}") << QList<QStringList>{{"a", "b"}}
            << QStringList{} << QStringList{} << QStringList{} << QStringList{"a", "b"} << true;
        // A ready flag without known ids still makes the catalog a silent baseline.
        QTest::newRow("baseline without known ids")
            << json("{'playlist_baseline_ready':true}") << QList<QStringList>{{"a", "b"}} << QStringList{}
            << QStringList{} << QStringList{} << QStringList{"a", "b"} << true;
        // The empty first catalog sets nothing, so the later catalog a becomes the baseline, not
        // news.
        QTest::newRow("baseline after an empty catalog")
            << QByteArray() << QList<QStringList>{{}, {"a"}} << QStringList{} << QStringList{} << QStringList{}
            << QStringList{"a"} << true;
    }
    void history()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QList<QStringList>, catalogs);
        QFETCH(QStringList, notices);
        QFETCH(QStringList, newIds);
        QFETCH(QStringList, newSongs);
        QFETCH(QStringList, known);
        QFETCH(bool, lastRefreshWrites);

        HomeRig rig;
        if (!stored.isEmpty())
            rig.seed(stored);
        rig.make();
        QByteArray beforeLast;
        // The first catalog answers the fetch that start() began; each later one comes from a
        // refresh.
        for (qsizetype i = 0; i < catalogs.size(); ++i) {
            if (i == 0) {
                rig.state->start(); // restores, maybe writing the library, then fetches
                QTRY_COMPARE(rig.catalog.pending.size(), 1);
                // Taken after start() so that restore's own migration writes are not counted
                // against the last refresh.
                beforeLast = rig.file();
                rig.catalog.answer(catalogs.at(i));
                QTRY_VERIFY(!rig.state->catalogLoading());
            } else {
                beforeLast = rig.file();
                rig.refreshWith(catalogs.at(i));
            }
            // Waits until the state holds this catalog before the next refresh, so that refreshes
            // never overlap.
            QTRY_COMPARE(rig.state->catalogTrackIds(), catalogs.at(i));
        }
        auto &state = *rig.state;
        QCOMPARE(rig.noticeTexts(), notices);
        QCOMPARE(state.library().newTrackIds().values(), newIds);
        QCOMPARE(idsOf(state.newSongs()), newSongs);
        QCOMPARE(state.library().knownTrackIds().values(), known);
        // Across every row, the baseline is ready exactly when some id is known.
        QCOMPARE(state.library().historyBaselineReady(), !known.isEmpty());

        QCOMPARE(rig.file() != beforeLast, lastRefreshWrites);
        if (lastRefreshWrites) {
            QCOMPARE(rig.storedList("known_playlist_video_ids"), known);
            QCOMPARE(rig.storedList("new_playlist_video_ids"), newIds);
            QCOMPARE(rig.storedBool("playlist_baseline_ready"), std::optional<bool>(true));
        }
    }

    // The single new song b raises a notice. Its action must request one scroll and start hiding
    // the notice.
    void announcementActionScrollsToNewSongs()
    {
        HomeRig rig;
        rig.seed(json("{'known_playlist_video_ids':['a'],'playlist_baseline_ready':true}"));
        rig.startWith({"a", "b"});
        auto &state = *rig.state;
        QSignalSpy scroll(&state, &HomeScreenState::scrollToNewSongsRequested);
        const auto *notice = state.notices()->shown();
        QVERIFY(notice && notice->action);
        state.notices()->pressAction(notice->id);
        QCOMPARE(scroll.count(), 1);
        QVERIFY(state.notices()->shown()->hiding);
    }

    // Marking songs seen clears the new ids but keeps every known id, and it writes both lists.
    void markNewSongsSeen()
    {
        HomeRig rig;
        rig.seed(json("{'known_playlist_video_ids':['a'],'playlist_baseline_ready':true}"));
        rig.startWith({"a", "b", "c"});
        auto &state = *rig.state;
        QCOMPARE(state.library().newTrackIds().values(), QStringList({"b", "c"}));

        QSignalSpy songs(&state, &HomeScreenState::newSongsChanged);
        state.markNewSongsSeen();
        QVERIFY(state.library().newTrackIds().isEmpty());
        QVERIFY(state.newSongs().isEmpty());
        QCOMPARE(songs.count(), 1);
        QCOMPARE(state.library().knownTrackIds().values(), QStringList({"a", "b", "c"}));
        QCOMPARE(rig.storedList("new_playlist_video_ids"), QStringList());
        QCOMPARE(rig.storedList("known_playlist_video_ids"), QStringList({"a", "b", "c"}));

        // With none to mark, nothing happens and nothing is written.
        QFile::remove(rig.path());
        // The store file was removed, so any write would recreate it and change what rig.file()
        // reports.
        state.markNewSongsSeen();
        QCOMPARE(songs.count(), 1);
        QCOMPARE(rig.file(), QByteArray("<missing>"));
    }

    // The restore's reads finish after the screen has gone: nothing changes,
    // nothing is written and no catalog is fetched.
    // Renaming and removing people: what is refused, who is active after a
    // removal, and what the store holds (the same stored form). A stored
    // library may lack the shared profile; removing its active person
    // brings the shared one back as active.
    void renameAndRemove_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // The name is everything after the second space, so it may itself contain spaces.
        QTest::addColumn<QString>("operation"); // "rename ID NAME" or "remove ID"
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("expected"); // describe() after the operation

        const QByteArray two = json(
            "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'shared-listening\\',\\'name\\':"
            "\\'Shared playlist\\',\\'savedTrackIds\\':[\\'c\\']},{\\'id\\':\\'p1\\',\\'name\\':"
            "\\'Ann\\',\\'savedTrackIds\\':[\\'a\\']}],\\'activeProfileId\\':\\'p1\\'}'}");
        const QByteArray withoutShared = json(
            "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'Ann\\',"
            "\\'savedTrackIds\\':[\\'a\\']},{\\'id\\':\\'p2\\',\\'name\\':\\'Bo\\',"
            "\\'savedTrackIds\\':[]}],\\'activeProfileId\\':\\'p1\\'}'}");
        // The name field is " Ann Lee ": splitting on single spaces gives an empty field, then
        // Ann, then Lee, then an empty field. Trimming leaves "Ann Lee".
        QTest::newRow("rename, trimmed") << two << "rename p1  Ann Lee " << true
                                         << "shared-listening:Shared playlist:c;p1:Ann Lee:a|p1";
        // The name is three spaces, which is blank after trimming, so the rename is refused and
        // nothing changes.
        QTest::newRow("blank name") << two << "rename p1    " << false
                                    << "shared-listening:Shared playlist:c;p1:Ann:a|p1";
        // Renaming the shared-listening profile is refused.
        QTest::newRow("the shared profile keeps its name")
            << two << "rename shared-listening Us" << false << "shared-listening:Shared playlist:c;p1:Ann:a|p1";
        QTest::newRow("unknown person") << two << "rename p9 X" << false
                                        << "shared-listening:Shared playlist:c;p1:Ann:a|p1";
        // Removing the active person makes the shared profile active.
        QTest::newRow("remove the active person")
            << two << "remove p1" << true << "shared-listening:Shared playlist:c|shared-listening";
        // The shared profile itself cannot be removed.
        QTest::newRow("the shared profile stays")
            << two << "remove shared-listening" << false << "shared-listening:Shared playlist:c;p1:Ann:a|p1";
        // Removing someone who is not active leaves p1 active.
        QTest::newRow("remove another person") << withoutShared << "remove p2" << true << "p1:Ann:a|p1";
        // The shared profile is put first, with no saved ids, and becomes active.
        QTest::newRow("remove the active one of a library without the shared profile")
            << withoutShared << "remove p1" << true << "shared-listening:Shared playlist:;p2:Bo:|shared-listening";
    }
    void renameAndRemove()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, operation);
        QFETCH(bool, done);
        QFETCH(QString, expected);
        HomeRig rig;
        rig.seed(stored);
        rig.startWith({"a", "b", "c"});
        const QByteArray before = rig.file();
        // The second space-separated field is the profile id.
        const QString id = operation.section(QLatin1Char(' '), 1, 1);
        // Both operations return a task whose finished value is the outcome, an optional bool that
        // must equal done.
        const auto outcome = operation.startsWith(QLatin1String("rename"))
            ? finishTask(rig.state->renameListenerProfile(id, operation.section(QLatin1Char(' '), 2)))->value
            : finishTask(rig.state->removeListenerProfile(id))->value;
        QCOMPARE(outcome, std::optional<bool>(done));
        QCOMPARE(describe(rig.state->library().profiles(), rig.state->activeProfileId()), expected);
        if (!done) {
            // A refused operation must leave the file byte for byte as it was.
            QCOMPARE(rig.file(), before);
            return;
        }
        // Stored at once, in the form a restore takes back.
        HomeRig again;
        again.seed(rig.file());
        again.startWith({"a", "b", "c"});
        QCOMPARE(describe(again.state->library().profiles(), again.state->activeProfileId()), expected);
        // The playback engine plays the active person's saved tracks.
        const QStringList saved = again.state->library().savedTrackIds().values();
        // An empty saved set makes the first rig's player queue the whole catalog a, b, c instead.
        QTRY_COMPARE(rig.player->queueTags(), saved.isEmpty() ? QStringList({"a", "b", "c"}) : saved);
    }

    void restoreFinishingAfterScreenGone_data()
    {
        QTest::addColumn<bool>("destroyed");
        // "Disposed" calls dispose() on a live state, while "destroyed" deletes the state
        // outright.
        QTest::newRow("disposed") << false;
        QTest::newRow("destroyed") << true;
    }
    void restoreFinishingAfterScreenGone()
    {
        QFETCH(bool, destroyed);

        HomeRig rig;
        rig.seed(json("{'favorite_video_ids':['a'],'known_playlist_video_ids':['a'],'playlist_baseline_ready':true}"));
        const QByteArray stored = rig.file();
        // The gated store holds the reads until gate->finish(), letting the screen go away while
        // they are still waiting.
        GatedPreferences gated(rig.fileStore);
        rig.store = &gated;
        auto &state = rig.make();
        state.start();
        QCOMPARE(gated.waitingReads, 5); // all five reads started together

        // After reset() the state reference dangles, so it is used below only when the state was
        // disposed.
        if (destroyed)
            rig.state.reset();
        else
            state.dispose();
        gated.gate->finish();
        QCOMPARE(gated.waitingReads, 0);

        if (!destroyed) {
            // The late reads are ignored: the disposed state keeps the default library and has no
            // known ids or baseline.
            QVERIFY(!state.libraryRestored());
            QCOMPARE(describe(state.library().profiles(), state.activeProfileId()),
                     QStringLiteral("shared-listening:Shared playlist:|shared-listening"));
            QVERIFY(state.library().savedTrackIds().isEmpty());
            QVERIFY(state.library().knownTrackIds().isEmpty());
            QVERIFY(!state.library().historyBaselineReady());
        }
        // Queued work is flushed so that any late catalog fetch or write would show up in the
        // checks.
        QCoreApplication::processEvents();
        QCOMPARE(rig.catalog.calls, 0);
        QCOMPARE(rig.file(), stored);
    }
};

QTEST_GUILESS_MAIN(TestHomeLibrary)
#include "tst_home_library.moc"
