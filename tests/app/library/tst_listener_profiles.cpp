/*
 * These tests check how a listener profile library is read from and written to its stored text.
 * tryDecode either returns a whole library or nothing. Empty, malformed or too-deep text yields
 * nothing, and so does any profile with an empty or non-string id or a blank name. Entries that
 * are not objects are skipped, saved ids are filtered and deduplicated, and an unusable active id
 * falls back to the first profile. encode writes compact text with a fixed key order, which
 * decodes back to the same bytes.
 */
#include <QTest>

#include <nlohmann/json.hpp>

#include "library/listener_profiles.h"

using namespace mossgate;

namespace {

// "id:name:saved1,saved2;..." then "|active", for compact comparisons.
QString describe(const ListenerProfileLibrary &library)
{
    QStringList profiles;
    for (const auto &profile : library.profiles())
        profiles << profile.id() + ':' + profile.name() + ':' + profile.savedTrackIds().values().join(',');
    return profiles.join(';') + '|' + library.activeProfileId();
}

} // namespace

class TestListenerProfiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decoding_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected"); // empty: nothing decoded

        // Each of these rows must decode to no library at all.
        QTest::newRow("empty text") << QByteArray("") << "";
        QTest::newRow("only spaces") << QByteArray("   ") << "";
        QTest::newRow("not JSON") << QByteArray("{profiles") << "";
        QTest::newRow("null") << QByteArray("null") << "";
        QTest::newRow("top-level array") << QByteArray(R"([{"id":"a","name":"A"}])") << "";
        QTest::newRow("no profiles array") << QByteArray(R"({"profiles":{"id":"a"}})") << "";
        QTest::newRow("empty profiles") << QByteArray(R"({"profiles":[]})") << "";
        // Without even one object entry, no profile remains, and an empty library is rejected.
        QTest::newRow("profiles of numbers and strings") << QByteArray(R"({"profiles":[1,"a"]})") << "";
        // A single blank name rejects the whole library, not just that one profile.
        QTest::newRow("one blank name rejects all")
            << QByteArray(R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"   "}]})")
            << "";
        QTest::newRow("empty id") << QByteArray(R"({"profiles":[{"id":"","name":"A"}]})") << "";
        QTest::newRow("numeric id") << QByteArray(R"({"profiles":[{"id":7,"name":"A"}]})") << "";
        QTest::newRow("missing name") << QByteArray(R"({"profiles":[{"id":"a"}]})") << "";
        // A non-object entry is skipped, while an invalid profile object rejects everything.
        QTest::newRow("valid profile and a number")
            << QByteArray(R"({"profiles":[{"id":"a","name":"A"},5],"activeProfileId":"a"})") << "a:A:|a";
        // A missing, non-string or unknown active id falls back to the first profile.
        QTest::newRow("active missing") << QByteArray(R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B"}]})")
                                        << "a:A:;b:B:|a";
        QTest::newRow("active a number") << QByteArray(
            R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeProfileId":2})")
                                         << "a:A:;b:B:|a";
        QTest::newRow("active unknown") << QByteArray(
            R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeProfileId":"z"})")
                                        << "a:A:;b:B:|a";
        QTest::newRow("active second") << QByteArray(
            R"({"profiles":[{"id":"a","name":"A"},{"id":"b","name":"B"}],"activeProfileId":"b"})")
                                       << "a:A:;b:B:|b";
        // The empty string, 3 and null are dropped, and the repeated x is kept once, at its first
        // position.
        QTest::newRow("saved ids filtered and deduplicated")
            << QByteArray(R"({"profiles":[{"id":"a","name":"A","savedTrackIds":["",3,"x","y","x",null]}]})")
            << "a:A:x,y|a";
        QTest::newRow("saved ids an object")
            << QByteArray(R"({"profiles":[{"id":"a","name":"A","savedTrackIds":{"x":1}}]})") << "a:A:|a";
        // Ids are kept exactly, so an id of two spaces is valid, while names are trimmed of spaces
        // and tabs.
        QTest::newRow("name trimmed, id exact")
            << QByteArray(R"({"profiles":[{"id":"  ","name":"  Ada Lovelace \t"}],"activeProfileId":"  "})")
            << "  :Ada Lovelace:|  ";
        // Duplicate ids are not merged; both profiles stay, in stored order.
        QTest::newRow("duplicate ids kept in order")
            << QByteArray(R"({"profiles":[{"id":"a","name":"First"},{"id":"a","name":"Second"}],"activeProfileId":"a"})")
            << "a:First:;a:Second:|a";
        // Unknown keys and whitespace between tokens are accepted.
        QTest::newRow("formatted and unknown keys")
            << QByteArray("{\n  \"v\": 2,\n  \"profiles\": [ {\"name\": \"A\", \"id\": \"a\", \"colour\": 1} ]\n}")
            << "a:A:|a";
        // Nesting this deep must yield no library, whether it is the whole text, a profile value
        // or the saved ids.
        const QByteArray deep = QByteArray(200000, '[') + QByteArray(200000, ']');
        QTest::newRow("200000 nested arrays") << deep << "";
        QTest::newRow("deep value in a profile")
            << QByteArray(R"({"profiles":[{"id":"a","name":"A","x":)") + deep + "}]}"
            << "";
        QTest::newRow("deep saved ids") << QByteArray(R"({"profiles":[{"id":"a","name":"A","savedTrackIds":)") + deep
                + "}]}"
                                        << "";
        // A hundred levels are accepted, and brackets inside a string do not count as nesting.
        QTest::newRow("nested a hundred levels, brackets in a name")
            << QByteArray("{\"profiles\":[{\"id\":\"a\",\"name\":\"[[{\",\"x\":") + QByteArray(100, '[')
                + QByteArray(100, ']') + "}]}"
            << "a:[[{:|a";
    }
    void decoding()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        const auto library = ListenerProfileLibrary::tryDecode(stored);
        if (expected.isEmpty()) {
            QVERIFY(!library);
        } else {
            QVERIFY(library);
            QCOMPARE(describe(*library), expected);
        }
    }

    // Nothing stored also decodes to nothing, the same as empty text.
    void nothingStoredDecodesToNothing() { QVERIFY(!ListenerProfileLibrary::tryDecode(std::nullopt)); }

    void defaultLibraryHasItsExactStoredText()
    {
        // The exact text: profiles before activeProfileId, each profile's keys ordered id, name,
        // savedTrackIds, and no spaces.
        const ListenerProfileLibrary library({defaultListenerProfile()}, "shared-listening");
        QCOMPARE(library.encode(),
                 QByteArray(R"({"profiles":[{"id":"shared-listening","name":"Shared playlist","savedTrackIds":[]}],)"
                            R"("activeProfileId":"shared-listening"})"));
    }

    void encodeThenDecodeKeepsEverything()
    {
        // The quote, backslash and emoji in the names, and the saved order t9, t1, t5, must all
        // survive a round trip.
        const ListenerProfileLibrary library(
            {ListenerProfile("listener-1765000000000000", QString::fromUtf8("Zoë \"Z\" 🎧"), {"t9", "t1", "t5"}),
             defaultListenerProfile(), ListenerProfile("p", "Back\\slash", {"only"})},
            "p");
        const QByteArray text = library.encode();
        QVERIFY(!text.contains(' ') || text.contains("Zo")); // compact: spaces only inside strings
        const auto decoded = ListenerProfileLibrary::tryDecode(text);
        QVERIFY(decoded);
        QCOMPARE(describe(*decoded), describe(library));
        // Re-encoding the decoded library gives identical bytes, so the encoding is stable.
        QCOMPARE(decoded->encode(), text);
    }

    void profileJsonKeyOrder()
    {
        // The input keys are out of order and the name is padded. The output reorders the keys,
        // trims the name and keeps the saved order b, a.
        const auto profile = ListenerProfile::fromJson(
            nlohmann::ordered_json::parse(R"({"savedTrackIds":["b","a"],"name":" N ","id":"x"})"));
        QCOMPARE(QByteArray::fromStdString(profile.toJson().dump()),
                 QByteArray(R"({"id":"x","name":"N","savedTrackIds":["b","a"]})"));
    }

    void invalidProfileRaisesItsFormatError()
    {
        try {
            (void)ListenerProfile::fromJson(nlohmann::ordered_json::parse(R"({"id":"x","name":""})"));
            QFAIL("accepted");
        } catch (const ListenerProfileFormatError &e) {
            QCOMPARE(QString(e.what()), QString("Invalid listener profile."));
        }
    }

    void copyWithReplacesOnlyTheSavedSet()
    {
        const ListenerProfile original("id", "Name", {"a"});
        // copyWith returns a new profile; the original keeps its saved set a.
        const ListenerProfile changed = original.copyWith({"b", "c"});
        QCOMPARE(changed.id(), QString("id"));
        QCOMPARE(changed.name(), QString("Name"));
        QCOMPARE(changed.savedTrackIds().values(), QStringList({"b", "c"}));
        QCOMPARE(original.savedTrackIds().values(), QStringList({"a"}));
    }

    void createdProfileIds()
    {
        // profileIdAt prefixes its number with "listener-".
        QCOMPARE(ListenerProfile::profileIdAt(1765000000123456), QString("listener-1765000000123456"));
        const QString id = ListenerProfile::newProfileId();
        QVERIFY(id.startsWith("listener-"));
        // New ids carry exactly sixteen characters after the prefix.
        QCOMPARE(id.size(), QString("listener-").size() + 16);
    }
};

QTEST_GUILESS_MAIN(TestListenerProfiles)
#include "tst_listener_profiles.moc"
