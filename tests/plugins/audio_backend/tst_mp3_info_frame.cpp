// The MP3 Info frame reader over small hand-made heads of objects: the
// samples heard by the LAME tag for each frame layout and set of fields,
// the heads it must not trust, ID3v2 tags before the frame, and the bytes
// arriving in pieces as FFmpeg reads them.

#include <QTest>

#include <cstdint>
#include <optional>
#include <vector>

#include "mp3_info_frame.h"

using mossgate::audio_backend::Mp3InfoFrame;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The decoder delay FFmpeg adds and trims at the end at the least.
constexpr std::int64_t decoderDelay = 529;

enum class Layout { Mpeg1Stereo, Mpeg1Mono, Mpeg2Stereo, Mpeg2Mono, Layer2 };

struct InfoFrame {
    Layout layout = Layout::Mpeg1Stereo;
    const char *tag = "Info";
    std::uint32_t flags = 0x0f; // frames, bytes, seek table, quality
    std::uint32_t frames = 100;
    const char *encoder = "LAME3.100";
    int delay = 576;
    int padding = 1000;
    std::size_t cutAfter = 0; // keeps only this many bytes of the frame (0: all)
};

void put32(Bytes &bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// The first frame of an object, as encoders write it: header, zero side
// information, the tag with its fields, LAME's name, figures and the delay
// and padding in 12 bits each; zeros after it, as the frame's rest.
Bytes infoFrame(const InfoFrame &frame)
{
    // Each layout's header and the length of its side information.
    struct Head {
        std::uint8_t second;
        std::uint8_t fourth;
        std::size_t sideInfo;
    };
    static constexpr Head heads[] = {
        {0xfb, 0x00, 32}, // MPEG-1 layer III, stereo
        {0xfb, 0xc0, 17}, // mono
        {0xf3, 0x00, 17}, // MPEG-2 layer III, stereo
        {0xf3, 0xc0, 9},  // mono
        {0xfd, 0x00, 32}, // MPEG-1 layer II
    };
    const Head &head = heads[int(frame.layout)];
    Bytes bytes = {0xff, head.second, 0x90, head.fourth};
    bytes.resize(4 + head.sideInfo);
    bytes.insert(bytes.end(), frame.tag, frame.tag + 4);
    put32(bytes, frame.flags);
    if (frame.flags & 1)
        put32(bytes, frame.frames);
    if (frame.flags & 2)
        put32(bytes, 123456);
    if (frame.flags & 4)
        bytes.insert(bytes.end(), 100, 0x11);
    if (frame.flags & 8)
        put32(bytes, 57);
    const std::size_t encoderAt = bytes.size();
    bytes.insert(bytes.end(), frame.encoder, frame.encoder + 9);
    bytes.resize(encoderAt + 21, 0x22); // the figures LAME keeps there
    bytes.push_back(std::uint8_t(frame.delay >> 4));
    bytes.push_back(std::uint8_t((frame.delay & 0x0f) << 4 | frame.padding >> 8));
    bytes.push_back(std::uint8_t(frame.padding & 0xff));
    if (frame.cutAfter)
        bytes.resize(frame.cutAfter);
    else
        bytes.resize(1044, 0); // a frame's length at 128 kbit/s
    return bytes;
}

// An ID3v2 tag of `size` bytes of body (with a footer: 10 bytes more).
Bytes id3Tag(std::uint32_t size, bool footer)
{
    Bytes bytes = {'I',
                   'D',
                   '3',
                   4,
                   0,
                   std::uint8_t(footer ? 0x10 : 0),
                   std::uint8_t(size >> 21 & 0x7f),
                   std::uint8_t(size >> 14 & 0x7f),
                   std::uint8_t(size >> 7 & 0x7f),
                   std::uint8_t(size & 0x7f)};
    bytes.resize(bytes.size() + size + (footer ? 10 : 0), 0x33);
    return bytes;
}

std::optional<std::int64_t> samplesOf(const Bytes &object, std::size_t piece)
{
    Mp3InfoFrame reader;
    for (std::size_t at = 0; at < object.size(); at += piece)
        reader.see(std::int64_t(at), object.data() + at, std::int64_t(std::min(piece, object.size() - at)));
    return reader.audibleSamples();
}

} // namespace

Q_DECLARE_METATYPE(InfoFrame)
Q_DECLARE_METATYPE(Bytes)

class TestMp3InfoFrame : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void audibleSamples_data()
    {
        QTest::addColumn<InfoFrame>("frame");
        QTest::addColumn<qint64>("expected"); // -1: none
        QTest::newRow("MPEG-1 stereo, every field") << InfoFrame{} << qint64(100 * 1152 - 576 - 1000);
        QTest::newRow("MPEG-1 mono, frame count only")
            << InfoFrame{.layout = Layout::Mpeg1Mono, .tag = "Xing", .flags = 1} << qint64(100 * 1152 - 576 - 1000);
        QTest::newRow("MPEG-2 stereo: 576 samples a frame")
            << InfoFrame{.layout = Layout::Mpeg2Stereo} << qint64(100 * 576 - 576 - 1000);
        QTest::newRow("MPEG-2 mono, no seek table")
            << InfoFrame{.layout = Layout::Mpeg2Mono, .flags = 0x0b} << qint64(100 * 576 - 576 - 1000);
        QTest::newRow("padding shorter than the decoder delay")
            << InfoFrame{.padding = 100} << qint64(100 * 1152 - 576 - decoderDelay);
        QTest::newRow("FFmpeg's own encoder") << InfoFrame{.encoder = "Lavf58.76"} << qint64(100 * 1152 - 576 - 1000);
        QTest::newRow("an encoder FFmpeg trims nothing for") << InfoFrame{.encoder = "GOGO1.00 "} << qint64(-1);
        QTest::newRow("no frame count") << InfoFrame{.flags = 0x0e} << qint64(-1);
        QTest::newRow("no frames") << InfoFrame{.frames = 0} << qint64(-1);
        QTest::newRow("delay and padding beyond the frames") << InfoFrame{.frames = 1} << qint64(-1);
        QTest::newRow("not layer III") << InfoFrame{.layout = Layout::Layer2} << qint64(-1);
        QTest::newRow("no tag") << InfoFrame{.tag = "Abcd"} << qint64(-1);
        // Heads that end early: what is not there is not read.
        QTest::newRow("ends after the flags") << InfoFrame{.flags = 1, .cutAfter = 4 + 32 + 8} << qint64(-1);
        QTest::newRow("ends inside the frame count") << InfoFrame{.flags = 1, .cutAfter = 4 + 32 + 10} << qint64(-1);
        QTest::newRow("ends before the delay") << InfoFrame{.flags = 1, .cutAfter = 4 + 32 + 12 + 22} << qint64(-1);
        QTest::newRow("only a header") << InfoFrame{.cutAfter = 4} << qint64(-1);
    }

    // Read in one piece and in small ones: the same answer.
    void audibleSamples()
    {
        QFETCH(InfoFrame, frame);
        QFETCH(qint64, expected);
        const Bytes object = infoFrame(frame);
        for (const std::size_t piece : {object.size(), std::size_t(7)}) {
            const std::optional<std::int64_t> samples = samplesOf(object, piece);
            QCOMPARE(qint64(samples.value_or(-1)), expected);
        }
    }

    void afterId3Tags_data()
    {
        QTest::addColumn<Bytes>("head");
        QTest::newRow("a tag") << id3Tag(300, false);
        QTest::newRow("a tag with a footer") << id3Tag(300, true);
        QTest::newRow("two tags") << [] {
            Bytes two = id3Tag(50, false);
            const Bytes second = id3Tag(2000, true);
            two.insert(two.end(), second.begin(), second.end());
            return two;
        }();
        QTest::newRow("a tag ending inside a read") << id3Tag(5, false);
    }

    // The frame is found after the tags, whatever the pieces they come in.
    void afterId3Tags()
    {
        QFETCH(Bytes, head);
        Bytes object = head;
        const Bytes frame = infoFrame({});
        object.insert(object.end(), frame.begin(), frame.end());
        for (const std::size_t piece : {object.size(), std::size_t(4096), std::size_t(13), std::size_t(1)})
            QCOMPARE(qint64(samplesOf(object, piece).value_or(-1)), qint64(100 * 1152 - 576 - 1000));
    }

    // Reads elsewhere in the object (FFmpeg looks at its end for tags, and
    // reads some bytes again after a seek back) leave the window alone.
    void readsElsewhereAreIgnored()
    {
        const Bytes object = infoFrame({});
        const Bytes elsewhere(256, 0xff);
        Mp3InfoFrame reader;
        reader.see(100000, elsewhere.data(), std::int64_t(elsewhere.size()));
        reader.see(0, object.data(), 40);
        reader.see(20, object.data() + 20, 60); // partly again
        reader.see(50000, elsewhere.data(), std::int64_t(elsewhere.size()));
        reader.see(80, object.data() + 80, std::int64_t(object.size()) - 80);
        QCOMPARE(qint64(reader.audibleSamples().value_or(-1)), qint64(100 * 1152 - 576 - 1000));
    }
};

QTEST_GUILESS_MAIN(TestMp3InfoFrame)
#include "tst_mp3_info_frame.moc"
