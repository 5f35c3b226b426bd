// scan and check on real audio files (made with sox), through the library and
// through the mossgate-catalog executable.

#include <QTest>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <ebur128.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "audio_fixtures.h"
#include "catalog/radio_catalog.h"
#include "catalog_tool.h"

using namespace mossgate;
using namespace mossgate::catalogtool;
using Json = nlohmann::ordered_json;

namespace {

// A short tone at `path` under `root`, tagged when `title` is not empty.
bool makeAudio(const QString &root, const QString &path, const QString &title = {}, const QString &artist = {})
{
    // Parent folders are created first, because the fixtures include nested keys such as
    // "idents/ident.flac" and "Night Walks/Café Lights.wav" that sox cannot write into a folder
    // that does not exist.
    const QString file = root + '/' + path;
    QDir().mkpath(QFileInfo(file).path());
    // sox reads from the null input ("-n") and writes a 22050 Hz mono file; "-R" runs it in
    // repeatable mode so the same arguments give the same output on every run.
    QStringList args{"-R", "-r", "22050", "-c", "1", "-n"};
    // Tags are written only when a title is given, so a file made without one has no title tag and
    // the scan must fall back to its file name; an empty artist still writes an empty "Artist="
    // comment.
    if (!title.isEmpty())
        args << "--comment"
             << "Title=" + title << "--comment"
             << "Artist=" + artist;
    // 0.3 s of a 440 Hz sine; sox picks the container from the extension of `file`, so .mp3, .ogg,
    // .flac and .wav all come from the same call.
    args << file << "synth"
         << "0.3"
         << "sine"
         << "440";
    // The result is true only when sox finishes within 20 s with a normal exit and code 0; if sox
    // cannot be started, waitForFinished returns false.
    QProcess sox;
    sox.start("sox", args);
    return sox.waitForFinished(20000) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

// Runs sox with `args`; "@" stands for `root`.
bool sox(const QString &root, QStringList args)
{
    // Every "@" in every argument is replaced, so "@/pink.flac" becomes "<root>/pink.flac".
    for (QString &arg : args)
        arg.replace('@', root);
    QProcess process;
    // "-R" is prepended to every call so that generated noise is the same from run to run.
    process.start("sox", QStringList{"-R"} + args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The integrated loudness of `file` by libebur128 itself, on the samples
// sox decodes (another decoder than the tool's), measured as stereo.
std::optional<double> referenceLoudness(const QString &file)
{
    QProcess process;
    // sox decodes the file to raw 32-bit float samples on stdout ("-"), upmixed to two channels,
    // so a mono file is measured as the same signal on both speakers.
    process.start("sox", {file, "-t", "f32", "-c", "2", "-"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return std::nullopt;
    const QByteArray raw = process.readAllStandardOutput();
    QProcess rate;
    // soxi prints the file's sample rate, which libebur128 needs to interpret the raw samples.
    rate.start("soxi", {"-r", file});
    if (!rate.waitForFinished(20000))
        return std::nullopt;
    const unsigned long sampleRate = rate.readAllStandardOutput().trimmed().toULong();
    ebur128_state *state = ebur128_init(2, sampleRate, EBUR128_MODE_I);
    if (!state)
        return std::nullopt;
    // The frame count is the byte count divided by 2 channels × 4 bytes; for example, 8 s at 44100
    // Hz is 2,822,400 bytes, which gives 352,800 frames.
    ebur128_add_frames_float(state, reinterpret_cast<const float *>(raw.constData()),
                             size_t(raw.size()) / (2 * sizeof(float)));
    double loudness = 0;
    // The state is destroyed whether or not the measurement succeeded, so no path leaks it.
    const bool measured = ebur128_loudness_global(state, &loudness) == EBUR128_SUCCESS;
    ebur128_destroy(&state);
    return measured ? std::optional(loudness) : std::nullopt;
}

// Writes `bytes` to `path`, creating parent folders; true only when the file opens and every byte
// is written, so an empty array gives an empty file.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns the whole file, or an empty array when it cannot be opened.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The result of one run of the catalog tool; exitCode stays -1 when the process timed out or
// crashed, so no expected code (0, 1 or 2) can match it.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList &args)
{
    QProcess process;
    // The executable path comes from the environment; initTestCase fails early if it is not set.
    process.start(qEnvironmentVariable("MOSSGATE_CATALOG_TOOL"), args);
    Run run;
    // On a timeout or an abnormal exit, the output streams are not read and the default Run is
    // returned.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// One line per entry, "key | title | artist", joined by newlines; an empty artist leaves a
// trailing "| ", as in "LOUD.MP3 | Loud | ".
QString describe(const QList<ManifestEntry> &entries)
{
    QStringList lines;
    for (const auto &entry : entries)
        lines << QString("%1 | %2 | %3").arg(entry.objectKey, entry.title, entry.artist);
    return lines.join('\n');
}

} // namespace

// m_folder is filled once in initTestCase: scanReadsTagsAndKeys scans it directly, and commandLine
// copies it for each row.
class TestCatalogScan : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // The "music" folder inside m_dir, which holds five audio files and two files that are not
    // audio.
    QString m_folder;

private Q_SLOTS:
    void initTestCase()
    {
        // Without this variable every runTool call would start an empty program name, so the test
        // case stops here.
        QVERIFY2(!qEnvironmentVariable("MOSSGATE_CATALOG_TOOL").isEmpty(), "MOSSGATE_CATALOG_TOOL is not set");
        QVERIFY(m_dir.isValid());
        m_folder = m_dir.filePath("music");
        QVERIFY(makeAudio(m_folder, "Lanterns.mp3", "Lanterns Over Water", "Quorvel"));
        QVERIFY(makeAudio(m_folder, "rain.ogg", "Moss and Rain", "Quorvel"));
        // The title has surrounding spaces; the expected scan output shows them trimmed to
        // "MOSSGATE RADIO".
        QVERIFY(makeAudio(m_folder, "idents/ident.flac", " MOSSGATE RADIO ", "Mossgate Radio"));
        // An untagged file with a space and a non-ASCII letter in its path; it is titled "Café
        // Lights" from its name.
        QVERIFY(makeAudio(m_folder, "Night Walks/Café Lights.wav"));
        // An upper-case extension that must still be recognised as audio.
        QVERIFY(makeAudio(m_folder, "LOUD.MP3", "Loud", ""));
        // cover.jpg and notes.txt must not be scanned at all: they appear neither in the entries
        // nor in `skipped`.
        QVERIFY(writeFile(m_folder + "/cover.jpg", "not audio, not scanned"));
        QVERIFY(writeFile(m_folder + "/notes.txt", "not audio, not scanned"));
    }

    void scanReadsTagsAndKeys()
    {
        const ScanResult result = scanFolder(m_folder);
        // Nothing is skipped, which also shows the .jpg and .txt files were never attempted.
        QVERIFY(result.skipped.isEmpty());
        // Key order; a file without a title tag is titled with its name.
        QCOMPARE(describe(result.entries),
                 QString("LOUD.MP3 | Loud | \n"
                         "Lanterns.mp3 | Lanterns Over Water | Quorvel\n"
                         "Night Walks/Café Lights.wav | Café Lights | \n"
                         "idents/ident.flac | MOSSGATE RADIO | Mossgate Radio\n"
                         "rain.ogg | Moss and Rain | Quorvel"));
        // Without a previous manifest, every id is derived from the object key alone.
        for (const auto &entry : result.entries)
            QCOMPARE(entry.id, derivedTrackId(entry.objectKey));

        // A round trip through manifestJson and the catalog parser; all five entries are accepted.
        const RadioCatalog catalog = RadioCatalog::fromManifestBytes(manifestJson(result.entries));
        QCOMPARE(catalog.tracks().size(), 5);
        // The ident is fourth in the scan's key order, but the catalog returns it at index 0.
        QCOMPARE(catalog.tracks()[0].objectKey, QString("idents/ident.flac")); // the player's station ident
    }

    void unreadableFilesAreSkippedAndListed()
    {
        QTemporaryDir dir;
        QVERIFY(makeAudio(dir.path(), "good.ogg", "Good", "Quorvel"));
        // Text under an .mp3 name, an empty .flac file and an Ogg file cut to its first 30 bytes:
        // each has an audio extension but none can be read.
        QVERIFY(writeFile(dir.filePath("broken.mp3"), QByteArray("this is a text file, not audio\n").repeated(50)));
        QVERIFY(writeFile(dir.filePath("empty.flac"), {}));
        QVERIFY(writeFile(dir.filePath("sub/truncated.ogg"), readFile(dir.filePath("good.ogg")).left(30)));

        QList<qsizetype> progress;
        // The callback gets (done, total) once per audio-named file; total is 4 because good.ogg
        // is counted alongside the three broken files.
        const ScanResult result = scanFolder(dir.path(), {}, [&](qsizetype done, qsizetype total) {
            QCOMPARE(total, 4);
            progress << done;
        });
        // Progress advances for failed files too, in steps of one.
        QCOMPARE(progress, QList<qsizetype>({1, 2, 3, 4}));
        QCOMPARE(describe(result.entries), QString("good.ogg | Good | Quorvel"));
        QStringList skipped;
        for (const auto &file : result.skipped) {
            QVERIFY(!file.reason.isEmpty());
            skipped << file.path;
        }
        // Skipped paths are relative to the scanned folder and come out in key order, with the
        // subfolder file last.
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
        // The previous manifest puts c first with a chosen id, lists a key that no longer exists,
        // and has two malformed items (a string and an object without an id); these two items
        // account for the two warnings.
        QVERIFY(writeFile(previousPath, R"({"tracks": [
            {"id": "chosen-c", "title": "C", "objectKey": "c.flac"},
            {"id": "id-a", "title": "A", "objectKey": "a.mp3"},
            {"id": "id-b", "title": "B", "objectKey": "b.ogg"},
            {"id": "gone", "title": "Gone", "objectKey": "gone.mp3"},
            "skipped", {"title": "no id", "objectKey": "x.mp3"}]})"));
        // After this rename, "b.ogg" is gone; its id "id-b" must not reappear on the renamed file.
        QVERIFY(QFile::rename(dir.filePath("b.ogg"), dir.filePath("renamed b.ogg")));
        // "0 new.wav" sorts before "renamed b.ogg", which fixes the order of the new entries
        // below.
        QVERIFY(makeAudio(dir.path(), "0 new.wav"));

        const PreviousManifest previous = readPreviousManifest(previousPath);
        QCOMPARE(previous.warnings.size(), 2);
        const ScanResult result = scanFolder(dir.path(), previous);
        QStringList idsAndKeys;
        for (const auto &entry : result.entries)
            idsAndKeys << entry.id + " " + entry.objectKey;
        // Known keys keep the previous manifest's order and ids; new keys follow in key order with
        // derived ids; "gone" is dropped.
        QCOMPARE(idsAndKeys,
                 QStringList({"chosen-c c.flac", "id-a a.mp3", derivedTrackId("0 new.wav") + " 0 new.wav",
                              derivedTrackId("renamed b.ogg") + " renamed b.ogg"}));
    }

    void previousManifestMustBeAManifest_data()
    {
        // Each row is content that is not an object with a "tracks" member: invalid JSON, a wrong
        // member name and a top-level array.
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
        // A file that does not exist throws the same ToolError as one that is not a manifest.
        QVERIFY_THROWS_EXCEPTION(ToolError, readPreviousManifest(dir.filePath("missing.json")));
    }

    void commandLine_data()
    {
        // "@" in args stands for the per-row temporary root; inOutput lists substrings expected in
        // stdout and stderr combined.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("inOutput");

        QTest::newRow("help names the station idents")
            << QStringList{"--help"} << 0 << QStringList{"scan FOLDER", "check MANIFEST", "\"Mossgate Radio\""};
        // Usage errors exit with 2, before any file is read.
        QTest::newRow("no command") << QStringList{} << 2 << QStringList{"no command given"};
        QTest::newRow("unknown command") << QStringList{"publish"} << 2 << QStringList{"unknown command publish"};
        QTest::newRow("scan without a folder") << QStringList{"scan"} << 2 << QStringList{"scan needs a FOLDER"};
        QTest::newRow("scan of a missing folder")
            << QStringList{"scan", "@/missing"} << 2 << QStringList{"is not a folder"};
        // notes.txt is given as the previous manifest; since it is not JSON, the scan stops with
        // code 2.
        QTest::newRow("scan with a broken previous manifest")
            << QStringList{"scan", "@/music", "--previous", "@/music/notes.txt", "--output", "@/out.json"} << 2
            << QStringList{"is not valid JSON"};
        // cover.jpg and notes.txt are not counted: five tracks, one of which is an ident.
        QTest::newRow("scan") << QStringList{"scan", "@/music", "--output", "@/scan.json"} << 0
                              << QStringList{"scan.json: 5 tracks, 1 station ident"};
        QTest::newRow("check of a missing manifest")
            << QStringList{"check", "@/missing.json"} << 2 << QStringList{"cannot read"};
        // tracks[1] has a boolean title and tracks[2] names a file not in the folder (the two
        // errors); tracks[3] is the number 7 and tracks[4] repeats id "a".
        QTest::newRow("check of a broken manifest")
            << QStringList{"check", "@/broken.json", "@/music"} << 1
            << QStringList{"error: tracks[1] (id \"b\"): Track entry field \"title\" must be a string.",
                           "error: tracks[2] (id \"c\"): the object \"missing.mp3\" is missing from",
                           "warning: tracks[3]: is a number, not an object; the player skips it",
                           "warning: tracks[4] (id \"a\"): same id as tracks[0]",
                           "warning: tracks[2] (id \"c\"): no loudness figures; it plays without levelling",
                           "the player rejects this catalog; 2 errors, 5 warnings"};
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, inOutput);
        // Each row gets a fresh copy of the fixture tree, so files written by one row, such as
        // scan.json, cannot affect another.
        QTemporaryDir dir;
        const QString root = dir.path();
        QVERIFY(QDir(root).mkpath("music"));
        // QFile::copy copies single files, so the top level and the two known subfolders are
        // copied separately.
        for (const QString &name : QDir(m_folder).entryList(QDir::Files))
            QVERIFY(QFile::copy(m_folder + '/' + name, root + "/music/" + name));
        for (const QString sub : {"idents", "Night Walks"}) {
            QVERIFY(QDir(root).mkpath("music/" + sub));
            for (const QString &name : QDir(m_folder + '/' + sub).entryList(QDir::Files))
                QVERIFY(QFile::copy(m_folder + '/' + sub + '/' + name, root + "/music/" + sub + '/' + name));
        }
        // The manifest used by the "check of a broken manifest" row.
        QVERIFY(writeFile(root + "/broken.json", R"({"tracks": [
            {"id": "a", "title": "A", "objectKey": "Lanterns.mp3"},
            {"id": "b", "title": false, "objectKey": "rain.ogg"},
            {"id": "c", "title": "C", "objectKey": "missing.mp3"},
            7,
            {"id": "a", "title": "A again", "objectKey": "LOUD.MP3"}]})"));
        for (QString &arg : args)
            arg.replace("@", root);

        const Run run = runTool(args);
        // Messages go to either stream, so both are searched together.
        const QString output = run.out + run.err;
        QVERIFY2(run.exitCode == exitCode, qPrintable(output));
        // `expected` is a copy, so the replacement does not change the row data.
        for (QString expected : inOutput)
            QVERIFY2(output.contains(expected.replace("@", root)), qPrintable(output));

        // Each successful scan's output must then pass check against the same folder with exit
        // code 0; the only successful scan row passes --output, so indexOf finds it.
        if (args.value(0) == "scan" && exitCode == 0) {
            const QString written = args.value(args.indexOf("--output") + 1);
            const Run check = runTool({"check", written, root + "/music"});
            QVERIFY2(check.exitCode == 0 && check.out.contains(": clean"), qPrintable(check.out + check.err));
        }
    }

    void measuresLoudness_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("soxArgs"); // "@" is the folder
        QTest::addColumn<double>("loudness");     // NaN: libebur128's reading of the file
        QTest::addColumn<double>("truePeak");     // NaN: not checked
        // A NaN loudness is replaced by referenceLoudness; a NaN true peak skips that check.
        const double reference = std::nan("");
        // A 1 kHz sine in both channels reads its peak level in LUFS.
        QTest::newRow("1 kHz sine at -20 dBFS, stereo WAV")
            << "sine-20.wav" << QStringList{"-n",    "-r", "48000", "-c",   "2",    "-b", "16", "@/sine-20.wav",
                                            "synth", "6",  "sine",  "1000", "gain", "-20"}
            << -20.0 << -20.0;
        // Heard on both speakers, a mono file counts twice.
        QTest::newRow("1 kHz sine at -6 dBFS, mono MP3")
            << "sine-6.mp3"
            << QStringList{"-n", "-r", "44100", "-c", "1", "@/sine-6.mp3", "synth", "6", "sine", "1000", "gain", "-6"}
            << -6.0 << -6.0;
        // Pink noise has no simple known level, so both noise rows compare against libebur128's
        // reading of sox's decoding.
        QTest::newRow("pink noise, stereo FLAC")
            << "pink.flac" << QStringList{"-n",          "-r",    "44100", "-c",        "2",    "-b", "16",
                                          "@/pink.flac", "synth", "8",     "pinknoise", "gain", "-18"}
            << reference << reference;
        QTest::newRow("pink noise, stereo Ogg")
            << "pink.ogg"
            << QStringList{"-n", "-r", "44100", "-c", "2", "@/pink.ogg", "synth", "8", "pinknoise", "gain", "-12"}
            << reference << reference;
        // Shorter than one 400 ms block: measured over its whole length.
        QTest::newRow("0.3 s sine at -10 dBFS, stereo WAV")
            << "short.wav" << QStringList{"-n",          "-r",    "44100", "-c",   "2",    "-b",   "16",
                                          "@/short.wav", "synth", "0.3",   "sine", "1000", "gain", "-10"}
            << -10.0 << -10.0;
    }

    // Measured as EBU R 128 defines it, within 0.5 LU of the known level or
    // of libebur128's own reading of sox's decoding.
    void measuresLoudness()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, soxArgs);
        QFETCH(double, loudness);
        QFETCH(double, truePeak);
        QTemporaryDir dir;
        QVERIFY(sox(dir.path(), soxArgs));
        const QString path = dir.filePath(file);
        // Only NaN rows are replaced with the reference; the sine rows keep their known levels.
        if (std::isnan(loudness)) {
            const auto reference = referenceLoudness(path);
            QVERIFY(reference);
            loudness = *reference;
        }
        const LoudnessReading reading = measureLoudness(path);
        QVERIFY2(reading.figures, qPrintable(reading.problem));
        // The tolerance is 0.5 LU either way; -19.6 passes for a -20 row, -19.4 does not.
        QVERIFY2(std::abs(reading.figures->integratedLufs - loudness) <= 0.5,
                 qPrintable(QString("%1 LUFS, expected %2").arg(reading.figures->integratedLufs).arg(loudness)));
        if (!std::isnan(truePeak))
            QVERIFY2(std::abs(reading.figures->truePeakDbtp - truePeak) <= 0.5,
                     qPrintable(QString("%1 dBTP, expected %2").arg(reading.figures->truePeakDbtp).arg(truePeak)));
        // One decimal, as written to the manifest.
        QCOMPARE(std::round(reading.figures->integratedLufs * 10) / 10, reading.figures->integratedLufs);
    }

    // Unchanged files keep their figures without being decoded again: same
    // size and modification time, or the same content (touched, renamed).
    // A changed file is measured again.
    void rescanReusesFiguresOfUnchangedFiles()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath("music");
        QVERIFY(QDir().mkpath(folder));
        // Three 2 s stereo sines at -20, -8 and -14 dBFS, so each file's figures are
        // distinguishable.
        for (const auto &[name, gain] :
             {std::pair("a.flac", "-20"), std::pair("b.ogg", "-8"), std::pair("c.wav", "-14")})
            QVERIFY(sox(folder,
                        {"-n", "-r", "44100", "-c", "2", "@/" + QString(name), "synth", "2", "sine", "1000", "gain",
                         gain}));
        const QString manifest = dir.filePath("manifest.json");
        // A first scan with no previous manifest measures all three and reuses none.
        const ScanResult first = scanFolder(folder);
        QCOMPARE(first.measured, 3);
        QCOMPARE(first.reused, 0);
        QVERIFY(first.unmeasured.isEmpty());
        QVERIFY(writeFile(manifest, manifestJson(first.entries)));
        // Maps each object key to its integrated loudness, or NaN when the entry has no figures.
        const auto figuresOf = [](const ScanResult &result) {
            QHash<QString, double> out;
            for (const auto &entry : result.entries)
                out.insert(entry.objectKey, entry.loudness ? entry.loudness->figures.integratedLufs : std::nan(""));
            return out;
        };
        const auto before = figuresOf(first);
        QVERIFY(std::abs(before["a.flac"] + 20) <= 0.5);
        QVERIFY(std::abs(before["b.ogg"] + 8) <= 0.5);

        // A file that still passes as unchanged is not read: the figures are
        // taken over even though the audio now says otherwise.
        QFile c(folder + "/c.wav");
        // The last 44100 bytes are overwritten with zeros and the modification time is restored,
        // so the size and time match the earlier scan while the audio differs.
        QVERIFY(c.open(QIODevice::ReadWrite));
        const QDateTime cModified = c.fileTime(QFileDevice::FileModificationTime);
        QVERIFY(c.seek(c.size() - 44100));
        QVERIFY(c.write(QByteArray(44100, '\0')) == 44100); // same size, quieter end
        QVERIFY(c.flush());
        QVERIFY(c.setFileTime(cModified, QFileDevice::FileModificationTime));
        c.close();
        // Touched: same content, so the same figures.
        QFile a(folder + "/a.flac");
        QVERIFY(a.open(QIODevice::ReadWrite));
        // The time moves an hour back without any change to the content, so only a content
        // comparison can show the file is unchanged.
        QVERIFY(a.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        a.close();
        // Renamed: same content under a new key.
        QVERIFY(QFile::rename(folder + "/b.ogg", folder + "/renamed b.ogg"));
        // All three are reused: c.wav by size and time, a.flac and "renamed b.ogg" by content.
        const ScanResult second = scanFolder(folder, readPreviousManifest(manifest));
        QCOMPARE(second.measured, 0);
        QCOMPARE(second.reused, 3);
        const auto after = figuresOf(second);
        QCOMPARE(after["a.flac"], before["a.flac"]);
        QCOMPARE(after["renamed b.ogg"], before["b.ogg"]);
        // c.wav keeps its old figures even though its end is now silent.
        QCOMPARE(after["c.wav"], before["c.wav"]);
        // The owner has turned levelling off meanwhile.
        QVERIFY(writeFile(manifest, manifestJson(second.entries, false)));

        // Changed: measured again. The tool takes the figures over from its
        // own earlier output even without --previous.
        QVERIFY(QFile::remove(folder + "/a.flac"));
        // a.flac is replaced by a -30 dBFS sine, so its figures must change.
        QVERIFY(sox(folder, {"-n", "-r", "44100", "-c", "2", "@/a.flac", "synth", "2", "sine", "1000", "gain", "-30"}));
        // No --previous is given: the existing manifest at the output path supplies the earlier
        // figures and the levelling setting.
        const Run run = runTool({"scan", folder, "--output", manifest});
        QVERIFY2(run.exitCode == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains("loudness: 1 measured, 2 unchanged"), qPrintable(run.out));
        const Json written = Json::parse(readFile(manifest).toStdString());
        // The default of true means a missing "levelling" member would fail, so the key must be
        // present and false.
        QCOMPARE(written.value("levelling", true), false); // kept
        for (const Json &track : written["tracks"]) {
            QVERIFY(track["loudnessLufs"].is_number());
            QVERIFY(track["truePeakDbtp"].is_number());
            // A SHA-256 digest in hex is 64 characters.
            QCOMPARE(QString::fromStdString(track["measuredFrom"]["sha256"].get<std::string>()).size(), 64);
            if (track["objectKey"] == "a.flac")
                QVERIFY(std::abs(track["loudnessLufs"].get<double>() + 30) <= 0.5);
        }
    }

    // Audio that cannot be decoded, or is silent, stays in the manifest
    // without figures, with a warning; check lists it too.
    void unmeasuredFilesAreWarnedAbout()
    {
        QTemporaryDir dir;
        QVERIFY(
            sox(dir.path(), {"-n", "-r", "44100", "-c", "2", "@/good.ogg", "synth", "1", "sine", "440", "gain", "-9"}));
        // Two seconds from the null input with no synth: a file of pure silence.
        QVERIFY(sox(dir.path(), {"-n", "-r", "44100", "-c", "2", "@/silence.flac", "trim", "0", "2"}));
        // An Ogg Vorbis file cut after its header pages: its tags and
        // properties read, but it holds no audio that decodes.
        QVERIFY(sox(dir.path(), {"-n", "-r", "44100", "-c", "2", "@/odd.ogg", "synth", "3", "sine", "440"}));
        // oggHeaderPages keeps only the header pages of the file just made.
        QVERIFY(writeFile(dir.filePath("odd.ogg"), test::oggHeaderPages(readFile(dir.filePath("odd.ogg")))));

        // Without --output, the manifest is written to manifest.json in the scanned folder, which
        // is read below.
        const Run run = runTool({"scan", dir.path()});
        // Exit code 1 reports the warnings, yet all three tracks are written.
        QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(": 3 tracks"), qPrintable(run.out));
        QVERIFY2(run.err.contains("warning: odd.ogg: no loudness figures, its audio could not be decoded"),
                 qPrintable(run.err));
        QVERIFY2(run.err.contains("warning: silence.flac: no loudness figures, its audio is silent"),
                 qPrintable(run.err));
        const Json manifest = Json::parse(readFile(dir.filePath("manifest.json")).toStdString());
        QStringList measured;
        for (const Json &track : manifest["tracks"]) {
            if (track.contains("loudnessLufs"))
                measured << QString::fromStdString(track["objectKey"].get<std::string>());
        }
        QCOMPARE(measured, QStringList{"good.ogg"});

        const Run check = runTool({"check", dir.filePath("manifest.json"), dir.path()});
        QVERIFY2(check.exitCode == 1, qPrintable(check.out));
        // In key order, the manifest is good.ogg, odd.ogg, silence.flac, so odd.ogg is tracks[1].
        QVERIFY2(check.out.contains(QString("warning: tracks[1] (id \"%1\"): no loudness figures; it plays without "
                                            "levelling")
                                        .arg(derivedTrackId("odd.ogg"))),
                 qPrintable(check.out));
        // The two warnings are for odd.ogg and silence.flac; good.ogg has figures.
        QVERIFY2(check.out.contains("0 errors, 2 warnings"), qPrintable(check.out));
    }

    void scanListsSkippedFilesAndStillWrites()
    {
        QTemporaryDir dir;
        QVERIFY(makeAudio(dir.path(), "good.mp3", "Good", "Quorvel"));
        // A .flac name holding text, so it is listed as skipped.
        QVERIFY(writeFile(dir.filePath("bad.flac"), "not flac"));
        const Run run = runTool({"scan", dir.path()});
        QVERIFY2(run.exitCode == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains("Skipped 1 file that could not be read:\n  bad.flac: "), qPrintable(run.err));
        const Json manifest = Json::parse(readFile(dir.filePath("manifest.json")).toStdString());
        // The manifest is still written, holding only the readable file.
        QCOMPARE(manifest["tracks"].size(), 1u);
        QCOMPARE(manifest["tracks"][0]["objectKey"].get<std::string>(), std::string("good.mp3"));
    }
};

// Runs the test class without a GUI application object.
QTEST_GUILESS_MAIN(TestCatalogScan)
#include "tst_catalog_scan.moc"
