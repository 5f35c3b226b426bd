// The new-song history's reconciliation with a catalog, as one table: what
// the history holds before, the catalog's ids, and what it holds after.
#include <QTest>

#include "library/playlist_history.h"

using namespace mossgate;

namespace {

// The ids as one string ("a,b,c"), so a failure shows the whole set.
QString listed(const OrderedStringSet &set)
{
    // Joins in set order, so each comparison also checks order; an empty set gives "", which
    // matches an empty column.
    return set.values().join(',');
}

QStringList split(const QString &ids)
{
    // Empty parts are skipped so an empty column becomes an empty list, not a list holding one
    // empty id; repeats are kept, which the repeated-ids row relies on.
    return ids.split(',', Qt::SkipEmptyParts);
}

} // namespace

// Qt runs reconcile once for each row that reconcile_data adds, pairing the two slots by name.
class TestPlaylistHistory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconcile_data()
    {
        // Sets as comma-separated ids, in set order.
        QTest::addColumn<QString>("known");
        QTest::addColumn<QString>("fresh");
        // Whether a baseline catalog has been taken; until it has, the first non-empty catalog
        // becomes the known list and nothing is announced.
        QTest::addColumn<bool>("baselineReady");
        QTest::addColumn<QString>("catalog");
        QTest::addColumn<QString>("knownAfter");
        QTest::addColumn<QString>("freshAfter");
        QTest::addColumn<bool>("baselineAfter");
        // How many ids this call announced, not the size of freshAfter: in the row with earlier
        // new ids, freshAfter holds three ids but added is 1.
        QTest::addColumn<int>("added");
        // False in every row whose after-state equals its before-state, including the reordered
        // catalog.
        QTest::addColumn<bool>("changed");

        QTest::newRow("first catalog is the silent baseline") << ""
                                                              << "" << false << "a,b,c"
                                                              << "a,b,c"
                                                              << "" << true << 0 << true;
        // Repeats collapse to their first occurrence: "b,a,b" becomes "b,a".
        QTest::newRow("baseline of a catalog with repeated ids") << ""
                                                                 << "" << false << "b,a,b"
                                                                 << "b,a"
                                                                 << "" << true << 0 << true;
        // An empty catalog leaves baselineReady false, so a later non-empty catalog is still taken
        // as the silent baseline.
        QTest::newRow("empty catalog is no baseline") << ""
                                                      << "" << false << ""
                                                      << ""
                                                      << "" << false << 0 << false;
        QTest::newRow("empty catalog changes a baseline in nothing") << "a,b"
                                                                     << "b" << true << ""
                                                                     << "a,b"
                                                                     << "b" << true << 0 << false;
        // The known list takes the catalog's order, d,a,b,e,c, while d and e, the two ids absent
        // from a,b,c, become the fresh list in that same order.
        QTest::newRow("new ids announced in catalog order") << "a,b,c"
                                                            << "" << true << "d,a,b,e,c"
                                                            << "d,a,b,e,c"
                                                            << "d,e" << true << 2 << true;
        // The new id f goes after the fresh ids already waiting, which keep their order e,d; added
        // counts only f.
        QTest::newRow("earlier new ids first, then the added ones") << "a,b,c,d,e"
                                                                    << "e,d" << true << "f,a,b,c,d,e"
                                                                    << "f,a,b,c,d,e"
                                                                    << "e,d,f" << true << 1 << true;
        // d is dropped from both lists without an announcement; the lists differ, so changed is
        // true while added stays 0.
        QTest::newRow("a new id that left the catalog goes silently") << "a,b,c,d"
                                                                      << "d" << true << "a,b,c"
                                                                      << "a,b,c"
                                                                      << "" << true << 0 << true;
        QTest::newRow("a known id that left the catalog") << "a,b,c"
                                                          << "" << true << "a,b"
                                                          << "a,b"
                                                          << "" << true << 0 << true;
        // Only the known list is consulted: d is not in it, so its return counts as one added id.
        QTest::newRow("an id that left and came back is news again") << "a,b,c"
                                                                     << "" << true << "a,b,c,d"
                                                                     << "a,b,c,d"
                                                                     << "d" << true << 1 << true;
        QTest::newRow("dismissed ids stay dismissed") << "a,b,c,d"
                                                      << "" << true << "a,b,c,d"
                                                      << "a,b,c,d"
                                                      << "" << true << 0 << false;
        QTest::newRow("dismissed ids beside an added one") << "a,b,c"
                                                           << "" << true << "a,b,c,d"
                                                           << "a,b,c,d"
                                                           << "d" << true << 1 << true;
        QTest::newRow("unseen new ids stay as they were") << "a,b,c"
                                                          << "c,b" << true << "a,b,c"
                                                          << "a,b,c"
                                                          << "c,b" << true << 0 << false;
        // The known list keeps its stored order a,b,c instead of taking c,b,a, and the unchanged
        // id set reports no change.
        QTest::newRow("a reordered catalog is no change") << "a,b,c"
                                                          << "b" << true << "c,b,a"
                                                          << "a,b,c"
                                                          << "b" << true << 0 << false;
        // A baseline whose known list was lost or damaged would announce
        // the whole catalog: it is taken as a silent baseline again.
        QTest::newRow("baseline with no valid known id") << ""
                                                         << "b" << true << "a,b"
                                                         << "a,b"
                                                         << "" << true << 0 << true;
    }
    void reconcile()
    {
        QFETCH(QString, known);
        QFETCH(QString, fresh);
        QFETCH(bool, baselineReady);
        QFETCH(QString, catalog);
        QFETCH(QString, knownAfter);
        QFETCH(QString, freshAfter);
        QFETCH(bool, baselineAfter);
        QFETCH(int, added);
        QFETCH(bool, changed);

        // Brace order is known ids, new ids, then baselineReady.
        const PlaylistHistory before{OrderedStringSet::fromList(split(known)), OrderedStringSet::fromList(split(fresh)),
                                     baselineReady};
        // The catalog goes in as a plain list, so repeated ids reach the function unmerged.
        const PlaylistHistoryUpdate update = reconcilePlaylistHistory(before, split(catalog));

        QCOMPARE(listed(update.history.knownTrackIds), knownAfter);
        QCOMPARE(listed(update.history.newTrackIds), freshAfter);
        QCOMPARE(update.history.baselineReady, baselineAfter);
        QCOMPARE(update.addedCount, added);
        QCOMPARE(update.changed, changed);
    }
};

// Expands to a main that runs every slot without creating an application object.
QTEST_APPLESS_MAIN(TestPlaylistHistory)
#include "tst_playlist_history.moc"
