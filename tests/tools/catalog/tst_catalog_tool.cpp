/*
 * Tests the catalog tool's three jobs with Qt Test: giving object keys track ids against a
 * previous manifest, writing manifest JSON, and checking a manifest's bytes. Data-driven slots
 * pair a *_data table with a slot that fetches each row, runs assignTrackIds or checkManifest on
 * it and compares the outcome. A local helper turns findings into "error: " or "warning: "
 * strings, so expected findings read as text. Manifests that are written or checked are also
 * loaded with RadioCatalog::fromManifestBytes, which ties the tool's verdicts to what the player
 * accepts.
 */
#include <QTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "catalog/radio_catalog.h"
#include "catalog_tool.h"

using namespace mossgate;
using namespace mossgate::catalogtool;

using KeysAndIds = QList<QPair<QString, QString>>;

namespace {

// Builds a PreviousManifest from the pairs in the given order, duplicates included, so a row can
// hand assignTrackIds a manifest with repeated keys or ids.
PreviousManifest previousOf(const KeysAndIds &keysAndIds)
{
    PreviousManifest previous;
    for (const auto &[key, id] : keysAndIds)
        previous.entries.append({key, id});
    return previous;
}

// Turns each finding, in report order, into one string. Error severity gets the prefix "error: "
// and anything else "warning: ", so rows can list the expected findings as plain text.
QStringList messages(const CheckReport &report)
{
    QStringList out;
    for (const auto &finding : report.findings)
        out << (finding.severity == Finding::Severity::Error ? "error: " : "warning: ") + finding.message;
    return out;
}

} // namespace

class TestCatalogTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the current keys, the previous manifest's key/id pairs and the ids expected
    // in key order. The expected ids come from derivedTrackId itself, so the rows fix which key
    // gets which kind of id, not the id's characters.
    void trackIds_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<KeysAndIds>("previous");
        QTest::addColumn<QStringList>("expected");

        const QString a = "a.mp3";
        const QString b = "b/Café.flac";
        QTest::newRow("no previous manifest: derived from the key")
            << QStringList{a, b} << KeysAndIds{} << QStringList{derivedTrackId(a), derivedTrackId(b)};
        QTest::newRow("a previous id stays with its key")
            << QStringList{a, b} << KeysAndIds{{b, "hand-picked"}} << QStringList{derivedTrackId(a), "hand-picked"};
        // Key "a.mp3" is gone, but its old id equals the 12-character id that "moved/a.mp3" would
        // derive and stays reserved, so the moved key falls back to the 16-character form.
        QTest::newRow("a moved file gets a new id; its old one is not given to another")
            << QStringList{"moved/a.mp3"} << KeysAndIds{{a, derivedTrackId("moved/a.mp3")}}
            << QStringList{derivedTrackId("moved/a.mp3", 16)};
        // Key a keeps its old id, which is b's derived id. That 12-character id is then taken, so
        // b gets its 16-character form and the two stay distinct.
        QTest::newRow("an id held by another key is never reused")
            << QStringList{a, b} << KeysAndIds{{a, derivedTrackId(b)}}
            << QStringList{derivedTrackId(b), derivedTrackId(b, 16)};
        // For key a the first pair "x" wins and "y" is dropped. b's own previous "x" is already
        // held by a, so b falls back to its derived id.
        QTest::newRow("duplicates in the previous manifest: the first wins")
            << QStringList{a, b} << KeysAndIds{{a, "x"}, {a, "y"}, {b, "x"}} << QStringList{"x", derivedTrackId(b)};
    }
    void trackIds()
    {
        QFETCH(QStringList, keys);
        QFETCH(KeysAndIds, previous);
        QFETCH(QStringList, expected);
        const QStringList ids = assignTrackIds(keys, previousOf(previous));
        QCOMPARE(ids, expected);
        // Besides matching the row, the assigned ids must all differ: a set built from them has as
        // many members as the list.
        QCOMPARE(QSet<QString>(ids.begin(), ids.end()).size(), ids.size());
    }

    // Fixes the shape of a derived id: repeated calls give the same id, the default length is 12,
    // a change of case in the key changes the id, and the 16-character id extends the 12-character
    // one.
    void derivedIdsDependOnTheKeyAlone()
    {
        QCOMPARE(derivedTrackId("a.mp3"), derivedTrackId("a.mp3"));
        QCOMPARE(derivedTrackId("a.mp3").size(), 12);
        QVERIFY(derivedTrackId("a.mp3") != derivedTrackId("A.mp3"));
        QVERIFY(derivedTrackId("a.mp3", 16).startsWith(derivedTrackId("a.mp3")));
    }

    // What scan writes, the player reads back unchanged.
    void writtenManifestsLoadInThePlayer()
    {
        // The first pair becomes loudnessLufs -17.3 and truePeakDbtp -2.1. The second part is
        // reused unchanged by the second entry through measured.file.
        const Measurement measured{{-17.3, -2.1}, {123456, "2026-12-16T20:00:00.000Z", QString(64, 'a')}};
        const QList<ManifestEntry> entries = {
            {"id1", "Café \"Lights\"", "Embersill", "Night Walks/Café Lights.flac", measured},
            {"id2", "Slow Tide", "", "Slow Tide.wav", Measurement{{-9.0, 0.3}, measured.file}},
            {"id3", "Mossgate Radio", "Mossgate Radio", "idents/ident.ogg", measured},
        };
        const QByteArray json = manifestJson(entries);
        const RadioCatalog catalog = RadioCatalog::fromManifestBytes(json);
        QCOMPARE(catalog.tracks().size(), 3);
        // The catalog reorders its tracks: the entry under idents/ (id3) comes first, then id1 and
        // id2 in written order. Each index below is therefore one higher than in entries.
        QCOMPARE(catalog.tracks()[0].id, QString("id3")); // station idents first
        QCOMPARE(catalog.tracks()[1].title, QString("Café \"Lights\""));
        QCOMPARE(catalog.tracks()[1].objectKey, QString("Night Walks/Café Lights.flac"));
        QCOMPARE(catalog.tracks()[2].artist, QString("Mossgate Radio")); // no artist tag: the default
        // An empty artist is not written as "artist": "", and the player then shows its default
        // artist, as the comparison above checks.
        QVERIFY(!json.contains("\"artist\": \"\""));
        QCOMPARE(catalog.tracks()[1].loudnessLufs, std::optional(-17.3));
        QCOMPARE(catalog.tracks()[1].truePeakDbtp, std::optional(-2.1));
        QCOMPARE(catalog.tracks()[2].loudnessLufs, std::optional(-9.0));
        QCOMPARE(catalog.tracks()[2].truePeakDbtp, std::optional(0.3));
        // The text check fixes the JSON layout: a space after the colon, the figure written as
        // -17.3, and more fields after it.
        QVERIFY(json.contains("\"loudnessLufs\": -17.3,"));
        // A manifest the tool writes must pass the tool's own check with no findings at all.
        QVERIFY(checkManifest(json).clean());
    }

    // Tracks without figures are listed (the player cannot level them),
    // figures of a wrong type are named, and a catalog with levelling off
    // needs none.
    void checkOfLoudnessFigures_data()
    {
        // Each row gives a manifest, the findings it must yield in order, and the tracks listed in
        // withoutFigures by index and id.
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("findings");
        QTest::addColumn<QStringList>("withoutFigures");
        // Entry a has both figures. b has none, and c's loudness is a string, so both are listed
        // as without figures. d has a loudness but no true peak, which warns without listing it.
        // c's integer true peak -1 draws no finding.
        QTest::newRow("figures, none, wrong types")
            << QByteArray(R"({"tracks": [
                {"id": "a", "title": "A", "objectKey": "a.mp3", "loudnessLufs": -14.2, "truePeakDbtp": -1.5},
                {"id": "b", "title": "B", "objectKey": "b.mp3"},
                {"id": "c", "title": "C", "objectKey": "c.mp3", "loudnessLufs": "-14", "truePeakDbtp": -1},
                {"id": "d", "title": "D", "objectKey": "d.mp3", "loudnessLufs": -20.5}]})")
            << QStringList{"warning: tracks[2] (id \"c\"): \"loudnessLufs\" is a string, not a number; the player "
                           "ignores it",
                           "warning: tracks[3] (id \"d\"): no true peak; the player only turns it down, never up"}
            << QStringList{"tracks[1] (id \"b\")", "tracks[2] (id \"c\")"};
        // With "levelling": false, neither b's missing figures nor c's string loudness give a
        // finding or a listing.
        QTest::newRow("levelling off") << QByteArray(R"({"levelling": false, "tracks": [
                {"id": "b", "title": "B", "objectKey": "b.mp3"},
                {"id": "c", "title": "C", "objectKey": "c.mp3", "loudnessLufs": "-14"}]})")
                                       << QStringList{} << QStringList{};
        // A levelling value that is not a boolean warns and counts as levelling on. a's figures
        // are complete, so nothing is listed.
        QTest::newRow("levelling of another type")
            << QByteArray(R"({"levelling": "off", "tracks": [
                {"id": "a", "title": "A", "objectKey": "a.mp3", "loudnessLufs": -14.2, "truePeakDbtp": -1.5}]})")
            << QStringList{"warning: \"levelling\" is a string, not true or false; the player levels the catalog"}
            << QStringList{};
    }
    void checkOfLoudnessFigures()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, findings);
        QFETCH(QStringList, withoutFigures);
        const CheckReport report = checkManifest(manifest);
        // Figure problems never make the player refuse a manifest here: it accepts every manifest
        // in these rows.
        QVERIFY(report.playerAccepts);
        QCOMPARE(messages(report), findings);
        QCOMPARE(report.withoutFigures, withoutFigures);
        // clean() holds exactly when there are neither findings nor tracks without figures.
        QCOMPARE(report.clean(), findings.isEmpty() && withoutFigures.isEmpty());
    }

    void check_data()
    {
        // Each row gives manifest bytes and the expected findings, which check() matches in order
        // as prefixes.
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QStringList>("expected");

        // Extra top-level fields and a null artist pass without findings.
        QTest::newRow("clean") << QByteArray(R"({"tracks": [
            {"id": "a", "title": "A", "artist": null, "objectKey": "a.mp3"},
            {"id": "b", "title": "B", "objectKey": "dir/b.mp3"}], "other": 1})")
                               << QStringList{};
        // The raw byte in the id is not valid UTF-8. Only the fixed start of the rejection message
        // is compared, and the reason that follows may vary.
        QTest::newRow("not UTF-8") << QByteArray("{\"tracks\": [{\"id\": \"\xff\"}]}")
                                   << QStringList{"error: the player rejects the manifest: "};
        QTest::newRow("not JSON") << QByteArray(R"({"tracks": [)")
                                  << QStringList{"error: the player rejects the manifest: The music catalog is not "
                                                 "valid JSON"};
        QTest::newRow("not an object")
            << QByteArray(R"([{"id": "a"}])")
            << QStringList{"error: the player rejects the manifest: The music catalog has an invalid format."};
        QTest::newRow("no tracks array")
            << QByteArray(R"({"tracks": {"id": "a"}})")
            << QStringList{"error: the player rejects the manifest: The music catalog does not contain tracks."};
        // Each entry that is not an object is skipped with one warning that names its JSON type.
        // The valid entry at tracks[1] draws none.
        QTest::newRow("entries the player skips")
            << QByteArray(R"({"tracks": [42, {"id": "a", "title": "A", "objectKey": "a.mp3"}, null, "x", [1]]})")
            << QStringList{"warning: tracks[0]: is a number, not an object; the player skips it",
                           "warning: tracks[2]: is null, not an object; the player skips it",
                           "warning: tracks[3]: is a string, not an object; the player skips it",
                           "warning: tracks[4]: is an array, not an object; the player skips it"};
        // Type errors are reported for every bad entry, not only the first. The entry without an
        // id is labelled "(no id)", and artist is the one field that also accepts null.
        QTest::newRow("wrong types fail the whole catalog, each one named")
            << QByteArray(R"({"tracks": [
                {"id": "a", "title": 7, "objectKey": "a.mp3"},
                {"id": "b", "title": "B", "objectKey": "b.mp3"},
                {"title": "C", "objectKey": "c.mp3"},
                {"id": "d", "title": "D", "artist": 1, "objectKey": "d.mp3"},
                {"id": "e", "title": "E", "objectKey": null}]})")
            << QStringList{"error: tracks[0] (id \"a\"): Track entry field \"title\" must be a string. The player "
                           "rejects the whole catalog because of this entry.",
                           "error: tracks[2] (no id): Track entry field \"id\" must be a string.",
                           "error: tracks[3] (id \"d\"): Track entry field \"artist\" must be a string or null.",
                           "error: tracks[4] (id \"e\"): Track entry field \"objectKey\" must be a string."};
        // Empty ids, repeated ids, blank titles (a single space counts) and repeated object keys
        // are warnings. Each duplicate points back to the first index that holds the same value.
        QTest::newRow("ids, titles and keys that surprise listeners")
            << QByteArray(R"({"tracks": [
                {"id": "a", "title": "A", "objectKey": "a.mp3"},
                {"id": "", "title": "B", "objectKey": "b.mp3"},
                {"id": "a", "title": "C", "objectKey": "c.mp3"},
                {"id": "d", "title": " ", "objectKey": "a.mp3"}]})")
            << QStringList{"warning: tracks[1] (id \"\"): the id is empty",
                           "warning: tracks[2] (id \"a\"): same id as tracks[0]",
                           "warning: tracks[3] (id \"d\"): the title is empty",
                           "warning: tracks[3] (id \"d\"): same object key \"a.mp3\" as tracks[0]"};
        // Keys the catalog server would refuse are errors: an empty key, a ".." or "." path
        // segment, and an embedded NUL. The last message is compared only up to its fixed start.
        QTest::newRow("keys that cannot be served")
            << QByteArray(R"({"tracks": [
                {"id": "a", "title": "A", "objectKey": ""},
                {"id": "b", "title": "B", "objectKey": "../b.mp3"},
                {"id": "c", "title": "C", "objectKey": "x/./c.mp3"},
                {"id": "d", "title": "D", "objectKey": "d\u0000.mp3"}]})")
            << QStringList{"error: tracks[0] (id \"a\"): the object key is empty",
                           "error: tracks[1] (id \"b\"): the catalog server refuses the object key \"../b.mp3\": it "
                           "has a \"..\" segment",
                           "error: tracks[2] (id \"c\"): the catalog server refuses the object key \"x/./c.mp3\": it "
                           "has a \".\" segment",
                           "error: tracks[3] (id \"d\"): the catalog server refuses the object key"};
    }
    void check()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QStringList, expected);
        const CheckReport report = checkManifest(manifest);
        const QStringList found = messages(report);
        // The number of findings must match exactly, but each message only has to start with its
        // expected text, so details added after it, such as a parser's reason, can vary.
        QCOMPARE(found.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(found[i].startsWith(expected[i]), qPrintable(found[i]));

        // The check and the player never disagree about loading the catalog.
        bool playerLoads = true;
        // playerAccepts must agree with the player's own loader, which shows rejection by throwing
        // CatalogError.
        try {
            (void)RadioCatalog::fromManifestBytes(manifest);
        } catch (const CatalogError &) {
            playerLoads = false;
        }
        QCOMPARE(report.playerAccepts, playerLoads);
        // A rejected manifest must also carry at least one error-level finding, so a rejection is
        // never reported with warnings alone.
        if (!playerLoads)
            QVERIFY(std::any_of(report.findings.cbegin(), report.findings.cend(),
                                [](const Finding &f) { return f.severity == Finding::Severity::Error; }));
    }

    void checkAgainstAFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The subfolder's name has a space and an accented letter, so the folder check must handle
        // such keys like plain ones.
        QVERIFY(QDir(folder.path()).mkpath("Night Walks"));
        for (const char *name : {"a.mp3", "Night Walks/Café Lights.flac"}) {
            QFile file(folder.filePath(QString::fromUtf8(name)));
            // Opening for writing creates an empty file, and the check accepts such files: only
            // the names have to exist.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Entries c, d and e must fail. c names no file, d's leading slash means it is not found,
        // and e names the subfolder, which does not count as an object.
        const QByteArray manifest = R"({"tracks": [
            {"id": "a", "title": "A", "objectKey": "a.mp3"},
            {"id": "b", "title": "B", "objectKey": "Night Walks/Café Lights.flac"},
            {"id": "c", "title": "C", "objectKey": "missing.ogg"},
            {"id": "d", "title": "D", "objectKey": "/a.mp3"},
            {"id": "e", "title": "E", "objectKey": "Night Walks"}]})";
        const CheckReport report = checkManifest(manifest, folder.path());
        const QStringList found = messages(report);
        // With a folder given, each missing object is an error whose message ends with the
        // folder's path.
        QCOMPARE(
            found,
            QStringList({
                QString("error: tracks[2] (id \"c\"): the object \"missing.ogg\" is missing from %1").arg(folder.path()),
                QString("error: tracks[3] (id \"d\"): the object \"/a.mp3\" is missing from %1").arg(folder.path()),
                QString("error: tracks[4] (id \"e\"): the object \"Night Walks\" is missing from %1").arg(folder.path()),
            }));
        // tracks counts every entry checked, the three failing ones included.
        QCOMPARE(report.tracks, 5);
    }
};

// Runs the test object under a core application without a GUI.
QTEST_GUILESS_MAIN(TestCatalogTool)
#include "tst_catalog_tool.moc"
