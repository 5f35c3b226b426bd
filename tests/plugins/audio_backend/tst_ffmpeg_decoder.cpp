// The FFmpeg decoder on real files of every supported format (made with sox,
// lame and ffmpeg): frame counts to the sample, durations, pitch and level,
// seeks to the sample, gapless joins, hostile bytes, and sources that fail.

#include <QTest>

#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio_fixtures.h"
#include "ffmpeg_decoder.h"
#include "memory_source.h"

using namespace std::chrono_literals;
using mossgate::audio_backend::ByteSource;
using mossgate::audio_backend::DecodeError;
using mossgate::audio_backend::FfmpegDecoder;
using mossgate::audio_backend::SampleFormat;
using mossgate::test::AudioFormat;
using mossgate::test::Tone;
using Status = FfmpegDecoder::Status;

Q_DECLARE_METATYPE(AudioFormat)

namespace {

using mossgate::test::MemorySource;

// A server that stops sending at `blockAt` once armed: a read there waits
// until the player aborts the source from its own thread.
class StallingSource final : public MemorySource
{
public:
    StallingSource(QByteArray bytes, qint64 blockAt) : MemorySource(std::move(bytes)), m_blockAt(blockAt) {}

    void arm() { m_armed = true; }

    std::int64_t read(char *data, std::int64_t size) override
    {
        if (!m_armed)
            return MemorySource::read(data, size);
        if (offset() < m_blockAt)
            return MemorySource::read(data, std::min<std::int64_t>(size, m_blockAt - offset()));
        std::unique_lock lock(m_mutex);
        m_blocked = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_aborted; });
        return failed;
    }
    std::string error() const override { return "aborted by the player"; }

    bool waitUntilBlocked()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 30s, [this] { return m_blocked; });
    }
    void abort()
    {
        const std::lock_guard lock(m_mutex);
        m_aborted = true;
        m_changed.notify_all();
    }

private:
    qint64 m_blockAt;
    bool m_armed = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    bool m_aborted = false;
};

struct Decoded {
    std::vector<float> samples;
    Status status = Status::Ok;
    int calls = 0;
};

// Calls decode() until it ends, at most `maxCalls` times (a decoder that
// never ends shows as status Ok).
Decoded decodeToEnd(FfmpegDecoder &decoder, int maxCalls = 200000)
{
    Decoded decoded;
    while (decoded.calls < maxCalls) {
        ++decoded.calls;
        decoded.status = decoder.decode(decoded.samples);
        if (decoded.status != Status::Ok)
            break;
    }
    return decoded;
}

qsizetype framesOf(const Decoded &decoded, int channels)
{
    return qsizetype(decoded.samples.size()) / channels;
}

// The frequency of a tone by its rising zero crossings (interpolated), over
// the middle of the samples of one channel.
double frequencyOf(const std::vector<float> &samples, int channels, int rate)
{
    const qsizetype frames = qsizetype(samples.size()) / channels;
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (qsizetype i = frames / 10; i + 1 < frames - frames / 10; ++i) {
        const float a = samples[std::size_t(i * channels)];
        const float b = samples[std::size_t((i + 1) * channels)];
        if (a < 0 && b >= 0) {
            const double at = double(i) + double(a / (a - b));
            if (first < 0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

float peakOf(const std::vector<float> &samples)
{
    float peak = 0;
    for (float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// A least-squares fit of a sine of `frequency` over `count` frames from
// `from` of channel 0: its amplitude and its phase against sin(2 pi f n / rate),
// n counted from the first frame.
struct SineFit {
    double amplitude = 0;
    double phase = 0;
};

SineFit fitSine(const std::vector<float> &samples, int channels, int rate, double frequency, qsizetype from,
                qsizetype count)
{
    double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
    for (qsizetype n = from; n < from + count; ++n) {
        const double angle = 2 * std::numbers::pi * frequency * double(n) / rate;
        const double s = std::sin(angle), c = std::cos(angle);
        const double x = samples[std::size_t(n * channels)];
        ss += s * s;
        sc += s * c;
        cc += c * c;
        xs += x * s;
        xc += x * c;
    }
    const double det = ss * cc - sc * sc;
    const double p = (xs * cc - xc * sc) / det; // amplitude * cos(phase)
    const double q = (xc * ss - xs * sc) / det; // amplitude * sin(phase)
    return {std::hypot(p, q), std::atan2(q, p)};
}

// The mean squared difference of `count` frames of channel 0.
double meanSquaredDifference(const std::vector<float> &a, qsizetype aFrom, const std::vector<float> &b, qsizetype bFrom,
                             qsizetype count, int channels)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const double d = a[std::size_t((aFrom + i) * channels)] - b[std::size_t((bFrom + i) * channels)];
        sum += d * d;
    }
    return sum / double(count);
}

QByteArray run(const QString &program, const QStringList &arguments, const QString &output = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    if (output.isEmpty())
        return process.readAllStandardOutput();
    QFile file(output);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The byte position of every audio packet, by ffprobe.
QList<qint64> packetPositions(const QByteArray &file)
{
    QTemporaryDir dir;
    QFile out(dir.filePath("in"));
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        return {};
    out.close();
    const QByteArray listing = run("ffprobe",
                                   {"-v", "error", "-select_streams", "a", "-show_entries", "packet=pos", "-of",
                                    "csv=p=0", dir.filePath("in")});
    QList<qint64> positions;
    for (const QByteArray &line : listing.split('\n')) {
        if (!line.trimmed().isEmpty())
            positions << line.trimmed().split(',').value(0).toLongLong();
    }
    return positions;
}

QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 7;
    for (char &byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    return bytes;
}

const char *statusName(Status status)
{
    switch (status) {
    case Status::Ok:
        return "Ok";
    case Status::EndOfStream:
        return "EndOfStream";
    case Status::Failed:
        return "Failed";
    }
    return "?";
}

} // namespace

class TestFfmpegDecoder : public QObject
{
    Q_OBJECT

    QHash<QString, QByteArray> m_fixtures;

    // The tone's file, made once per run.
    QByteArray fixture(const Tone &tone)
    {
        const QString key = QString("%1/%2/%3/%4/%5/%6/%7/%8")
                                .arg(int(tone.format))
                                .arg(tone.seconds)
                                .arg(tone.frequency)
                                .arg(tone.sweepTo)
                                .arg(tone.amplitude)
                                .arg(tone.sampleRate)
                                .arg(tone.channels)
                                .arg(tone.vbrQuality);
        auto found = m_fixtures.find(key);
        if (found == m_fixtures.end())
            found = m_fixtures.insert(key, mossgate::test::generateTone(tone));
        return *found;
    }

private Q_SLOTS:
    // Every format opens, tells its duration, decodes to the right number of
    // frames and sounds at the right pitch and level; the gapless formats to
    // the sample. A mono tone is heard at full level on both channels.
    void decodesEveryFormat_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<int>("toneRate");
        QTest::addColumn<int>("toneChannels");
        QTest::addColumn<int>("outRate"); // 0: the file's own
        QTest::addColumn<int>("outChannels");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<qint64>("moreFrames"); // at most this many over (ADTS: priming and padding)
        QTest::addColumn<bool>("exactDuration");

        // 3 s of 440 Hz: 132300 frames at 44.1 kHz, 144000 at 48 kHz.
        QTest::newRow("WAV") << AudioFormat::Wav << 44100 << 1 << 44100 << 2 << 132300ll << 0ll << true;
        QTest::newRow("MP3, LAME tag") << AudioFormat::Mp3 << 44100 << 2 << 44100 << 2 << 132300ll << 0ll << true;
        QTest::newRow("AAC in M4A, edit list")
            << AudioFormat::M4a << 44100 << 2 << 44100 << 2 << 132300ll << 0ll << true;
        QTest::newRow("AAC in ADTS") << AudioFormat::Aac << 44100 << 1 << 44100 << 2 << 132300ll + 1024 << 1024ll
                                     << false;
        QTest::newRow("FLAC") << AudioFormat::Flac << 44100 << 2 << 0 << 2 << 132300ll << 0ll << true;
        QTest::newRow("Ogg Vorbis") << AudioFormat::OggVorbis << 44100 << 1 << 44100 << 2 << 132300ll << 0ll << true;
        QTest::newRow("Opus") << AudioFormat::Opus << 48000 << 2 << 0 << 2 << 144000ll << 0ll << true;
        QTest::newRow("ALAC in M4A") << AudioFormat::Alac << 44100 << 2 << 44100 << 2 << 132300ll << 0ll << true;
        // Rate and channel conversion: the resampler's tail is kept, and
        // nothing is added.
        QTest::newRow("Opus to 44.1 kHz") << AudioFormat::Opus << 44100 << 1 << 44100 << 2 << 132300ll << 1ll << true;
        QTest::newRow("FLAC 48 kHz stereo to 44.1 kHz mono")
            << AudioFormat::Flac << 48000 << 2 << 44100 << 1 << 132300ll << 1ll << true;
        QTest::newRow("WAV 22.05 kHz to 48 kHz")
            << AudioFormat::Wav << 22050 << 1 << 48000 << 2 << 144000ll << 1ll << true;
    }
    void decodesEveryFormat()
    {
        QFETCH(AudioFormat, format);
        QFETCH(int, toneRate);
        QFETCH(int, toneChannels);
        QFETCH(int, outRate);
        QFETCH(int, outChannels);
        QFETCH(qint64, frames);
        QFETCH(qint64, moreFrames);
        QFETCH(bool, exactDuration);
        const QByteArray file = fixture({.format = format,
                                         .seconds = 3,
                                         .frequency = 440,
                                         .amplitude = 0.5,
                                         .sampleRate = toneRate,
                                         .channels = toneChannels});
        MemorySource source(file);
        FfmpegDecoder decoder(source, {.sampleRate = outRate, .channels = outChannels});
        QVERIFY2(decoder.open(), decoder.error().text.c_str());
        const int fileRate = format == AudioFormat::Opus ? 48000 : toneRate;
        QCOMPARE(decoder.sourceSampleRate(), fileRate);
        QCOMPARE(decoder.sourceChannels(), toneChannels);
        QCOMPARE(decoder.format(), (SampleFormat{outRate == 0 ? fileRate : outRate, outChannels}));

        QVERIFY(decoder.duration());
        const auto duration = *decoder.duration();
        QCOMPARE(decoder.durationEstimated(), !exactDuration);
        if (exactDuration)
            QVERIFY2(std::chrono::abs(duration - 3s) <= 2ms, qPrintable(QString::number(duration.count())));
        else // ADTS tells no length: FFmpeg's estimate from the bit rate
            QVERIFY2(std::chrono::abs(duration - 3s) <= 300ms, qPrintable(QString::number(duration.count())));

        const Decoded decoded = decodeToEnd(decoder);
        QCOMPARE(statusName(decoded.status), "EndOfStream");
        const qsizetype decodedFrames = framesOf(decoded, outChannels);
        QVERIFY2(decodedFrames >= frames && decodedFrames <= frames + moreFrames,
                 qPrintable(QString("%1 frames, expected %2 (+%3)").arg(decodedFrames).arg(frames).arg(moreFrames)));

        // Pitch and level in the middle (ADTS starts with the encoder's
        // priming).
        const int rate = decoder.format().sampleRate;
        for (int channel = 0; channel < outChannels; ++channel) {
            std::vector<float> one;
            for (qsizetype i = decodedFrames / 10; i < decodedFrames - decodedFrames / 10; ++i)
                one.push_back(decoded.samples[std::size_t(i * outChannels + channel)]);
            const double hz = frequencyOf(one, 1, rate);
            QVERIFY2(std::abs(hz - 440) < 1, qPrintable(QString("channel %1 at %2 Hz").arg(channel).arg(hz)));
            const float peak = peakOf(one);
            QVERIFY2(peak > 0.45f && peak < 0.56f, qPrintable(QString("channel %1 peaks at %2").arg(channel).arg(peak)));
        }
        // The end of the object stays the end.
        std::vector<float> more;
        QCOMPARE(statusName(decoder.decode(more)), "EndOfStream");
        QVERIFY(more.empty());
    }

    // After a seek the first frame is the one at the position: as many
    // frames remain as from there in a straight decode, and they sound the
    // same (a sweep, so that no other alignment fits). Lossless formats give
    // the very same samples. Seeks go forward, back, to the start, past the
    // end, and back again from the end.
    void seeksToTheSample_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<int>("toneRate");
        QTest::addColumn<int>("vbrQuality"); // MP3: lame -V; -1: constant bit rate
        QTest::addColumn<int>("outRate");    // 0: the file's own
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<int>("frameSlack"); // the resampler's rounding

        QTest::newRow("WAV") << AudioFormat::Wav << 44100 << -1 << 0 << true << 0;
        QTest::newRow("FLAC") << AudioFormat::Flac << 44100 << -1 << 0 << true << 0;
        QTest::newRow("ALAC in M4A") << AudioFormat::Alac << 44100 << -1 << 0 << true << 0;
        QTest::newRow("MP3, LAME tag") << AudioFormat::Mp3 << 44100 << -1 << 0 << false << 0;
        // Frames of 26 to 52 bytes that take their data from up to ten
        // frames before (MPEG-2's bit reservoir): the decoder needs about
        // 0.3 s to be right again after a seek.
        QTest::newRow("MP3, VBR at 22.05 kHz") << AudioFormat::Mp3 << 22050 << 9 << 0 << false << 0;
        QTest::newRow("AAC in M4A") << AudioFormat::M4a << 44100 << -1 << 0 << false << 0;
        QTest::newRow("AAC in ADTS") << AudioFormat::Aac << 44100 << -1 << 0 << false << 0;
        QTest::newRow("Ogg Vorbis") << AudioFormat::OggVorbis << 44100 << -1 << 0 << false << 0;
        QTest::newRow("Opus") << AudioFormat::Opus << 44100 << -1 << 0 << false << 0;
        QTest::newRow("FLAC to 48 kHz") << AudioFormat::Flac << 44100 << -1 << 48000 << false << 1;
    }
    void seeksToTheSample()
    {
        QFETCH(AudioFormat, format);
        QFETCH(int, toneRate);
        QFETCH(int, vbrQuality);
        QFETCH(int, outRate);
        QFETCH(bool, lossless);
        QFETCH(int, frameSlack);
        const QByteArray file = fixture({.format = format,
                                         .seconds = 3,
                                         .frequency = 200,
                                         .amplitude = 0.5,
                                         .sampleRate = toneRate,
                                         .sweepTo = 4000,
                                         .vbrQuality = vbrQuality});

        MemorySource straightSource(file);
        FfmpegDecoder straightDecoder(straightSource, {.sampleRate = outRate, .channels = 1});
        QVERIFY2(straightDecoder.open(), straightDecoder.error().text.c_str());
        const Decoded straight = decodeToEnd(straightDecoder);
        QCOMPARE(statusName(straight.status), "EndOfStream");
        const int rate = straightDecoder.format().sampleRate;
        const qsizetype total = framesOf(straight, 1);
        const double power = 0.5 * 0.5 / 2;

        MemorySource source(file);
        FfmpegDecoder decoder(source, {.sampleRate = outRate, .channels = 1});
        QVERIFY2(decoder.open(), decoder.error().text.c_str());
        std::vector<float> head;
        QCOMPARE(statusName(decoder.decode(head)), "Ok"); // part way in
        for (const auto position : {2250000us, 1000500us, 0us, 2999000us, 4000000us, 1234567us}) {
            QVERIFY2(decoder.seek(position), decoder.error().text.c_str());
            const Decoded after = decodeToEnd(decoder);
            QCOMPARE(statusName(after.status), "EndOfStream");
            const qsizetype at = std::min<qsizetype>(qsizetype(std::llround(position.count() * 1e-6 * rate)), total);
            const qsizetype remaining = framesOf(after, 1);
            const QString where =
                QString("at %1 us: %2 frames, %3 expected").arg(position.count()).arg(remaining).arg(total - at);
            QVERIFY2(std::abs(remaining - (total - at)) <= frameSlack, qPrintable(where));
            if (remaining == 0)
                continue;
            if (lossless) {
                QVERIFY2(std::equal(after.samples.begin(), after.samples.end(), straight.samples.begin() + at),
                         qPrintable(where));
                continue;
            }
            // The best alignment within 5 ms must be within 1 ms of the
            // position, and close to the straight decode.
            const qsizetype window = std::min<qsizetype>(2048, remaining - rate / 200);
            if (window < rate / 100)
                continue; // too near the end to tell alignments apart
            qsizetype best = 0;
            double bestError = HUGE_VAL;
            for (qsizetype shift = -rate / 200; shift <= rate / 200; ++shift) {
                if (at + shift < 0 || at + shift + window > total)
                    continue;
                const double error = meanSquaredDifference(after.samples, 0, straight.samples, at + shift, window, 1);
                if (error < bestError) {
                    bestError = error;
                    best = shift;
                }
            }
            QVERIFY2(std::abs(best) <= rate / 1000 && bestError < power * 0.01,
                     qPrintable(where + QString(", best fit %1 frames off, error %2").arg(best).arg(bestError / power)));
        }
    }

    // Two tones that make one continuous sine (1.5 s of 440 Hz is a whole
    // number of cycles), decoded back to back: no silence, no repeated or
    // lost samples at the join or at the ends, the phase as in one tone.
    void joinsGapless_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::newRow("MP3, LAME tag") << AudioFormat::Mp3;
        QTest::newRow("AAC in M4A") << AudioFormat::M4a;
        QTest::newRow("Ogg Vorbis") << AudioFormat::OggVorbis;
        QTest::newRow("Opus") << AudioFormat::Opus;
    }
    void joinsGapless()
    {
        QFETCH(AudioFormat, format);
        const QByteArray file = fixture(
            {.format = format, .seconds = 1.5, .frequency = 440, .amplitude = 0.5, .channels = 2});
        std::vector<float> joined;
        for (int part = 0; part < 2; ++part) {
            MemorySource source(file);
            FfmpegDecoder decoder(source, {.sampleRate = 44100, .channels = 2});
            QVERIFY2(decoder.open(), decoder.error().text.c_str());
            Decoded decoded = decodeToEnd(decoder);
            QCOMPARE(statusName(decoded.status), "EndOfStream");
            QCOMPARE(qint64(framesOf(decoded, 2)), 66150ll);
            joined.insert(joined.end(), decoded.samples.begin(), decoded.samples.end());
        }
        // Whole-cycle windows (10 ms = 4.4 cycles; 2205 frames = 22 cycles)
        // at the start, on both sides of the join and at the end. One frame
        // too many or too few moves the phase by 0.063 rad.
        const qsizetype join = 66150;
        for (const qsizetype from : {qsizetype(0), join - 2205, join - 441, join, join + 66150 - 2205}) {
            const qsizetype count = (from == join - 441) ? 882 : 2205; // across the join
            const SineFit fit = fitSine(joined, 2, 44100, 440, from, count);
            const QString where = QString("frames %1 to %2: amplitude %3, phase %4 rad")
                                      .arg(from)
                                      .arg(from + count)
                                      .arg(fit.amplitude)
                                      .arg(fit.phase);
            QVERIFY2(std::abs(fit.amplitude - 0.5) < 0.03, qPrintable(where));
            QVERIFY2(std::abs(fit.phase) < 0.025, qPrintable(where));
        }
        // No dip at the join: every cycle (100 frames) around it holds the
        // tone's power (0.125 at a peak of 0.5).
        for (qsizetype from = join - 441; from < join + 441; from += 20) {
            double energy = 0;
            for (qsizetype i = from; i < from + 100; ++i)
                energy += double(joined[std::size_t(i * 2)]) * joined[std::size_t(i * 2)];
            QVERIFY2(energy / 100 > 0.1,
                     qPrintable(QString("frames %1 to %2: %3").arg(from).arg(from + 100).arg(energy / 100)));
        }
    }

    // Whatever is not decodable audio fails to open with FFmpeg's message and
    // what was being done, also when it comes as a live stream.
    void refusesWhatIsNotAudio_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("doing");

        QTest::newRow("garbage") << noise(64 * 1024) << "probing the object";
        QTest::newRow("no bytes") << QByteArray() << "probing the object";
        QTest::newRow("zeros") << QByteArray(64 * 1024, '\0') << "probing the object";
        const QByteArray page = "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
                                "<body><h1>Not Found</h1><p>The requested URL was not found.</p></body></html>\n";
        QTest::newRow("HTML error page") << page << "probing the object";
        const QByteArray ogg = fixture({.format = AudioFormat::OggVorbis, .seconds = 1});
        QTest::newRow("Ogg Vorbis, first 30 bytes") << ogg.left(30) << "probing the object";
        // Its header pages only: it opens, but no audio decodes.
        QTest::newRow("Ogg Vorbis, header pages only") << mossgate::test::oggHeaderPages(ogg) << "probing the object";
        const QByteArray m4a = fixture({.format = AudioFormat::M4a, .seconds = 1});
        QTest::newRow("M4A, first half (no moov)") << m4a.left(m4a.size() / 2) << "probing the object";
        const QByteArray mp3 = fixture({.format = AudioFormat::Mp3, .seconds = 1});
        QTest::newRow("MP3, first 300 bytes") << mp3.left(300) << "probing the object";

        // A WAV header with an absurd rate (found by fuzzing: converting from
        // it took seconds), or one too low to convert.
        const QByteArray wav = fixture({.format = AudioFormat::Wav, .seconds = 1});
        for (const quint32 rate : {587210560u, 1u}) {
            QByteArray broken = wav;
            for (int i = 0; i < 4; ++i) {
                broken[24 + i] = char(rate >> (8 * i) & 0xff);     // sample rate
                broken[28 + i] = char(rate * 2 >> (8 * i) & 0xff); // bytes per second
            }
            QTest::addRow("WAV at %u Hz", rate) << broken << "opening the audio";
        }

        QTemporaryDir dir;
        const QString video = dir.filePath("video.mp4");
        const QByteArray mp4 = run("ffmpeg",
                                   {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4", "-f", "mp4", video},
                                   video);
        QVERIFY(!mp4.isEmpty());
        QTest::newRow("video-only MP4") << mp4 << "finding the audio";
    }
    void refusesWhatIsNotAudio()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, doing);
        for (const bool sized : {true, false}) {
            MemorySource source(bytes, sized ? MemorySource::Size::Told : MemorySource::Size::Unknown);
            FfmpegDecoder decoder(source, {});
            const QString what = sized ? "a file" : "a live stream";
            QVERIFY2(!decoder.open(), qPrintable(what));
            const QString error = QString::fromStdString(decoder.error().text);
            QVERIFY2(error.startsWith(doing) && error.contains(": ") && !error.endsWith(": "),
                     qPrintable(what + ": " + error));
            QCOMPARE(decoder.error().kind, DecodeError::Kind::Object);
            std::vector<float> out;
            QCOMPARE(statusName(decoder.decode(out)), "Failed");
            QVERIFY(out.empty());
            QVERIFY(!decoder.seek(1s));
        }
    }

    // A corrupt packet now and then is skipped and the rest plays; a stream
    // whose every packet fails ends Failed after a short run of them, not in
    // an endless loop.
    void skipsCorruptPacketsButNotForever_data()
    {
        QTest::addColumn<QList<int>>("corrupted"); // packet numbers; -1: from the previous one to the end
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("frames");
        QTest::newRow("three packets") << QList<int>{30, 60, 90} << "EndOfStream" << 132300ll - 3 * 1024;
        QTest::newRow("every packet after the fourth") << QList<int>{4, -1} << "Failed" << 3 * 1024ll;
    }
    void skipsCorruptPacketsButNotForever()
    {
        QFETCH(QList<int>, corrupted);
        QFETCH(QString, status);
        QFETCH(qint64, frames);
        // Mono AAC: a channel pair element (0x20) where a single channel
        // element belongs is invalid at once.
        QByteArray m4a = fixture({.format = AudioFormat::M4a, .seconds = 3});
        const QList<qint64> packets = packetPositions(m4a);
        QCOMPARE(packets.size(), 131);
        QList<int> which = corrupted;
        if (which.endsWith(-1)) {
            which.removeLast();
            for (int i = which.last() + 1; i < packets.size(); ++i)
                which << i;
        }
        for (int i : which)
            m4a[packets[i]] = char(0x20);

        MemorySource source(m4a);
        FfmpegDecoder decoder(source, {.sampleRate = 44100, .channels = 1});
        QVERIFY2(decoder.open(), decoder.error().text.c_str());
        const Decoded decoded = decodeToEnd(decoder, 1000);
        QCOMPARE(statusName(decoded.status), status);
        QCOMPARE(qint64(framesOf(decoded, 1)), frames);
        if (decoded.status == Status::Failed) {
            QVERIFY2(decoder.error().text.starts_with("decoding the audio: Invalid data"), decoder.error().text.c_str());
            QCOMPARE(decoder.error().kind, DecodeError::Kind::Object);
        }
    }

    // A source whose reads fail (the network gave up) fails the decoder
    // with the source's own error, while opening or in the middle (64 KiB
    // after what FFmpeg read to open it).
    void failsWithTheSourcesError_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<double>("failAt"); // a share of the file; -1: in the middle
        QTest::newRow("WAV, while opening") << AudioFormat::Wav << 0.0;
        QTest::newRow("M4A, while opening (moov at the end)") << AudioFormat::M4a << 0.5;
        QTest::newRow("WAV, in the middle") << AudioFormat::Wav << -1.0;
        QTest::newRow("MP3, in the middle") << AudioFormat::Mp3 << -1.0;
        QTest::newRow("M4A, in the middle") << AudioFormat::M4a << -1.0;
        QTest::newRow("Opus, in the middle") << AudioFormat::Opus << -1.0;
    }
    void failsWithTheSourcesError()
    {
        QFETCH(AudioFormat, format);
        QFETCH(double, failAt);
        const QByteArray file = fixture({.format = format, .seconds = 20});
        MemorySource source(file);
        const std::string reason = "connection reset by the test server";
        FfmpegDecoder decoder(source, {});
        std::vector<float> out;
        if (failAt < 0) {
            QVERIFY2(decoder.open(), decoder.error().text.c_str());
            source.failFrom(source.offset() + 64 * 1024, reason);
            QVERIFY(source.offset() + 64 * 1024 < file.size());
            const Decoded decoded = decodeToEnd(decoder);
            QCOMPARE(statusName(decoded.status), "Failed");
            const double seconds = double(framesOf(decoded, 2)) / decoder.format().sampleRate;
            QVERIFY2(seconds > 0.5 && seconds < 19, qPrintable(QString::number(seconds)));
        } else {
            source.failFrom(qint64(file.size() * failAt), reason);
            QVERIFY(!decoder.open());
        }
        QCOMPARE(decoder.error().kind, DecodeError::Kind::Source);
        QVERIFY2(decoder.error().text.ends_with(": " + reason), decoder.error().text.c_str());
        // Failed stays failed, without asking the source again.
        const int reads = source.reads;
        QCOMPARE(statusName(decoder.decode(out)), "Failed");
        QVERIFY(!decoder.seek(0s));
        QCOMPARE(source.reads, reads);
    }

    // The player aborts a source that waits for bytes from its own thread:
    // the decoder, waiting in a read, returns Failed at once.
    void returnsWhenTheSourceIsAborted()
    {
        const QByteArray file = fixture({.format = AudioFormat::Mp3, .seconds = 3});
        StallingSource source(file, file.size() / 2);
        FfmpegDecoder decoder(source, {});
        QVERIFY2(decoder.open(), decoder.error().text.c_str());
        source.arm();
        auto decoding = std::async(std::launch::async, [&decoder] { return decodeToEnd(decoder); });
        QVERIFY(source.waitUntilBlocked());
        source.abort();
        QVERIFY(decoding.wait_for(30s) == std::future_status::ready);
        QCOMPARE(statusName(decoding.get().status), "Failed");
        QCOMPARE(decoder.error().kind, DecodeError::Kind::Source);
        QVERIFY2(decoder.error().text.ends_with("aborted by the player"), decoder.error().text.c_str());
    }

    // A live stream (no size: no seeking) decodes all the same, to the
    // sample where the stream tells its delay and padding; seek() says no
    // and decoding goes on. An MP4 whose index comes last cannot be played
    // that way.
    void decodesLiveStreams_data()
    {
        QTest::addColumn<AudioFormat>("format");
        QTest::addColumn<qint64>("frames"); // 0: does not open
        QTest::addColumn<qint64>("moreFrames");
        QTest::newRow("MP3, LAME tag") << AudioFormat::Mp3 << 132300ll << 0ll;
        QTest::newRow("AAC in ADTS") << AudioFormat::Aac << 132300ll + 1024 << 1024ll;
        QTest::newRow("Ogg Vorbis") << AudioFormat::OggVorbis << 132300ll << 0ll;
        QTest::newRow("Opus") << AudioFormat::Opus << 132300ll << 1ll;
        QTest::newRow("FLAC") << AudioFormat::Flac << 132300ll << 0ll;
        QTest::newRow("WAV") << AudioFormat::Wav << 132300ll << 0ll;
        QTest::newRow("AAC in M4A, moov at the end") << AudioFormat::M4a << 0ll << 0ll;
    }
    void decodesLiveStreams()
    {
        QFETCH(AudioFormat, format);
        QFETCH(qint64, frames);
        QFETCH(qint64, moreFrames);
        MemorySource source(fixture({.format = format, .seconds = 3}), MemorySource::Size::Unknown);
        FfmpegDecoder decoder(source, {.sampleRate = 44100, .channels = 2});
        if (frames == 0) {
            QVERIFY(!decoder.open());
            QVERIFY2(decoder.error().text.starts_with("reading the audio: Invalid data"), decoder.error().text.c_str());
            QCOMPARE(decoder.error().kind, DecodeError::Kind::Object);
            return;
        }
        QVERIFY2(decoder.open(), decoder.error().text.c_str());
        QVERIFY(!decoder.seek(1s));
        QVERIFY2(QString::fromStdString(decoder.error().text).startsWith("seeking"), decoder.error().text.c_str());
        QCOMPARE(decoder.error().kind, DecodeError::Kind::Unseekable);
        const Decoded decoded = decodeToEnd(decoder);
        QCOMPARE(statusName(decoded.status), "EndOfStream");
        const qsizetype decodedFrames = framesOf(decoded, 2);
        QVERIFY2(decodedFrames >= frames && decodedFrames <= frames + moreFrames,
                 qPrintable(QString("%1 frames, expected %2 (+%3)").arg(decodedFrames).arg(frames).arg(moreFrames)));
    }
};

QTEST_GUILESS_MAIN(TestFfmpegDecoder)
#include "tst_ffmpeg_decoder.moc"
