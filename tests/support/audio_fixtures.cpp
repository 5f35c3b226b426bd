/*
 * Makes and measures test audio by running command-line tools. generateTone synthesizes a sine
 * with sox into a WAV file in a temporary folder, then has lame or ffmpeg encode it;
 * measureLoudness writes the given bytes out and parses ffmpeg's ebur128 summary. Both go through
 * run, which throws std::runtime_error when a tool cannot start, times out, crashes or exits with
 * a nonzero code. Each temporary folder goes away when its function returns, so only the bytes
 * read back survive. oggHeaderPages walks Ogg page headers to cut a stream off before its first
 * audio page.
 */
#include "audio_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace mossgate::test {

namespace {

// What the program printed (both channels).
QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Merging the channels keeps stderr in the returned text. That text carries the error message
    // in a throw, and it also holds ffmpeg's ebur128 report, which ffmpeg writes to its log.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The tool gets 10 s to start and 60 s to finish; a failure message includes whatever the tool
    // printed up to then.
    if (!process.waitForStarted(10000))
        throw std::runtime_error(program.toStdString() + " cannot be started (is it installed?)");
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
    return process.readAll();
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

} // namespace

QByteArray contentType(AudioFormat format)
{
    switch (format) {
    case AudioFormat::Wav:
        return "audio/wav";
    case AudioFormat::Mp3:
        return "audio/mpeg";
    case AudioFormat::OggVorbis:
        return "audio/ogg";
    case AudioFormat::Opus:
        return "audio/ogg";
    case AudioFormat::Flac:
        return "audio/flac";
    case AudioFormat::M4a:
    case AudioFormat::Alac:
        return "audio/mp4";
    case AudioFormat::Aac:
        return "audio/aac";
    }
    // Every enumerator returns inside the switch, so this line is reached only for a value outside
    // the enum.
    return "application/octet-stream";
}

QString fileExtension(AudioFormat format)
{
    switch (format) {
    case AudioFormat::Wav:
        return QStringLiteral("wav");
    case AudioFormat::Mp3:
        return QStringLiteral("mp3");
    case AudioFormat::OggVorbis:
        return QStringLiteral("ogg");
    case AudioFormat::Opus:
        return QStringLiteral("opus");
    case AudioFormat::Flac:
        return QStringLiteral("flac");
    case AudioFormat::M4a:
    case AudioFormat::Alac:
        return QStringLiteral("m4a");
    case AudioFormat::Aac:
        return QStringLiteral("aac");
    }
    return QStringLiteral("bin");
}

LoudnessFigures measureLoudness(const QByteArray &encoded, AudioFormat format)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("measured.") + fileExtension(format));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(encoded) != encoded.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    file.close();
    // Using -f null with - decodes the whole file and writes nothing, so only the filter's report
    // matters; -nostats keeps the progress line out of it.
    const QString printed = QString::fromUtf8(run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), path, QStringLiteral("-af"),
         QStringLiteral("ebur128=peak=true"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")}));
    // The summary at the end: "Integrated loudness: I: -12.3 LUFS ... True
    // peak: Peak: -6.0 dBFS".
    const QString summary = printed.section(QStringLiteral("Summary:"), -1);
    // Searching only after the last "Summary:" stops the per-frame lines earlier in the output
    // from matching.
    const auto integrated = QRegularExpression(QStringLiteral("I:\\s+(-?[0-9.]+) LUFS")).match(summary);
    const auto peak = QRegularExpression(QStringLiteral("Peak:\\s+(-?[0-9.]+) dBFS")).match(summary);
    if (!integrated.hasMatch() || !peak.hasMatch())
        throw std::runtime_error("ffmpeg's ebur128 gave no loudness figures: " + printed.toStdString());
    // For the summary text "I: -12.3 LUFS" with "Peak: -6.0 dBFS", the result is {-12.3, -6.0}.
    return {integrated.captured(1).toDouble(), peak.captured(1).toDouble()};
}

QByteArray generateTone(const Tone &tone)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder for the test audio");
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    // With sweepTo set, sox is given text such as "440.00-880.00", its notation for a linear sweep
    // between two frequencies.
    QString frequency = QString::number(tone.frequency, 'f', 2);
    if (tone.sweepTo > 0)
        frequency += QLatin1Char('-') + QString::number(tone.sweepTo, 'f', 2);
    // The -R option makes sox's output repeatable, -n gives a null input so synth makes the whole
    // signal, and vol scales the sine's peak to the tone's amplitude.
    run(QStringLiteral("sox"),
        {QStringLiteral("-R"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(tone.sampleRate),
         QStringLiteral("-c"), QString::number(tone.channels), QStringLiteral("-b"), QStringLiteral("16"), wav,
         QStringLiteral("synth"), QString::number(tone.seconds, 'f', 3), QStringLiteral("sine"), frequency,
         QStringLiteral("vol"), QString::number(tone.amplitude, 'f', 4)});
    // A WAV needs no encoder, so the sox file itself is the result.
    if (tone.format == AudioFormat::Wav)
        return readAll(wav);

    const QString encoded = dir.filePath(QStringLiteral("encoded.") + fileExtension(tone.format));
    // lame's --resample takes kHz, so a rate of 44100 is passed as "44.1".
    if (tone.format == AudioFormat::Mp3) {
        // At the tone's rate (lame would lower it for a low bit rate).
        QStringList lame{QStringLiteral("--quiet"), QStringLiteral("--resample"),
                         QString::number(tone.sampleRate / 1000.0, 'g', 6)};
        // vbrQuality takes precedence over bitrateKbps; when neither is set, lame keeps its
        // default.
        if (tone.vbrQuality >= 0)
            lame << QStringLiteral("-V") << QString::number(tone.vbrQuality);
        else if (tone.bitrateKbps > 0)
            lame << QStringLiteral("-b") << QString::number(tone.bitrateKbps);
        // The input WAV and the output path go last, as lame's positional arguments.
        run(QStringLiteral("lame"), lame << wav << encoded);
        return readAll(encoded);
    }

    QStringList codec;
    switch (tone.format) {
    case AudioFormat::OggVorbis:
        codec = {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4")};
        break;
    case AudioFormat::Opus:
        codec = {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("96k")};
        break;
    case AudioFormat::Flac:
        codec = {QStringLiteral("-c:a"), QStringLiteral("flac")};
        break;
    case AudioFormat::M4a: // the MP4 muxer writes the edit list
        codec = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k")};
        break;
    case AudioFormat::Alac:
        codec = {QStringLiteral("-c:a"), QStringLiteral("alac")};
        break;
    case AudioFormat::Aac:
        codec = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"),
                 QStringLiteral("128k"), QStringLiteral("-f"),  QStringLiteral("adts")};
        break;
    // Both of these formats have already returned; they are listed only so the switch covers every
    // enumerator.
    case AudioFormat::Wav:
    case AudioFormat::Mp3:
        break;
    }
    // The codec arguments come after -i, so they apply to the output file. -y overwrites it,
    // -nostdin keeps ffmpeg from reading the terminal, and -loglevel error keeps a failure message
    // short.
    run(QStringLiteral("ffmpeg"),
        QStringList{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), wav}
            + codec + QStringList{encoded});
    return readAll(encoded);
}

// The pages of an Ogg stream up to its first page of audio (the header
// pages have granule position 0).
QByteArray oggHeaderPages(const QByteArray &ogg)
{
    // The 27-byte Ogg page header starts with "OggS", holds the 8-byte granule position at offset
    // 6 and the segment count at offset 26, and is followed by the segment table.
    qsizetype at = 0;
    while (at + 27 <= ogg.size() && ogg.mid(at, 4) == "OggS") {
        qint64 granule = 0;
        // The loop starts from the byte at offset 13 and ends at offset 6, so the granule is read
        // as little-endian.
        for (int i = 7; i >= 0; --i)
            granule = (granule << 8) | quint8(ogg[at + 6 + i]);
        if (granule != 0)
            break;
        const int segments = quint8(ogg[at + 26]);
        // A page's length is 27 plus the segment table plus the sum of the lacing values. For
        // example, 1 segment of 30 bytes gives 27 + 1 + 30 = 58. The bound on the loop stops
        // summing at the end of the buffer.
        qsizetype size = 27 + segments;
        for (int i = 0; i < segments && at + 27 + i < ogg.size(); ++i)
            size += quint8(ogg[at + 27 + i]);
        at += size;
    }
    // Input that does not start with "OggS" gives an empty result, and a stream with no audio page
    // gives all its pages.
    return ogg.left(at);
}

} // namespace mossgate::test
