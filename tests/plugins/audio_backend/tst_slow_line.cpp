// The player over a slow line (24 kB/s, a little more than a 128 kbit/s
// stream needs): every format sounds long before its whole file has come,
// although the decoder looks at the file's end (a tag, the duration, the
// index) right after opening it: that look goes by a request of its own,
// and the download from the start goes on where it was.
#include <QElapsedTimer>
#include <QTest>

#include <QCoroTask>

#include <memory>

#include "audio_fixtures.h"
#include "clocked_output.h"
#include "mossgate/audio_backend.h"
#include "task_outcome.h"
#include "test_http_server.h"

using namespace mossgate;
using namespace std::chrono_literals;
using mossgate::test::AudioFormat;
using mossgate::test::TestHttpServer;
using mossgate::test::Tone;

namespace {

// The slow line.
constexpr qint64 lineBytesPerSecond = 24000;
// What the line carries in the two seconds the listener may wait for the
// first sound: a stream that waited for the file's end, or a look at the
// end that read more than a page or two of it (Ogg's demuxer would read its
// last 64 KiB), carries more before it sounds.
constexpr qint64 bytesInTwoSeconds = 2 * lineBytesPerSecond;
constexpr int waitMs = 60000;

} // namespace

Q_DECLARE_METATYPE(AudioFormat)

#define FINISHES(task) MG_VERIFY_FINISHES(task, waitMs)

class TestSlowLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { audio_backend::initialize(); }

    void soundsBeforeTheLineCarriesTwoSeconds_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<double>("seconds");
        // Between 300 and 500 kB each: small enough that a read at the end
        // counted as "near" the download. (A tone makes a small Vorbis
        // stream: a longer one for as many bytes.)
        QTest::newRow("MP3, 128 kbit/s, its ID3v1 and APE tags looked for at the end")
            << AudioFormat::Mp3 << QByteArray("/tone.mp3") << 30.0;
        QTest::newRow("Ogg Vorbis, its length read from its last pages")
            << AudioFormat::OggVorbis << QByteArray("/tone.ogg") << 200.0;
        QTest::newRow("Opus in Ogg, its length read from its last pages")
            << AudioFormat::Opus << QByteArray("/tone.opus") << 200.0;
        QTest::newRow("M4A, its index (moov) after the audio") << AudioFormat::M4a << QByteArray("/tone.m4a") << 30.0;
    }

    // The first sound is heard before the line has carried two seconds'
    // worth of bytes. (The time it took is printed for the record.)
    void soundsBeforeTheLineCarriesTwoSeconds()
    {
        QFETCH(AudioFormat, format);
        QFETCH(QByteArray, path);
        QFETCH(double, seconds);
        const QByteArray file = test::generateTone({.format = format, .seconds = seconds, .bitrateKbps = 128});
        TestHttpServer server;
        server.serveBytes(path, file, test::contentType(format));
        server.setBandwidth(lineBytesPerSecond);

        test::ClockedOutput *output = nullptr;
        audio_backend::PlayerOptions options;
        options.output = [&output] {
            auto made = std::make_unique<test::ClockedOutput>();
            output = made.get();
            return made;
        };
        const std::unique_ptr<audio::AudioPlayer> player = audio_backend::createPlayer(std::move(options));
        QElapsedTimer sincePlay;
        sincePlay.start();
        player->play();
        FINISHES(player->setQueue({{server.baseAddress() + QString::fromLatin1(path), QStringLiteral("t")}}, 0, 0ms));
        QVERIFY(output);
        QTRY_VERIFY_WITH_TIMEOUT(output->heardFrames() > 0, waitMs);
        const qint64 sentBeforeSound = server.bodyBytesSent();
        qInfo("%s: first sound after %lld ms, %lld of %lld bytes carried (%d requests)", path.constData(),
              sincePlay.elapsed(), sentBeforeSound, qint64(file.size()), int(server.requestsFor(path).size()));
        QVERIFY2(
            sentBeforeSound < bytesInTwoSeconds,
            qPrintable(QStringLiteral("%1 of %2 bytes before the first sound").arg(sentBeforeSound).arg(file.size())));
    }
};

QTEST_GUILESS_MAIN(TestSlowLine)
#include "tst_slow_line.moc"
