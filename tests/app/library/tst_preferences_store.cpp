/*
 * Exercises JsonFilePreferencesStore, which keeps strings, string lists and booleans in one JSON
 * object file inside a folder that a callback supplies, and reports problems through a line
 * callback. The tests drive it both through task-returning get and set calls, finished with
 * QCoro::waitFor, and through immediate put and read calls, then inspect the exact bytes on disk,
 * the folder's entries and the logged lines. StoreRig holds the shared setup: a temporary
 * directory, a nested folder not yet created, and a factory for stores over the same file. Two
 * path helpers, cleanVersionName and xdgApplicationSupportFolder, are checked by their own tables
 * at the end.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <stdexcept>

#include "library/application_support_paths.h"
#include "library/preferences_store.h"

using namespace mossgate;

namespace {

// Gives the literal "<missing>" when the file cannot be opened, so a test compares absence and
// content in one QCOMPARE, as the side-copy checks do.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Fails the test unless the file opens for writing, which truncates earlier content, and every
// byte is written.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A store on a folder of a temporary directory, with its debug lines captured.
struct StoreRig {
    QTemporaryDir dir;
    // Two levels below the temporary directory and not created here, so the tests can see whether
    // the store creates it when writing and leaves it absent when reading.
    QString folder = dir.filePath(QStringLiteral("com.example/Mossgate Radio"));
    QStringList lines;
    // Declared after dir and folder because members initialise in declaration order and make()
    // reads folder.
    std::unique_ptr<JsonFilePreferencesStore> store = make();

    // Each call gives another store over the same file, letting a test check what a fresh reader
    // finds; the lambdas capture the rig, so the rig must outlive every store it makes.
    std::unique_ptr<JsonFilePreferencesStore> make()
    {
        return std::make_unique<JsonFilePreferencesStore>([this] { return std::optional<QString>(folder); },
                                                          QStringLiteral("prefs.json"),
                                                          [this](const QString &line) { lines << line; });
    }
    QString path() const { return QDir(folder).filePath(QStringLiteral("prefs.json")); }
    QByteArray file() const { return readAll(path()); }
    // Creates the folder first, since the store's folder does not exist in a new rig.
    void seed(const QByteArray &bytes)
    {
        QDir().mkpath(folder);
        writeAll(path(), bytes);
    }
    QStringList folderEntries() const
    {
        // Hidden files are included and names sorted, so leftover temporary files and side copies
        // show up in a fixed order.
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace

class TestPreferencesStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartWithoutFile()
    {
        StoreRig rig;
        QCOMPARE(QCoro::waitFor(rig.store->getString(QStringLiteral("listener_profiles_v1"))), std::nullopt);
        QCOMPARE(QCoro::waitFor(rig.store->getStringList(QStringLiteral("favorite_video_ids"))), std::nullopt);
        QCOMPARE(QCoro::waitFor(rig.store->getBool(QStringLiteral("playlist_baseline_ready"))), std::nullopt);
        QVERIFY(!QFileInfo::exists(rig.folder)); // reading creates nothing

        QCoro::waitFor(rig.store->setBool(QStringLiteral("playlist_baseline_ready"), false));
        // Writing false still stores the key; the file holds only the keys set so far.
        QCOMPARE(rig.file(), QByteArray(R"({"playlist_baseline_ready":false})"));
        // No temporary or side file remains beside the written file.
        QCOMPARE(rig.folderEntries(), QStringList{QStringLiteral("prefs.json")});
        QVERIFY(rig.lines.isEmpty());
    }

    // Compact UTF-8, first-insertion order, an existing key keeps its place,
    // the library text is a JSON string (its quotes escaped), not an object.
    void fileLayoutIsExact()
    {
        StoreRig rig;
        auto &store = *rig.store;
        store.putString(QStringLiteral("listener_profiles_v1"),
                        QStringLiteral(R"({"profiles":[{"id":"shared-listening","name":"Zoë"}]})"));
        store.putStringList(QStringLiteral("favorite_video_ids"), {QStringLiteral("b"), QStringLiteral("a")});
        store.putBool(QStringLiteral("playlist_baseline_ready"), true);
        // An empty list is still written, as [].
        store.putStringList(QStringLiteral("new_playlist_video_ids"), {});
        // Overwriting an existing key keeps it first in the file, ahead of the keys set after it.
        store.putString(QStringLiteral("listener_profiles_v1"), QStringLiteral("x\"y"));

        QCOMPARE(rig.file(),
                 QByteArray(R"({"listener_profiles_v1":"x\"y","favorite_video_ids":["b","a"],)"
                            R"("playlist_baseline_ready":true,"new_playlist_video_ids":[]})"));

        store.putString(QStringLiteral("listener_profiles_v1"),
                        QStringLiteral(R"({"profiles":[{"id":"shared-listening","name":"Zoë"}]})"));
        // The second overwrite of the first key still keeps its place; the expected bytes are
        // split across literals only to fit the source lines.
        QCOMPARE(rig.file(),
                 QByteArray(R"({"listener_profiles_v1":"{\"profiles\":[{\"id\":\"shared-lis)"
                            R"(tening\",\"name\":\"Zoë\"}]}","favorite_video_ids":["b","a"],)"
                            R"("playlist_baseline_ready":true,"new_playlist_video_ids":[]})"));
        // What was written reads back the same through a fresh store.
        auto reread = rig.make();
        // string, stringList and boolean answer at once, without a task, from the file the fresh
        // store finds.
        QCOMPARE(reread->string(QStringLiteral("listener_profiles_v1")),
                 QStringLiteral(R"({"profiles":[{"id":"shared-listening","name":"Zoë"}]})"));
        QCOMPARE(reread->stringList(QStringLiteral("favorite_video_ids")),
                 QStringList({QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(reread->boolean(QStringLiteral("playlist_baseline_ready")), true);
    }

    void unknownMembersSurviveRewrites()
    {
        StoreRig rig;
        // Spacing in the seed does not matter: the rewrite emits every member compactly.
        rig.seed(R"({ "window": {"w": 800, "ratio": 1.5, "tags": [null, "a"]},
                      "favorite_video_ids": ["t1"] })");
        rig.store->putBool(QStringLiteral("playlist_baseline_ready"), true);
        rig.store->putStringList(QStringLiteral("favorite_video_ids"), {QStringLiteral("t2")});
        // The unknown object keeps its position and its nested values, null and fraction included;
        // the replaced list stays in place and the new boolean is appended.
        QCOMPARE(rig.file(),
                 QByteArray(R"({"window":{"w":800,"ratio":1.5,"tags":[null,"a"]},)"
                            R"("favorite_video_ids":["t2"],"playlist_baseline_ready":true})"));
        QVERIFY(rig.lines.isEmpty());
    }

    void valuesOfAnotherTypeReadAsAbsent_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("isString");
        QTest::addColumn<bool>("isList");
        QTest::addColumn<bool>("isBool");

        QTest::newRow("string") << QByteArray(R"("t")") << true << false << false;
        QTest::newRow("list of strings") << QByteArray(R"(["a","b"])") << false << true << false;
        QTest::newRow("empty list") << QByteArray("[]") << false << true << false;
        QTest::newRow("list holding a number") << QByteArray(R"(["a",2])") << false << true << false;
        QTest::newRow("boolean") << QByteArray("false") << false << false << true;
        QTest::newRow("number") << QByteArray("1") << false << false << false;
        QTest::newRow("null") << QByteArray("null") << false << false << false;
        QTest::newRow("object") << QByteArray(R"({"a":"b"})") << false << false << false;
    }
    // Each row stores one value under "k" and checks which of the three typed readers accepts it;
    // at most one accepts, and a list holding a number still counts as a list.
    void valuesOfAnotherTypeReadAsAbsent()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, isString);
        QFETCH(bool, isList);
        QFETCH(bool, isBool);

        StoreRig rig;
        // The row's JSON text is spliced in as the value of "k".
        rig.seed("{\"k\":" + value + "}");
        QCOMPARE(rig.store->string(QStringLiteral("k")).has_value(), isString);
        QCOMPARE(rig.store->stringList(QStringLiteral("k")).has_value(), isList);
        QCOMPARE(rig.store->boolean(QStringLiteral("k")).has_value(), isBool);
    }

    // A list keeps the strings it holds, in order, and drops the rest.
    void listsKeepTheirStrings_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QStringList>("list");
        QTest::newRow("numbers between") << QByteArray(R"(["a",2,"b",null])") << QStringList{"a", "b"};
        QTest::newRow("nested list and object") << QByteArray(R"([["x"],"a",{"b":"c"}])") << QStringList{"a"};
        // A list with no strings reads as an empty list, not as absent.
        QTest::newRow("nothing but numbers") << QByteArray("[1,2]") << QStringList{};
    }
    void listsKeepTheirStrings()
    {
        QFETCH(QByteArray, value);
        QFETCH(QStringList, list);
        StoreRig rig;
        rig.seed("{\"k\":" + value + "}");
        // Wrapped in optional so an empty expected list cannot pass for an absent one.
        QCOMPARE(QCoro::waitFor(rig.store->getStringList(QStringLiteral("k"))), std::optional<QStringList>(list));
    }

    // Replacing a value that could not be read whole keeps the file as it
    // was first, once; replacing other values does not.
    void valuesNotReadWholeAreKeptBeforeReplacing_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");     // how "k" is read
        QTest::addColumn<QString>("replaced"); // the key set afterwards
        QTest::addColumn<bool>("kept");

        const QByteArray partList = R"({"k":["a",2,"b"],"o":true})";
        // Reading "k" as a list drops the number, so the value is read only in part.
        QTest::newRow("list with a number") << partList << "list"
                                            << "k" << true;
        QTest::newRow("list of nothing but numbers") << QByteArray(R"({"k":[1]})") << "list"
                                                     << "k" << true;
        QTest::newRow("string where a list belongs") << QByteArray(R"({"k":"a"})") << "list"
                                                     << "k" << true;
        QTest::newRow("number where a boolean belongs") << QByteArray(R"({"k":1})") << "bool"
                                                        << "k" << true;
        QTest::newRow("object where a string belongs") << QByteArray(R"({"k":{"a":1}})") << "string"
                                                       << "k" << true;
        QTest::newRow("string its reader rejected") << QByteArray(R"({"k":"not a library"})") << "rejected"
                                                    << "k" << true;
        // The same partly read "k", but replacing "o" leaves it intact, so no copy is made.
        QTest::newRow("another key replaced") << partList << "list"
                                              << "o" << false;
        QTest::newRow("whole list") << QByteArray(R"({"k":["a","b"]})") << "list"
                                    << "k" << false;
        // Marking a key that is absent leaves nothing to keep: no copy.
        QTest::newRow("absent value rejected") << QByteArray(R"({"o":true})") << "rejected"
                                               << "k" << false;
    }
    void valuesNotReadWholeAreKeptBeforeReplacing()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        QFETCH(QString, replaced);
        QFETCH(bool, kept);

        StoreRig rig;
        rig.seed(stored);
        const QString k = QStringLiteral("k");
        // The "rejected" rows fall through to getString, reading the key as a string before it is
        // marked.
        if (read == QLatin1String("list"))
            QCoro::waitFor(rig.store->getStringList(k));
        else if (read == QLatin1String("bool"))
            QCoro::waitFor(rig.store->getBool(k));
        else
            QCoro::waitFor(rig.store->getString(k));
        // Marks the key as not read whole although the store read it as a valid string, as when
        // the caller's own parser refuses its contents.
        if (read == QLatin1String("rejected"))
            rig.store->keepBeforeReplacing(k);
        QCOMPARE(rig.file(), stored); // reading changes nothing

        QCoro::waitFor(rig.store->setStringList(replaced, {QStringLiteral("z")}));
        // The copy sits beside the file, named by appending ".unreadable" to its path.
        const QString copy = rig.path() + QStringLiteral(".unreadable");
        QCOMPARE(readAll(copy), kept ? stored : QByteArray("<missing>"));
        // Making the copy logs one line; replacing a value read whole logs nothing.
        QCOMPARE(rig.lines.size(), kept ? 1 : 0);

        // Once only: what the store wrote is its own.
        QCoro::waitFor(rig.store->setStringList(replaced, {QStringLiteral("y")}));
        // Two entries are the file and its single copy: the second replacement made no further
        // copy.
        QCOMPARE(rig.folderEntries().size(), kept ? 2 : 1);
    }

    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("copyTaken"); // a side copy already exists

        // Each row holds content from which the store reads no values at all.
        QTest::newRow("not JSON") << QByteArray(R"({"favorite_video_ids":["a")") << false;
        QTest::newRow("top-level array") << QByteArray(R"(["a"])") << false;
        QTest::newRow("null") << QByteArray("null") << false;
        QTest::newRow("invalid UTF-8") << QByteArray("{\"k\":\"\xff\"}") << false;
        QTest::newRow("earlier copy present") << QByteArray("{oops") << true;
        // JSON nested 200000 arrays deep is still kept aside: even favorite_video_ids, placed
        // before the nesting, reads as absent.
        QTest::newRow("nested 200000 levels deep") << QByteArray(R"({"favorite_video_ids":["a"],"x":)")
                + QByteArray(200000, '[') + QByteArray(200000, ']')
                + "}" << false;
    }
    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, copyTaken);

        StoreRig rig;
        rig.seed(content);
        const QString earlier = rig.path() + QStringLiteral(".unreadable");
        if (copyTaken)
            writeAll(earlier, "earlier");

        // Reads find nothing, even the key whose text precedes the fault.
        QCOMPARE(rig.store->stringList(QStringLiteral("favorite_video_ids")), std::nullopt);
        QCOMPARE(rig.store->string(QStringLiteral("k")), std::nullopt);
        QCOMPARE(rig.file(), content); // reading changes nothing

        rig.store->putBool(QStringLiteral("playlist_baseline_ready"), true);
        // With ".unreadable" already taken, the copy goes to the same name plus "-1", leaving the
        // earlier copy untouched.
        const QString copy = copyTaken ? earlier + QStringLiteral("-1") : earlier;
        QCOMPARE(readAll(copy), content);
        if (copyTaken)
            QCOMPARE(readAll(earlier), QByteArray("earlier"));
        // The rewrite starts from no values: nothing of the unreadable content is carried over.
        QCOMPARE(rig.file(), QByteArray(R"({"playlist_baseline_ready":true})"));
        QCOMPARE(rig.lines.size(), 1);
        // The single logged line names the copy, checked by file name only.
        QVERIFY2(rig.lines.first().contains(QFileInfo(copy).fileName()), qPrintable(rig.lines.first()));

        // Once only: the file the store wrote is its own.
        rig.store->putBool(QStringLiteral("playlist_baseline_ready"), false);
        // The file and its copy, plus the earlier copy when there was one; a second write adds
        // neither a copy nor a line.
        QCOMPARE(rig.folderEntries().size(), copyTaken ? 3 : 2);
        QCOMPARE(rig.lines.size(), 1);
    }

    // A zero-byte file counts as an empty store: writing to it makes no side copy and logs
    // nothing.
    void emptyFileIsAnEmptyStoreWithoutCopy()
    {
        StoreRig rig;
        rig.seed("");
        rig.store->putBool(QStringLiteral("playlist_baseline_ready"), true);
        QCOMPARE(rig.folderEntries(), QStringList{QStringLiteral("prefs.json")});
        QVERIFY(rig.lines.isEmpty());
    }

    // Values set together reach the file by one rewrite, all of them, in
    // the member order of separate sets.
    void valuesSetTogetherAreWrittenOnce()
    {
        StoreRig rig;
        rig.seed(R"({"favorite_video_ids":["a"],"new_playlist_video_ids":["old"]})");
        int rewrites = 0;
        // Called before each replacement of the file, so it counts rewrites.
        rig.store->setBeforeReplaceHook([&] { ++rewrites; });
        using Value = PreferencesStore::Value;
        // The file store does its work at once: the task has ended on return.
        (void)rig.store->setTogether({
            {QStringLiteral("known_playlist_video_ids"), Value(QStringList{QStringLiteral("a"), QStringLiteral("b")})},
            {QStringLiteral("new_playlist_video_ids"), Value(QStringList{QStringLiteral("b")})},
            {QStringLiteral("playlist_baseline_ready"), Value(true)},
        });
        // Three values in one call, one rewrite.
        QCOMPARE(rewrites, 1);
        // new_playlist_video_ids keeps its second place; the two new keys follow in the order they
        // were given.
        QCOMPARE(rig.file(),
                 QByteArray(R"({"favorite_video_ids":["a"],"new_playlist_video_ids":["b"],)"
                            R"("known_playlist_video_ids":["a","b"],"playlist_baseline_ready":true})"));
        QVERIFY(rig.lines.isEmpty());
    }

    // A crash after the new content is written but before it replaces the
    // file: the old file is untouched and whole.
    void interruptedReplaceLeavesOldFile()
    {
        StoreRig rig;
        const QByteArray old = R"({"favorite_video_ids":["a","b","c"],"playlist_baseline_ready":true})";
        rig.seed(old);

        // The new content is complete by now, in a temporary file that may
        // have no name in the folder (Linux: O_TMPFILE).
        QByteArray fileAtCrash;
        QStringList temporaryContents;
        // Runs once the new content is complete and before it replaces the file; throwing here
        // interrupts the save at that point, the way a crash would.
        rig.store->setBeforeReplaceHook([&] {
            fileAtCrash = rig.file();
            // Any named temporary file found here must already hold the full new content, as
            // checked below.
            for (const QString &name : rig.folderEntries()) {
                if (name != QStringLiteral("prefs.json"))
                    temporaryContents << QString::fromUtf8(readAll(QDir(rig.folder).filePath(name)));
            }
            throw std::runtime_error("power lost");
        });
        // The save fails at the hook, so the value changes in memory while the file does not.
        rig.store->putStringList(QStringLiteral("favorite_video_ids"), {QStringLiteral("x")});

        QCOMPARE(fileAtCrash, old);
        for (const QString &content : std::as_const(temporaryContents))
            QCOMPARE(content, QStringLiteral(R"({"favorite_video_ids":["x"],"playlist_baseline_ready":true})"));
        // After the throw no temporary file is left beside the file.
        QCOMPARE(rig.folderEntries(), QStringList{QStringLiteral("prefs.json")});
        QCOMPARE(rig.file(), old);
        // The log line is the fixed prefix followed by the exception's message.
        QCOMPARE(rig.lines, QStringList{QStringLiteral("Error saving preferences to disk: power lost")});
        // The value stands in memory; a fresh reader still finds the old file.
        QCOMPARE(rig.store->stringList(QStringLiteral("favorite_video_ids")), QStringList{QStringLiteral("x")});
        // A fresh store reads the untouched old file.
        QCOMPARE(rig.make()->stringList(QStringLiteral("favorite_video_ids")),
                 QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

        // An empty hook removes the interruption; the next save writes the in-memory x together
        // with the new boolean.
        rig.store->setBeforeReplaceHook({});
        rig.store->putBool(QStringLiteral("playlist_baseline_ready"), false);
        QCOMPARE(rig.file(), QByteArray(R"({"favorite_video_ids":["x"],"playlist_baseline_ready":false})"));
        QCOMPARE(rig.folderEntries(), QStringList{QStringLiteral("prefs.json")});
    }

    void writeFailuresAreLoggedAndValueKept_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<QString>("expectedLine");

        QTest::newRow("read-only folder") << "read-only"
                                          << "Error saving preferences to disk: ";
        QTest::newRow("folder path is a file") << "file"
                                               << "Error saving preferences to disk: ";
        QTest::newRow("folder lookup fails") << "throws"
                                             << "Error saving preferences to disk: no roaming folder";
        QTest::newRow("no folder") << "none"
                                   << "Unable to determine where to write preferences.";
    }
    void writeFailuresAreLoggedAndValueKept()
    {
        QFETCH(QString, situation);
        QFETCH(QString, expectedLine);

        QTemporaryDir dir;
        QString folder = dir.filePath(QStringLiteral("prefs"));
        // Drops the owner's write permission; a probe file then checks whether writing is still
        // allowed.
        if (situation == QLatin1String("read-only")) {
            QDir().mkpath(folder);
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                // Write permission is restored before skipping so the temporary directory can be
                // removed.
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                QSKIP("this user may write into read-only folders (root); the next row fails the write another way");
            }
        } else if (situation == QLatin1String("file")) {
            // A plain file where a folder belongs, so the store's folder under it cannot be
            // created.
            writeAll(dir.filePath(QStringLiteral("plain")), "x");
            folder = dir.filePath(QStringLiteral("plain/prefs"));
        }

        QStringList lines;
        JsonFilePreferencesStore store(
            [&]() -> std::optional<QString> {
                if (situation == QLatin1String("throws"))
                    throw std::runtime_error("no roaming folder");
                if (situation == QLatin1String("none"))
                    return std::nullopt;
                return folder;
            },
            QStringLiteral("prefs.json"), [&](const QString &line) { lines << line; });

        QCoro::waitFor(store.setStringList(QStringLiteral("favorite_video_ids"), {QStringLiteral("a")}));
        QCOMPARE(lines.size(), 1);
        // Rows ending in the prefix get a system message after it that varies, so only the start
        // is compared.
        QVERIFY2(lines.first().startsWith(expectedLine), qPrintable(lines.first()));
        // The value stays readable from memory although nothing reached disk.
        QCOMPARE(QCoro::waitFor(store.getStringList(QStringLiteral("favorite_video_ids"))),
                 QStringList{QStringLiteral("a")});
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("prefs.json"))));

        // Restores write permission so the temporary directory can be removed at the end.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    void cleanVersionName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // "<none>" for no name

        QTest::newRow("plain") << "Mossgate Radio"
                               << "Mossgate Radio";
        // Each of the nine reserved characters becomes one underscore.
        QTest::newRow("reserved characters") << "a<b>c:d\"e/f\\g|h?i*j"
                                             << "a_b_c_d_e_f_g_h_i_j";
        QTest::newRow("colon and slash in a company") << "Quorvel: Music/Works"
                                                      << "Quorvel_ Music_Works";
        QTest::newRow("trailing white space") << "Radio \t "
                                              << "Radio";
        QTest::newRow("trailing dots") << "Radio..."
                                       << "Radio";
        // Trailing white space is stripped before trailing dots, once each: "Radio ." loses the
        // dot but keeps the space, while "Radio. " loses both.
        QTest::newRow("space before a dot stays") << "Radio ."
                                                  << "Radio ";
        QTest::newRow("dot before a space goes") << "Radio. "
                                                 << "Radio";
        QTest::newRow("inner dots stay") << "com.quorvel"
                                         << "com.quorvel";
        // A name that cleans to nothing yields no name.
        QTest::newRow("only full stops") << "...."
                                         << "<none>";
        QTest::newRow("only spaces") << "   "
                                     << "<none>";
        QTest::newRow("empty") << ""
                               << "<none>";
        QTest::newRow("leading space stays") << " Radio"
                                             << " Radio";
        // Results are capped at 255 characters.
        QTest::newRow("long") << QString(300, QLatin1Char('x')) << QString(255, QLatin1Char('x'));
        // Cleaning comes first: stripping the space and dot leaves 256 characters, x repeated 254
        // times plus "ab", which the cap cuts to end in "a".
        QTest::newRow("cut after cleaning") << QString(254, QLatin1Char('x')) + QStringLiteral("ab. ")
                                            << QString(254, QLatin1Char('x')) + QStringLiteral("a");
    }
    void cleanVersionName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(mossgate::cleanVersionName(name).value_or(QStringLiteral("<none>")), expected);
    }

    void linuxFolder_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("company");
        QTest::addColumn<QString>("expected"); // "<none>" for no folder

        // A non-empty absolute data home is used directly, followed by the cleaned company and the
        // fixed application folder name.
        QTest::newRow("XDG data home") << "/data"
                                       << "/home/jo"
                                       << "com.quorvel"
                                       << "/data/com.quorvel/Mossgate Radio";
        QTest::newRow("unset") << ""
                               << "/home/jo"
                               << "com.quorvel"
                               << "/home/jo/.local/share/com.quorvel/Mossgate Radio";
        // A relative data home is ignored like an unset one, falling back to .local/share under
        // home.
        QTest::newRow("relative is ignored") << "data"
                                             << "/home/jo"
                                             << "com.quorvel"
                                             << "/home/jo/.local/share/com.quorvel/Mossgate Radio";
        // With neither a data home nor a home, there is no folder.
        QTest::newRow("no home") << ""
                                 << ""
                                 << "com.quorvel"
                                 << "<none>";
        QTest::newRow("company cleaned") << "/data"
                                         << "/h"
                                         << "Q: a/b"
                                         << "/data/Q_ a_b/Mossgate Radio";
        // ".." cleans to no name, so the company level is left out; the data home's trailing slash
        // is not doubled.
        QTest::newRow("no company") << "/data/"
                                    << "/h"
                                    << ".."
                                    << "/data/Mossgate Radio";
    }
    void linuxFolder()
    {
#ifdef _WIN32
        // The rule is tested only off Windows.
        QSKIP("the XDG rule is the Linux one");
#else
        QFETCH(QString, dataHome);
        QFETCH(QString, home);
        QFETCH(QString, company);
        QFETCH(QString, expected);
        QCOMPARE(xdgApplicationSupportFolder(dataHome, home, company).value_or(QStringLiteral("<none>")), expected);
#endif
    }
};

// Creates a core application without a GUI before running the slots.
QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
