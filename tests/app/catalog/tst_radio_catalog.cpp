/*
 * Checks how a manifest becomes a catalog: which titles count as the station, the order of the
 * tracks, each field's default and type rules, the loudness figures and the levelling switch, the
 * errors for rejected or undecodable bodies, and the stream address built from an object key. Many
 * tests compare the byte reader fromManifestBytes and the quick pass scanManifest against
 * documentOutcome, which parses the text into a full JSON tree and hands it to fromJson. outcome
 * renders any of these results, or its error, as a single string, so a match must hold field by
 * field and bit by bit.
 */
#include <cmath>

#include <QTest>

#include <nlohmann/json.hpp>

#include "catalog/manifest_scan.h"
#include "catalog/radio_catalog.h"

using namespace mossgate;
using Json = nlohmann::ordered_json;

class TestRadioCatalog : public QObject
{
    Q_OBJECT

private:
    // Returns the ids in catalog order, for the checks on sorting and on skipped entries.
    static QStringList ids(const RadioCatalog &catalog)
    {
        QStringList out;
        for (const auto &track : catalog.tracks())
            out << track.id;
        return out;
    }

    // A catalog written out whole (levelling, then each track's fields), or
    // an error's kind and text.
    template <typename Read>
    static QString outcome(Read read)
    {
        // Only the two catalog error types become text here. Any other exception escapes and fails
        // the test.
        try {
            const RadioCatalog catalog = read();
            // Levelling is written first, so two readers that agree on the tracks but not on the
            // switch still give different strings.
            QString text = catalog.levelling() ? "levelled" : "as recorded";
            for (const RadioTrack &track : catalog.tracks()) {
                // Figures to the last bit, the sign of a zero included.
                const auto figure = [](const std::optional<double> &value) {
                    // Seventeen significant digits print every double exactly, and signbit marks a
                    // negative zero. So -0 and 0, or two figures one bit apart, give different
                    // text, and an absent figure prints as "-".
                    return value ? QString::number(*value, 'g', 17) + (std::signbit(*value) ? "(-)" : "")
                                 : QString("-");
                };
                text += QString(" | %1, %2, %3, %4, %5, %6")
                            .arg(track.id, track.title, track.artist, track.objectKey, figure(track.loudnessLufs),
                                 figure(track.truePeakDbtp));
            }
            return text;
        } catch (const CatalogFormatError &e) {
            return QString("format error: ") + e.what();
        } catch (const CatalogTypeError &e) {
            return QString("type error: ") + e.what();
        }
    }

    // What the parsed document of a manifest gives.
    static QString documentOutcome(const QByteArray &manifest)
    {
        return outcome([&] {
            Json document;
            try {
                // Parse failures from the JSON library become a format error with this prefix.
                document = Json::parse(manifest.cbegin(), manifest.cend());
            } catch (const Json::exception &e) {
                throw CatalogFormatError(std::string("The music catalog is not valid JSON: ") + e.what());
            }
            // A top-level value that is not an object gets the invalid-format message, which the
            // readers under test must give as well.
            if (!document.is_object())
                throw CatalogFormatError("The music catalog has an invalid format.");
            // fromJson applies the track rules to the parsed tree, and this path is the reference
            // the byte readers are held to.
            return RadioCatalog::fromJson(document);
        });
    }

private Q_SLOTS:
    void stationTitles_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("station");
        QTest::newRow("exact") << "Mossgate Radio" << true;
        // Capital letters and surrounding spaces or tabs are ignored. The inner spacing must be a
        // single space, and no further word may follow.
        QTest::newRow("capitals, surrounding spaces") << "  MOSSGATE RADIO \t" << true;
        QTest::newRow("lower case") << "mossgate radio" << true;
        QTest::newRow("further word") << "Mossgate Radio Live" << false;
        QTest::newRow("two spaces inside") << "Mossgate  Radio" << false;
        QTest::newRow("empty") << "" << false;
    }
    void stationTitles()
    {
        QFETCH(QString, title);
        QFETCH(bool, station);
        QCOMPARE(isMossgateRadio(title), station);
    }

    void stationTracksComeFirstInManifestOrder()
    {
        const auto document = Json::parse(R"({"tracks": [
            {"id": "a", "title": "Song A", "objectKey": "a.mp3"},
            {"id": "s1", "title": "Mossgate Radio", "objectKey": "s1.mp3"},
            {"id": "b", "title": "Song B", "objectKey": "b.mp3"},
            {"id": "s2", "title": " mossgate radio ", "objectKey": "s2.mp3"}
        ], "extra": 1})");
        // The two station titles move ahead of the others, each group keeps its manifest order,
        // and the unknown top-level key is ignored. That gives s1, s2, a, b.
        QCOMPARE(ids(RadioCatalog::fromJson(document)), QStringList({"s1", "s2", "a", "b"}));
    }

    void entriesAndTheirFields()
    {
        const auto document = Json::parse(R"({"tracks": [
            {"id": "n", "title": "T", "artist": null, "objectKey": "k"},
            {"id": "m", "title": "T", "objectKey": "k", "unknown": [1]},
            {"id": "e", "title": "T", "artist": "", "objectKey": "k"},
            {"id": "x", "title": "T", "artist": "Quorvel", "objectKey": "k"},
            {"id": "x", "title": "Twice", "objectKey": "k2"},
            42, "text", null, [1, 2], true
        ]})");
        // A missing or null artist becomes the station title, an empty artist stays empty, a
        // repeated id is kept as a second track, and the five entries that are scalars or a list
        // are skipped without an error.
        const auto catalog = RadioCatalog::fromJson(document);
        QCOMPARE(ids(catalog), QStringList({"n", "m", "e", "x", "x"}));
        QCOMPARE(catalog.tracks()[0].artist, QString("Mossgate Radio"));
        QCOMPARE(catalog.tracks()[1].artist, QString("Mossgate Radio"));
        QCOMPARE(catalog.tracks()[2].artist, QString(""));
        QVERIFY(!catalog.tracks()[2].artist.isNull() || catalog.tracks()[2].artist.isEmpty());
        QCOMPARE(catalog.tracks()[3].artist, QString("Quorvel"));
        QCOMPARE(catalog.tracks()[4].title, QString("Twice"));
    }

    void loudnessFigures_data()
    {
        QTest::addColumn<QByteArray>("levelling"); // the top-level key and value, or empty
        QTest::addColumn<QByteArray>("figures");   // the entry's figure keys
        QTest::addColumn<std::optional<double>>("loudness");
        QTest::addColumn<std::optional<double>>("peak");
        const auto none = std::optional<double>();
        QTest::newRow("both numbers") << QByteArray() << QByteArray(R"("loudnessLufs": -9.5, "truePeakDbtp": -0.3)")
                                      << std::optional(-9.5) << std::optional(-0.3);
        QTest::newRow("integers") << QByteArray() << QByteArray(R"("loudnessLufs": -20, "truePeakDbtp": 1)")
                                  << std::optional(-20.0) << std::optional(1.0);
        QTest::newRow("absent") << QByteArray() << QByteArray() << none << none;
        QTest::newRow("strings") << QByteArray() << QByteArray(R"("loudnessLufs": "-9.5", "truePeakDbtp": "-1")")
                                 << none << none;
        QTest::newRow("null and an object")
            << QByteArray() << QByteArray(R"("loudnessLufs": null, "truePeakDbtp": {"db": -1})") << none << none;
        // Each figure is judged on its own: the boolean loudness is dropped while the number
        // beside it is kept.
        QTest::newRow("a boolean beside a number")
            << QByteArray() << QByteArray(R"("loudnessLufs": true, "truePeakDbtp": -2.5)") << none
            << std::optional(-2.5);
        // With levelling off, both figures are dropped even though they are valid numbers.
        QTest::newRow("levelling off") << QByteArray(R"("levelling": false,)")
                                       << QByteArray(R"("loudnessLufs": -9.5, "truePeakDbtp": -0.3)") << none << none;
        QTest::newRow("levelling on") << QByteArray(R"("levelling": true,)")
                                      << QByteArray(R"("loudnessLufs": -9.5, "truePeakDbtp": -0.3)")
                                      << std::optional(-9.5) << std::optional(-0.3);
        // Only the JSON literal false turns levelling off. The string "false" leaves it on.
        QTest::newRow("levelling of another type stays on")
            << QByteArray(R"("levelling": "false",)") << QByteArray(R"("loudnessLufs": -9.5, "truePeakDbtp": -0.3)")
            << std::optional(-9.5) << std::optional(-0.3);
    }

    // The figures are optional and never fail a catalog; only an exact
    // false turns levelling off, for every track.
    void loudnessFigures()
    {
        QFETCH(QByteArray, levelling);
        QFETCH(QByteArray, figures);
        QFETCH(std::optional<double>, loudness);
        QFETCH(std::optional<double>, peak);
        // This is the entry under test. The row's figure keys are appended after a comma only when
        // the row has some.
        const QByteArray entry = R"({"id": "a", "title": "A", "objectKey": "a.mp3")"
            + (figures.isEmpty() ? QByteArray() : ", " + figures) + "}";
        // The second entry's title has a leading space but still counts as the station, so that
        // entry sorts first and the entry under test sits at index 1.
        const QByteArray manifest = "{" + levelling + R"("tracks": [)" + entry
            + R"(, {"id": "b", "title": " Mossgate Radio", "objectKey": "b.ogg", "loudnessLufs": -30.25, "truePeakDbtp": -12}]})";
        const RadioCatalog catalog = RadioCatalog::fromManifestBytes(manifest);
        QCOMPARE(catalog.tracks().size(), 2);
        const RadioTrack &track = catalog.tracks()[1];
        QCOMPARE(track.id, QString("a"));
        QCOMPARE(track.loudnessLufs, loudness);
        QCOMPARE(track.truePeakDbtp, peak);
        // Levelling stays on when the key is absent or holds any value except false.
        QCOMPARE(catalog.levelling(), levelling != R"("levelling": false,)");
        const RadioTrack &ident = catalog.tracks()[0];
        // The station entry's own figures follow the switch too: kept while levelling is on and
        // dropped when it is off, which shows the switch applies to every track.
        QCOMPARE(ident.loudnessLufs.has_value(), catalog.levelling());
        if (catalog.levelling())
            QCOMPARE(*ident.loudnessLufs, -30.25);
    }

    void rejectedManifests_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString noTracks = "The music catalog does not contain tracks.";
        // A missing tracks key, an object, or null all give the same no-tracks format error.
        QTest::newRow("no tracks key") << QByteArray(R"({"items": []})") << "format" << noTracks;
        QTest::newRow("tracks is an object") << QByteArray(R"({"tracks": {}})") << "format" << noTracks;
        QTest::newRow("tracks is null") << QByteArray(R"({"tracks": null})") << "format" << noTracks;
        // A missing or mistyped field in an object entry is a type error. This differs from a
        // non-object entry, which is simply skipped.
        QTest::newRow("missing id") << QByteArray(R"({"tracks": [{"title": "t", "objectKey": "k"}]})") << "type"
                                    << "";
        QTest::newRow("null title") << QByteArray(R"({"tracks": [{"id": "i", "title": null, "objectKey": "k"}]})")
                                    << "type"
                                    << "";
        QTest::newRow("numeric objectKey")
            << QByteArray(R"({"tracks": [{"id": "i", "title": "t", "objectKey": 3}]})") << "type"
            << "";
        QTest::newRow("artist is a number")
            << QByteArray(R"({"tracks": [{"id": "i", "title": "t", "objectKey": "k", "artist": 7}]})") << "type"
            << "";
        // One bad entry rejects the whole catalog, even when valid entries come before it.
        QTest::newRow("bad entry after good ones")
            << QByteArray(R"({"tracks": [{"id": "i", "title": "t", "objectKey": "k"}, {"id": 1}]})") << "type"
            << "";
    }
    void rejectedManifests()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // An exception of any other type is not caught and fails the test. The message is compared
        // only for format errors.
        try {
            (void)RadioCatalog::fromManifestBytes(manifest);
            QFAIL("the manifest was accepted");
        } catch (const CatalogFormatError &e) {
            QCOMPARE(QString("format"), kind);
            QCOMPARE(QString::fromUtf8(e.what()), message);
        } catch (const CatalogTypeError &) {
            QCOMPARE(QString("type"), kind);
        }
    }

    // The body is read without building a document tree; what it yields
    // (tracks and their fields, levelling, or the kind and text of the error)
    // must be what reading the parsed document gives, in the corners where
    // a reader that follows the text could part from one that sees the whole.
    void bodyReadsAsTheParsedDocument_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        // Keys named tracks or id inside other values must not be taken for the real ones.
        QTest::newRow("keys in another order, extras nested")
            << QByteArray(R"({"x": {"tracks": 1}, "tracks": [{"objectKey": "k", "more": {"id": "no", "a": [1, {}]},
                "title": "T", "artist": "A", "id": "i", "loudnessLufs": -14, "truePeakDbtp": -1.5}]})");
        // With a repeated key the later value wins in the parsed tree, so the catalog holds only
        // b.
        QTest::newRow("a later tracks replaces an earlier one")
            << QByteArray(R"({"tracks": [{"id": "a", "title": "A", "objectKey": "a"}],
                "tracks": [{"id": "b", "title": "B", "objectKey": "b"}]})");
        // The later object replaces the good list, so the outcome is the no-tracks error.
        QTest::newRow("a later tracks that is not a list")
            << QByteArray(R"({"tracks": [{"id": "a", "title": "A", "objectKey": "a"}], "tracks": {}})");
        // The bad entry sits in a list that a later key replaces, so it must raise nothing. The
        // byte reader therefore has to hold entry errors back until the list is final.
        QTest::newRow("a bad entry forgotten with its list")
            << QByteArray(R"({"tracks": [{"id": 1}], "tracks": [{"id": "b", "title": "B", "objectKey": "b"}]})");
        // Within an entry the last duplicate counts: id "i" makes the entry valid, the null artist
        // gets the default, and the loudness text "loud" gives no figure.
        QTest::newRow("the last of duplicate fields")
            << QByteArray(R"({"tracks": [{"id": 1, "id": "i", "title": "T", "objectKey": "k", "artist": 3,
                "artist": null, "loudnessLufs": -9, "loudnessLufs": "loud"}]})");
        QTest::newRow("a field that holds a list")
            << QByteArray(R"({"tracks": [{"id": ["i"], "title": "T", "objectKey": "k"}]})");
        QTest::newRow("an artist that is an object")
            << QByteArray(R"({"tracks": [{"id": "i", "title": "T", "objectKey": "k", "artist": {}}]})");
        // An entry object inside a list is skipped like any other non-object, so its inner track
        // is never read. The station entry i then moves first.
        QTest::newRow("lists and scalars among the entries") << QByteArray(
            R"({"tracks": [[{"id": "n", "title": "N", "objectKey": "n"}], 2, {"id": "i", "title": "Mossgate Radio",
                "objectKey": "k"}, {"id": "j", "title": "J", "objectKey": "j", "artist": ""}]})");
        // Levelling that arrives after the tracks must still drop the figures already read, so the
        // reader cannot settle figures as it meets them.
        QTest::newRow("levelling off after the tracks") << QByteArray(
            R"({"tracks": [{"id": "i", "title": "T", "objectKey": "k", "loudnessLufs": -14}], "levelling": false})");
        QTest::newRow("levelling given as text") << QByteArray(
            R"({"levelling": "false", "tracks": [{"id": "i", "title": "T", "objectKey": "k", "loudnessLufs": -14}]})");
        // The bad entry comes before the broken syntax, yet the outcome must be the parser's
        // format error, not a type error.
        QTest::newRow("a bad entry, then broken JSON")
            << QByteArray(R"({"tracks": [{"id": 1, "title": "T", "objectKey": "k"}, {"id": ]})");
        // The number that replaces the list gives the no-tracks format error. The earlier list's
        // bad entry raises nothing.
        QTest::newRow("a bad entry in a list that is replaced by a number")
            << QByteArray(R"({"tracks": [{"title": "T"}], "tracks": 5})");
        // Only a top-level tracks key counts, so this row gives the no-tracks error.
        QTest::newRow("an object whose tracks sit deeper") << QByteArray(R"({"catalog": {"tracks": []}})");
        // Trailing text must get the same outcome that the parser of the tree gives it.
        QTest::newRow("text after the object") << QByteArray(R"({"tracks": []} {})");
        QTest::newRow("the same artist on many tracks")
            << QByteArray(R"({"tracks": [{"id": "1", "title": "T", "objectKey": "k", "artist": "Ann"},
                {"id": "2", "title": "U", "objectKey": "l", "artist": "Ann"}]})");
    }
    void bodyReadsAsTheParsedDocument()
    {
        QFETCH(QByteArray, manifest);
        // The two rendered outcomes must be equal in full, whether they hold tracks or an error's
        // kind and text.
        QCOMPARE(outcome([&] { return RadioCatalog::fromManifestBytes(manifest); }), documentOutcome(manifest));
    }

    // A well-formed manifest is read in one quick pass over its bytes, which
    // must give what the parsed document gives; anything it cannot read with
    // certainty it leaves to the careful reader (and it never takes a text
    // the parser refuses).
    void quickScanReadsAsTheParsedDocument_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<bool>("scanned"); // read by the quick pass itself
        // Plain literals for text with unbalanced brackets or backslashes,
        // which moc misreads in raw strings.
        const auto manifest = [](const QByteArray &entry) {
            // Every row's entry follows one valid entry, so a row changes only what the second
            // entry holds.
            return "{\"tracks\": [{\"id\": \"a\", \"title\": \"A\", \"objectKey\": \"a\"}, " + entry + "]}";
        };
        // Every escape form, a surrogate pair included, must decode exactly as the parser decodes
        // it. The quick pass handles all of them on its own.
        QTest::newRow("escapes in every field")
            << manifest("{\"id\": \"\\u0069\\\"d\", \"title\": \"Caf\\u00e9 \\ud83c\\udfb5 \\/\\\\\\b\\f\\n\\r\\t\", "
                        "\"objectKey\": \"x\\u002Fy\","
                        "\"artist\": \"\\u00c6r\\u00f8\"}")
            << true;
        // Escaped key names must still match id, title, artist and loudnessLufs.
        QTest::newRow("escaped keys") << manifest("{\"\\u0069d\": \"i\", \"titl\\u0065\": \"T\", \"objectKey\": \"k\","
                                                  "\"\\u0061rtist\": null, \"loudness\\u004cufs\": -3}")
                                      << true;
        QTest::newRow("white space of every kind")
            << QByteArray(" \r\n\t{ \"tracks\" :\t[ { \"id\" : \"i\" ,\r\n\"title\":\"T\",\"objectKey\":\"k\" } ] } \n")
            << true;
        // -0 and -0.0 must keep their negative sign, which outcome prints as "(-)". The 24-digit
        // integer in an ignored list must not stop the pass.
        QTest::newRow("numbers of every form") << manifest(R"({"id": "i", "title": "T", "objectKey": "k",
            "loudnessLufs": -0, "truePeakDbtp": -0.0, "x": [0, -1, 1.5e3, 2E-2, 1e+2, 123456789012345678901234]})")
                                               << true;
        // The 23-digit integer and the exponent form must convert to the same doubles the parser
        // gives.
        QTest::newRow("integer and exponent figures") << manifest(R"({"id": "i", "title": "T", "objectKey": "k",
            "loudnessLufs": 12345678901234567890123, "truePeakDbtp": -15E-1})")
                                                      << true;
        QTest::newRow("literals and empty containers")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": [true, false, null, {}, [], ""]})") << true;
        // A value that underflows a double, and 1.8e308 just past the largest double, make the
        // quick pass give up and leave the reading to the careful reader.
        QTest::newRow("a figure too close to zero for a double")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "loudnessLufs": 1e-400})") << false;
        QTest::newRow("the largest numbers")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "truePeakDbtp": 1.7e308, "x": 1.8e308})")
            << false;
        QTest::newRow("a byte order mark")
            << "\xEF\xBB\xBF" + manifest(R"({"id": "i", "title": "T", "objectKey": "k"})") << false;
        // Broken surrogates, unknown or short escapes, and raw control characters all make the
        // quick pass give up. The final comparison still holds the careful reader to the parser's
        // outcome.
        QTest::newRow("a lone low surrogate")
            << manifest("{\"id\": \"\\udc00\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        QTest::newRow("a high surrogate without its low one")
            << manifest("{\"id\": \"\\ud800x\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        QTest::newRow("two high surrogates")
            << manifest("{\"id\": \"\\ud800\\ud800\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        QTest::newRow("an unknown escape")
            << manifest("{\"id\": \"\\x\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        QTest::newRow("a short unicode escape")
            << manifest("{\"id\": \"\\u12\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        QTest::newRow("a control character in a string")
            << manifest("{\"id\": \"a\tb\", \"title\": \"T\", \"objectKey\": \"k\"}") << false;
        // Text the grammar refuses, such as trailing commas, a leading zero, a bare minus, an
        // empty fraction or a misspelt literal, makes the quick pass give up and never accept.
        QTest::newRow("a trailing comma in an object")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k",})") << false;
        QTest::newRow("a trailing comma in a list") << QByteArray(R"({"tracks": [1,]})") << false;
        QTest::newRow("a number the grammar refuses")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": [01]})") << false;
        QTest::newRow("a bare minus") << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": -})") << false;
        QTest::newRow("a fraction without digits")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": 1.})") << false;
        QTest::newRow("a misspelt literal")
            << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": nul})") << false;
        QTest::newRow("a missing colon") << manifest(R"({"id" "i", "title": "T", "objectKey": "k"})") << false;
        // The quick pass never raises a type error itself. It gives up, and the careful reader
        // throws.
        QTest::newRow("a bad entry") << manifest(R"({"id": "i", "title": 1, "objectKey": "k"})") << false;
        // A bad entry makes the pass give up even when its list is replaced later. A replaced list
        // of valid entries, as in the next row, it reads itself.
        QTest::newRow("a bad entry in a list replaced later")
            << QByteArray(R"({"tracks": [{"id": 1}], "tracks": [{"id": "b", "title": "B", "objectKey": "b"}]})")
            << false;
        QTest::newRow("a later list that replaces an earlier one")
            << QByteArray(R"({"tracks": [{"id": "a", "title": "A", "objectKey": "a"}], "x": {"tracks": 1},
                "tracks": [{"id": "b", "title": "Mossgate Radio", "objectKey": "b"}, {"id": "c", "title": "C",
                "objectKey": "c", "artist": "Ann"}, {"id": "d", "title": "D", "objectKey": "d", "artist": "Ann"}]})")
            << true;
        // Two levelling keys with false last, and a list given as levelling, are read by the quick
        // pass itself. The list leaves levelling on.
        QTest::newRow("levelling off, the last of two")
            << QByteArray(R"({"levelling": true, "tracks": [{"id": "a", "title": "A", "objectKey": "a",
                "loudnessLufs": -14}], "levelling": false})")
            << true;
        QTest::newRow("levelling as a list") << QByteArray(R"({"levelling": [false], "tracks": [{"id": "a",
            "title": "A", "objectKey": "a", "loudnessLufs": -14}]})")
                                             << true;
        // A non-list tracks value, trailing text, an empty object and cut-off text all make the
        // pass give up, which leaves the error to the careful reader.
        QTest::newRow("no list of tracks") << QByteArray(R"({"tracks": 1})") << false;
        QTest::newRow("text after the object") << QByteArray(R"({"tracks": []} x)") << false;
        QTest::newRow("an empty object") << QByteArray("{}") << false;
        QTest::newRow("a cut-off text") << QByteArray("{\"tracks\": [{\"id\": \"a\", \"ti") << false;
        // The entry's value sits at depth 4: the object, the list, the entry.
        QTest::newRow("nesting at the bound") << manifest(R"({"id": "i", "title": "T", "objectKey": "k", "x": )"
                                                          + QByteArray(125, '[') + QByteArray(125, ']') + "}")
                                              << true;
    }
    void quickScanReadsAsTheParsedDocument()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(bool, scanned);
        // scanManifest returns no value when it gives up, and that must happen in exactly the rows
        // marked as not scanned.
        const std::optional<RadioCatalog> quick = scanManifest(manifest.cbegin(), manifest.cend());
        QCOMPARE(quick.has_value(), scanned);
        const QString expected = documentOutcome(manifest);
        // A scanned catalog must render as the parsed document does, and fromManifestBytes must
        // match that on every row, scanned or not.
        if (quick)
            QCOMPARE(outcome([&] { return *quick; }), expected);
        QCOMPARE(outcome([&] { return RadioCatalog::fromManifestBytes(manifest); }), expected);
    }

    // One level past the bound, where the parser would still read the
    // text, the quick pass leaves it to the careful reader, which refuses it.
    void quickScanLeavesDeepNestingAlone()
    {
        // With 126 lists the deepest reaches depth 129, one level past the bound.
        const QByteArray manifest = R"({"tracks": [{"id": "i", "title": "T", "objectKey": "k", "x": )"
            + QByteArray(126, '[') + QByteArray(126, ']') + "}]}";
        QVERIFY(!scanManifest(manifest.cbegin(), manifest.cend()));
        // The careful reader refuses this text as a format error, even though the parser on its
        // own would read it.
        QVERIFY_THROWS_EXCEPTION(CatalogFormatError, RadioCatalog::fromManifestBytes(manifest));
    }

    void emptyCatalogs_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::newRow("empty array") << QByteArray(R"({"tracks": []})");
        // Non-object entries are skipped, so a list of scalars gives an empty catalog rather than
        // an error.
        QTest::newRow("only non-objects") << QByteArray(R"({"tracks": [3, "s", null]})");
    }
    void emptyCatalogs()
    {
        QFETCH(QByteArray, manifest);
        QVERIFY(RadioCatalog::fromManifestBytes(manifest).tracks().isEmpty());
    }

    void undecodableBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        // A top-level array or string gets the invalid-format message. Malformed UTF-8 anywhere,
        // even in an ignored value, gets the UTF-8 message.
        QTest::newRow("top-level array") << QByteArray("[]") << "The music catalog has an invalid format.";
        QTest::newRow("top-level string") << QByteArray("\"tracks\"") << "The music catalog has an invalid format.";
        QTest::newRow("malformed JSON") << QByteArray(R"({"tracks": [)") << "";
        const QString notUtf8 = "The music catalog is not valid UTF-8 text.";
        QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"tracks\": [], \"x\": \"\xC3\x28\"}") << notUtf8;
        QTest::newRow("Latin-1 bytes") << QByteArray("{\"x\": \"caf\xE9\", \"tracks\": []}") << notUtf8;
        QTest::newRow("overlong encoding") << QByteArray("{\"tracks\": [], \"x\": \"\xC0\xAF\"}") << notUtf8;
        // An empty body and a number past a double's range are format errors whose text is not
        // checked.
        QTest::newRow("empty body") << QByteArray() << "";
        QTest::newRow("number beyond a double") << QByteArray(R"({"tracks": [], "x": 1e999})") << "";
        // Nesting far beyond any manifest must fail as a format error, not
        // exhaust the stack, however it is built.
        const QByteArray deepArrays = QByteArray(200000, '[') + QByteArray(200000, ']');
        // The deep rows, 200000 levels each, cover nested arrays, unclosed arrays, depth under an
        // ignored key, nested objects and depth inside a track entry. The depth bound must
        // therefore apply on every path the reader takes.
        QTest::newRow("200000 nested arrays") << deepArrays << "";
        QTest::newRow("200000 nested arrays, unclosed") << QByteArray(200000, '[') << "";
        QTest::newRow("deep value under an ignored key") << QByteArray(R"({"tracks": [], "extra": )") + deepArrays + "}"
                                                         << "";
        // Builds 200000 nested single-key objects around a 1, closed by as many braces.
        QByteArray deepObjects;
        for (int level = 0; level < 200000; ++level)
            deepObjects += R"({"a":)";
        deepObjects += "1" + QByteArray(200000, '}');
        QTest::newRow("200000 nested objects") << deepObjects << "";
        QTest::newRow("deep inside a track entry")
            << QByteArray(R"({"tracks": [{"id": "i", "title": "t", "objectKey": "k", "x": )") + deepArrays + "}]}"
            << "";
    }
    void undecodableBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // Any exception other than a format error escapes and fails the test.
        try {
            (void)RadioCatalog::fromManifestBytes(body);
            QFAIL("the body was accepted");
        } catch (const CatalogFormatError &e) {
            if (!message.isEmpty())
                QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // The bound leaves ordinary extras alone: brackets in strings do not
    // count, and a hundred levels under an ignored key are read.
    void moderateNestingIsRead()
    {
        // 100 levels stay under the bound, both under a top-level key and inside an entry.
        const QByteArray nested = QByteArray(100, '[') + QByteArray(100, ']');
        // Plain literals: unbalanced brackets in raw strings confuse moc.
        const QByteArray manifest = "{\"extra\": " + nested + ", \"note\": \"[[[[{{{{\", \"tracks\": ["
            + "{\"id\": \"i\", \"title\": \"[{\", \"objectKey\": \"k\", \"x\": " + nested + "}]}";
        const auto catalog = RadioCatalog::fromManifestBytes(manifest);
        QCOMPARE(catalog.tracks().size(), 1);
        QCOMPARE(catalog.tracks().first().title, QString("[{"));
    }

    void nonAsciiTextSurvivesDecoding()
    {
        // Non-ASCII text in ids, titles and artists must come back unchanged through UTF-8
        // decoding.
        const auto catalog = RadioCatalog::fromManifestBytes(
            R"({"tracks": [{"id": "ü", "title": "Café ☕", "artist": "Ærø", "objectKey": "k"}]})");
        QCOMPARE(catalog.tracks()[0].title, QString::fromUtf8("Café ☕"));
        QCOMPARE(catalog.tracks()[0].artist, QString::fromUtf8("Ærø"));
    }

    void streamAddresses_data()
    {
        QTest::addColumn<QString>("objectKey");
        QTest::addColumn<QString>("address");
        const QString base = "https://catalog.example.org";
        // A space becomes %20 and # becomes %23, so the key is not cut off as a fragment.
        QTest::newRow("space and hash") << "music/My Song #1.mp3" << base + "/music/My%20Song%20%231.mp3";
        // Letters, digits and the marks -_.!~*'() stay as they are.
        QTest::newRow("kept characters") << "a-b_c.d!e~f*g'h(i)j.ogg" << base + "/a-b_c.d!e~f*g'h(i)j.ogg";
        // Query marks, the other reserved characters and % itself are all escaped, so the whole
        // key reaches the server as one path.
        QTest::newRow("reserved characters")
            << "x?y=1&z+w%;:@,$.mp3" << base + "/x%3Fy%3D1%26z%2Bw%25%3B%3A%40%2C%24.mp3";
        // Non-ASCII characters are escaped byte by byte in their UTF-8 form.
        QTest::newRow("non-ASCII by UTF-8 byte")
            << QString::fromUtf8("Björk/Él ☕.flac") << base + "/Bj%C3%B6rk/%C3%89l%20%E2%98%95.flac";
        // Slashes are neither escaped nor merged. The base and the key are joined with one "/", so
        // a leading slash gives "//", and dot segments are not resolved.
        QTest::newRow("leading slash") << "/top.mp3" << base + "//top.mp3";
        QTest::newRow("trailing and doubled slashes") << "a//b/" << base + "/a//b/";
        QTest::newRow("dot segments stay literal") << "../x" << base + "/../x";
    }
    void streamAddresses()
    {
        QFETCH(QString, objectKey);
        QFETCH(QString, address);
        RadioTrack track{"id", "t", "a", objectKey};
        QCOMPARE(track.streamUri("https://catalog.example.org"), address);
    }

    void defaultStreamAddressUsesTheBuildSetting()
    {
        RadioTrack track{"id", "t", "a", "x y.mp3"};
        // Without an argument the build's catalog base is used. It has no trailing slash, so the
        // join adds exactly one.
        QCOMPARE(track.streamUri(), catalogBaseAddress() + "/x%20y.mp3");
        QVERIFY(!catalogBaseAddress().endsWith('/'));
    }
};

QTEST_GUILESS_MAIN(TestRadioCatalog)
#include "tst_radio_catalog.moc"
