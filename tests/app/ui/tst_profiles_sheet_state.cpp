// The people sheet's state machine over the real controller and playback
// engine: what it shows after switching and creating, the blank name, the
// busy state, failures, and outcomes that arrive after the sheet closed.
// The engine holds its queue loads until the test answers them, which holds
// each operation of the controller halfway.
#include <QTest>

#include "home_rig.h"
#include "task_outcome.h"
#include "ui/listener_profiles_sheet_state.h"

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Two profiles: p1 (active, saved a) and p2 (saved c). JSON written with '
// for ", swapped before use.
QByteArray twoProfiles()
{
    return QByteArray(
               "{'listener_profiles_v1':'{\\'profiles\\':[{\\'id\\':\\'p1\\',\\'name\\':\\'Ann\\',"
               "\\'savedTrackIds\\':[\\'a\\']},{\\'id\\':\\'p2\\',\\'name\\':\\'Bo\\',\\'savedTrackIds\\':[\\'c\\']}],"
               "\\'activeProfileId\\':\\'p1\\'}','favorite_video_ids':['a']}")
        .replace('\'', '"');
}

QStringList rowIds(const ListenerProfilesSheetState &sheet)
{
    QStringList ids;
    const auto *rows = sheet.profiles();
    for (int row = 0; row < rows->rowCount(); ++row)
        ids << rows->data(rows->index(row), ListenerProfileListModel::ProfileIdRole).toString();
    return ids;
}

QString markedRow(const ListenerProfilesSheetState &sheet)
{
    const auto *rows = sheet.profiles();
    for (int row = 0; row < rows->rowCount(); ++row) {
        if (rows->data(rows->index(row), ListenerProfileListModel::IsActiveRole).toBool())
            return rows->data(rows->index(row), ListenerProfileListModel::ProfileIdRole).toString();
    }
    return {};
}

const QString newId = QStringLiteral("listener-1700000000123456"); // quickTimings' clock

struct SheetRig {
    HomeRig rig;
    ListenerProfilesSheetState sheet;

    SheetRig()
    {
        rig.seed(twoProfiles());
        sheet.setHomeState(&rig.make());
        rig.startWith({"a", "b", "c"});
        QTRY_COMPARE(rig.player->queue().size(), 1); // p1's saved track plays
        rig.player->setLoadAnswer(TestPlayer::Answer::Manually);
        sheet.open();
    }
};

} // namespace

class ProfilesSheetStateTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensWithTheControllersProfiles()
    {
        SheetRig s;
        QVERIFY(s.sheet.isOpen());
        QCOMPARE(rowIds(s.sheet), QStringList({"p1", "p2"}));
        QCOMPARE(s.sheet.activeProfileId(), QStringLiteral("p1"));
        QCOMPARE(markedRow(s.sheet), QStringLiteral("p1"));
        QCOMPARE(s.sheet.errorText(), QString());
        QVERIFY(!s.sheet.busy());
        QCOMPARE(ListenerProfilesSheetState::subtitle(0), QStringLiteral("Full mix"));
        QCOMPARE(ListenerProfilesSheetState::subtitle(1), QStringLiteral("1 saved track"));
        QCOMPARE(ListenerProfilesSheetState::subtitle(2), QStringLiteral("2 saved tracks"));
    }

    // Creating: busy until the controller is done (a second Enter meanwhile
    // creates nothing), then the new person last and marked, the field
    // empty; or the sheet's message, with the name kept for another try.
    void create_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("queueLoad"); // how the engine's queue load ends: "" none is asked
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("nameAfter");
        QTest::newRow("a name") << "Jamie"
                                << "loads" << QString() << QStringList{"p1", "p2", newId} << newId << QString();
        QTest::newRow("spaces around it")
            << "  Jamie "
            << "loads" << QString() << QStringList{"p1", "p2", newId} << newId << QString();
        QTest::newRow("blank") << "   " << QString() << "Enter a name for the saved playlist."
                               << QStringList{"p1", "p2"} << "p1"
                               << "   ";
        QTest::newRow("the engine fails") << "Jamie"
                                          << "fails"
                                          << "Could not create that playlist." << QStringList{"p1", "p2"} << "p1"
                                          << "Jamie";
    }
    void create()
    {
        QFETCH(QString, typed);
        QFETCH(QString, queueLoad);
        QFETCH(QString, error);
        QFETCH(QStringList, rows);
        QFETCH(QString, active);
        QFETCH(QString, nameAfter);
        SheetRig s;
        s.sheet.setName(typed);
        const auto creation = startTask(s.sheet.create());
        if (!queueLoad.isEmpty()) {
            QVERIFY(s.sheet.busy());
            QTRY_COMPARE(s.rig.player->pendingLoadCount(), 1);
            const auto again = startTask(s.sheet.create());
            QVERIFY(again->finished && !again->error);
            if (queueLoad == QLatin1String("loads"))
                s.rig.player->completeLoad();
            else
                s.rig.player->failLoad(QStringLiteral("device lost"));
        }
        QTRY_VERIFY(creation->finished);
        QVERIFY(!creation->error);
        QVERIFY(!s.sheet.busy());
        QCOMPARE(s.sheet.errorText(), error);
        QCOMPARE(rowIds(s.sheet), rows);
        QCOMPARE(s.sheet.activeProfileId(), active);
        QCOMPARE(markedRow(s.sheet), active);
        QCOMPARE(s.sheet.name(), nameAfter);
        QCOMPARE(s.rig.state->library().profiles().size(), queueLoad.isEmpty() ? 2 : 3); // one person at most
        QCOMPARE(s.rig.player->pendingLoadCount(), 0);

        // Another attempt clears the message at once.
        if (!error.isEmpty()) {
            s.rig.player->setLoadAnswer(TestPlayer::Answer::AtOnce);
            s.sheet.setName(QStringLiteral("Kim"));
            const auto retry = startTask(s.sheet.create());
            QCOMPARE(s.sheet.errorText(), QString());
            QTRY_VERIFY(retry->finished);
            QCOMPARE(s.sheet.errorText(), QString());
        }
    }

    // Switching: the mark moves once the controller has switched; the
    // active row does nothing; a failure leaves the mark where it was.
    void select_data()
    {
        QTest::addColumn<QString>("profileId");
        QTest::addColumn<QString>("queueLoad");
        QTest::addColumn<QString>("marked");
        QTest::newRow("another person") << "p2"
                                        << "loads"
                                        << "p2";
        QTest::newRow("the active one") << "p1" << QString() << "p1";
        QTest::newRow("the engine fails") << "p2"
                                          << "fails"
                                          << "p1";
    }
    void select()
    {
        QFETCH(QString, profileId);
        QFETCH(QString, queueLoad);
        QFETCH(QString, marked);
        SheetRig s;
        const auto selection = startTask(s.sheet.select(profileId));
        if (!queueLoad.isEmpty()) {
            QTRY_COMPARE(s.rig.player->pendingLoadCount(), 1);
            QCOMPARE(s.sheet.activeProfileId(), QStringLiteral("p1")); // not before the controller is done
            if (queueLoad == QLatin1String("loads"))
                s.rig.player->completeLoad();
            else
                s.rig.player->failLoad(QStringLiteral("device lost"));
        }
        QTRY_VERIFY(selection->finished);
        QVERIFY(!selection->error);
        QCOMPARE(s.sheet.activeProfileId(), marked);
        QCOMPARE(markedRow(s.sheet), marked);
        QCOMPARE(s.rig.state->activeProfileId(), profileId); // the home screen shows the switch at once
        QCOMPARE(s.rig.player->pendingLoadCount(), 0);
    }

    // An operation that ends after its sheet was closed, or closed and
    // opened again, completes on the home screen and changes nothing here.
    void outcomesOfAnEndedSessionAreIgnored_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("reopened");
        QTest::newRow("create, closed") << true << false;
        QTest::newRow("create, opened again") << true << true;
        QTest::newRow("select, closed") << false << false;
        QTest::newRow("select, opened again") << false << true;
    }
    void outcomesOfAnEndedSessionAreIgnored()
    {
        QFETCH(bool, create);
        QFETCH(bool, reopened);
        SheetRig s;
        s.sheet.setName(QStringLiteral("Jamie"));
        const auto operation = startTask(create ? s.sheet.create() : s.sheet.select(QStringLiteral("p2")));
        QTRY_COMPARE(s.rig.player->pendingLoadCount(), 1);
        s.sheet.close();
        QVERIFY(!s.sheet.isOpen());
        QCOMPARE(s.sheet.name(), QString());
        if (reopened)
            s.sheet.open();
        const QStringList rowsBefore = rowIds(s.sheet);
        const QString activeBefore = s.sheet.activeProfileId();

        s.rig.player->completeLoad();
        QTRY_VERIFY(operation->finished);
        QVERIFY(!operation->error);
        QCOMPARE(s.rig.state->activeProfileId(), create ? newId : QStringLiteral("p2"));
        QCOMPARE(rowIds(s.sheet), rowsBefore);
        QCOMPARE(s.sheet.activeProfileId(), activeBefore);
        QVERIFY(!s.sheet.busy());
        QCOMPARE(s.sheet.errorText(), QString());
    }
};

QTEST_MAIN(ProfilesSheetStateTest)
#include "tst_profiles_sheet_state.moc"
