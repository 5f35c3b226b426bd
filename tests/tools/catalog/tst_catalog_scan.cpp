// scan and check on real audio files (made with sox), through the library and
// through the mossgate-catalog executable.

#include <QTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include "catalog/radio_catalog.h"
#include "catalog_tool.h"

using namespace mossgate;
using namespace mossgate::catalogtool;
using Json = nlohmann::ordered_json;

namespace {

// A short tone at `path` under `root`, tagged when `title` is not empty.
bool makeAudio(const QString &root, const QString &path, const QString &title = {}, const QString &artist = {})
{
    const QString file = root + '/' + path;
    QDir().mkpath(QFileInfo(file).path());
    QStringList args{"-R", "-r", "22050", "-c", "1", "-n"};
    if (!title.isEmpty())
        args << "--comment" << "Title=" + title << "--comment" << "Artist=" + artist;
    args << file << "synth" << "0.3" << "sine" << "440";
    QProcess sox;
    sox.start("sox", args);
    return sox.waitForFinished(20000) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList &args)
{
    QProcess process;
    process.start(qEnvironmentVariable("MOSSGATE_CATALOG_TOOL"), args);
    Run run;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const QList<ManifestEntry> &entries)
{
    QStringList lines;
    for (const auto &entry : entries)
        lines << QString("%1 | %2 | %3").arg(entry.objectKey, entry.title, entry.artist);
    return lines.join('\n');
}

} // namespace

class TestCatalogScan : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("MOSSGATE_CATALOG_TOOL").isEmpty(), "MOSSGATE_CATALOG_TOOL is not set");
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath("music");
        QVERIFY(makeAudio(m_folder, "Lanterns.mp3", "Lanterns Over Water", "Quorvel"));
        QVERIFY(makeAudio(m_folder, "rain.ogg", "Moss and Rain", "Quorvel"));
        QVERIFY(makeAudio(m_folder, "idents/ident.flac", " MOSSGATE RADIO ", "Mossgate Radio"));
        QVERIFY(makeAudio(m_folder, "Night Walks/Café Lights.wav"));
        QVERIFY(makeAudio(m_folder, "LOUD.MP3", "Loud", ""));
        QVERIFY(writeFile(m_folder + "/cover.jpg", "not audio, not scanned"));
        QVERIFY(writeFile(m_folder + "/notes.txt", "not audio, not scanned"));
    }

    void scanReadsTagsAndKeys()
    {
        const ScanResult result = scanFolder(m_folder);
        QVERIFY(result.skipped.isEmpty());
        // Key order; a file without a title tag is titled with its name.
        QCOMPARE(describe(result.entries), QString("LOUD.MP3 | Loud | \n"
                                                   "Lanterns.mp3 | Lanterns Over Water | Quorvel\n"
                                                   "Night Walks/Café Lights.wav | Café Lights | \n"
                                                   "idents/ident.flac | MOSSGATE RADIO | Mossgate Radio\n"
                                                   "rain.ogg | Moss and Rain | Quorvel"));
        for (const auto &entry : result.entries)
            QCOMPARE(entry.id, derivedTrackId(entry.objectKey));

        const RadioCatalog catalog = RadioCatalog::fromManifestBytes(manifestJson(result.entries));
        QCOMPARE(catalog.tracks().size(), 5);
        QCOMPARE(catalog.tracks()[0].objectKey, QString("idents/ident.flac")); // the player's station ident
    }

    void unreadableFilesAreSkippedAndListed()
    {
        QTemporaryDir dir;
        QVERIFY(makeAudio(dir.path(), "good.ogg", "Good", "Quorvel"));
        QVERIFY(writeFile(dir.filePath("broken.mp3"), QByteArray("this is a text file, not audio\n").repeated(50)));
        QVERIFY(writeFile(dir.filePath("empty.flac"), {}));
        QVERIFY(writeFile(dir.filePath("sub/truncated.ogg"), readFile(dir.filePath("good.ogg")).left(30)));

        QList<qsizetype> progress;
        const ScanResult result = scanFolder(dir.path(), {}, [&](qsizetype done, qsizetype total) {
            QCOMPARE(total, 4);
            progress << done;
        });
        QCOMPARE(progress, QList<qsizetype>({1, 2, 3, 4}));
        QCOMPARE(describe(result.entries), QString("good.ogg | Good | Quorvel"));
        QStringList skipped;
        for (const auto &file : result.skipped) {
            QVERIFY(!file.reason.isEmpty());
            skipped << file.path;
        }
        QCOMPARE(skipped, QStringList({"broken.mp3", "empty.flac", "sub/truncated.ogg"}));
    }

    // A re-scan keeps every id and the owner's order; a renamed file is a
    // new track with a new id, and its old id is not handed out again.
    void rescanKeepsIdsAndOrder()
    {
        QTemporaryDir dir;
        QVERIFY(makeAudio(dir.path(), "a.mp3", "A", "Quorvel"));
        QVERIFY(makeAudio(dir.path(), "b.ogg", "B", "Quorvel"));
        QVERIFY(makeAudio(dir.path(), "c.flac", "C", "Quorvel"));
        const QString previousPath = dir.filePath("published.json");
        QVERIFY(writeFile(previousPath, R"({"tracks": [
            {"id": "chosen-c", "title": "C", "objectKey": "c.flac"},
            {"id": "id-a", "title": "A", "objectKey": "a.mp3"},
            {"id": "id-b", "title": "B", "objectKey": "b.ogg"},
            {"id": "gone", "title": "Gone", "objectKey": "gone.mp3"},
            "skipped", {"title": "no id", "objectKey": "x.mp3"}]})"));
        QVERIFY(QFile::rename(dir.filePath("b.ogg"), dir.filePath("renamed b.ogg")));
        QVERIFY(makeAudio(dir.path(), "0 new.wav"));

        const PreviousManifest previous = readPreviousManifest(previousPath);
        QCOMPARE(previous.warnings.size(), 2);
        const ScanResult result = scanFolder(dir.path(), previous);
        QStringList idsAndKeys;
        for (const auto &entry : result.entries)
            idsAndKeys << entry.id + " " + entry.objectKey;
        QCOMPARE(idsAndKeys, QStringList({"chosen-c c.flac", "id-a a.mp3",
                                          derivedTrackId("0 new.wav") + " 0 new.wav",
                                          derivedTrackId("renamed b.ogg") + " renamed b.ogg"}));
    }

    void previousManifestMustBeAManifest_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{");
        QTest::newRow("no tracks") << QByteArray(R"({"songs": []})");
        QTest::newRow("array") << QByteArray("[]");
    }
    void previousManifestMustBeAManifest()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("m.json"), content));
        QVERIFY_THROWS_EXCEPTION(ToolError, readPreviousManifest(dir.filePath("m.json")));
        QVERIFY_THROWS_EXCEPTION(ToolError, readPreviousManifest(dir.filePath("missing.json")));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("inOutput");

        QTest::newRow("help names the station idents")
            << QStringList{"--help"} << 0 << QStringList{"scan FOLDER", "check MANIFEST", "\"Mossgate Radio\""};
        QTest::newRow("no command") << QStringList{} << 2 << QStringList{"no command given"};
        QTest::newRow("unknown command") << QStringList{"publish"} << 2 << QStringList{"unknown command publish"};
        QTest::newRow("scan without a folder") << QStringList{"scan"} << 2 << QStringList{"scan needs a FOLDER"};
        QTest::newRow("scan of a missing folder")
            << QStringList{"scan", "@/missing"} << 2 << QStringList{"is not a folder"};
        QTest::newRow("scan with a broken previous manifest")
            << QStringList{"scan", "@/music", "--previous", "@/music/notes.txt", "--output", "@/out.json"} << 2
            << QStringList{"is not valid JSON"};
        QTest::newRow("scan")
            << QStringList{"scan", "@/music", "--output", "@/scan.json"} << 0
            << QStringList{"scan.json: 5 tracks, 1 station ident"};
        QTest::newRow("check of a missing manifest")
            << QStringList{"check", "@/missing.json"} << 2 << QStringList{"cannot read"};
        QTest::newRow("check of a broken manifest")
            << QStringList{"check", "@/broken.json", "@/music"} << 1
            << QStringList{"error: tracks[1] (id \"b\"): Track entry field \"title\" must be a string.",
                           "error: tracks[2] (id \"c\"): the object \"missing.mp3\" is missing from",
                           "warning: tracks[3]: is a number, not an object; the player skips it",
                           "warning: tracks[4] (id \"a\"): same id as tracks[0]",
                           "the player rejects this catalog; 2 errors, 2 warnings"};
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, inOutput);
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("music"));
        for (const QString &name : QDir(m_folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(m_folder + '/' + name, root + "/music/" + name));
        for (const QString sub : {"idents", "Night Walks"}) {
            QVERIFY(QDir(root).mkpath("music/" + sub));
            for (const QString &name : QDir(m_folder + '/' + sub).entryList(QDir::Files))
                QVERIFY(QFile::copy(m_folder + '/' + sub + '/' + name, root + "/music/" + sub + '/' + name));
        }
        QVERIFY(writeFile(root + "/broken.json", R"({"tracks": [
            {"id": "a", "title": "A", "objectKey": "Lanterns.mp3"},
            {"id": "b", "title": false, "objectKey": "rain.ogg"},
            {"id": "c", "title": "C", "objectKey": "missing.mp3"},
            7,
            {"id": "a", "title": "A again", "objectKey": "LOUD.MP3"}]})"));
        for (QString &arg : args)
            arg.replace("@", root);

        const Run run = runTool(args);
        const QString output = run.out + run.err;
        QVERIFY2(run.exitCode == exitCode, qPrintable(output));
        for (QString expected : inOutput)
            QVERIFY2(output.contains(expected.replace("@", root)), qPrintable(output));

        if (args.value(0) == "scan" && exitCode == 0) {
            const QString written = args.value(args.indexOf("--output") + 1);
            const Run check = runTool({"check", written, root + "/music"});
            QVERIFY2(check.exitCode == 0 && check.out.contains(": clean"), qPrintable(check.out + check.err));
        }
    }

    void scanListsSkippedFilesAndStillWrites()
    {
        QTemporaryDir dir;
        QVERIFY(makeAudio(dir.path(), "good.mp3", "Good", "Quorvel"));
        QVERIFY(writeFile(dir.filePath("bad.flac"), "not flac"));
        const Run run = runTool({"scan", dir.path()});
        QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains("Skipped 1 file that could not be read:\n  bad.flac: "), qPrintable(run.err));
        const Json manifest = Json::parse(readFile(dir.filePath("manifest.json")).toStdString());
        QCOMPARE(manifest["tracks"].size(), 1u);
        QCOMPARE(manifest["tracks"][0]["objectKey"].get<std::string>(), std::string("good.mp3"));
    }
};

QTEST_GUILESS_MAIN(TestCatalogScan)
#include "tst_catalog_scan.moc"
