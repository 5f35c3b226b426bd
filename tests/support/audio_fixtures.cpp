#include "audio_fixtures.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <stdexcept>

namespace mossgate::test {

namespace {

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error(program.toStdString() + " cannot be started (is it installed?)");
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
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
        return "audio/mp4";
    }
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
        return QStringLiteral("m4a");
    }
    return QStringLiteral("bin");
}

QByteArray generateTone(const Tone &tone)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder for the test audio");
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const bool viaGStreamer = tone.format == AudioFormat::Opus || tone.format == AudioFormat::M4a;
    const QString out = viaGStreamer ? wav : dir.filePath(QStringLiteral("tone.") + fileExtension(tone.format));

    QStringList sox{QStringLiteral("-n"), QStringLiteral("-r"), QString::number(tone.sampleRate), QStringLiteral("-c"),
                    QString::number(tone.channels)};
    if (tone.format == AudioFormat::Mp3 && tone.bitrateKbps > 0)
        sox << QStringLiteral("-C") << QString::number(tone.bitrateKbps);
    if (tone.format == AudioFormat::Wav || viaGStreamer)
        sox << QStringLiteral("-b") << QStringLiteral("16");
    sox << out << QStringLiteral("synth") << QString::number(tone.seconds, 'f', 3) << QStringLiteral("sine")
        << QString::number(tone.frequency, 'f', 2) << QStringLiteral("vol") << QString::number(tone.amplitude, 'f', 4);
    run(QStringLiteral("sox"), sox);
    if (!viaGStreamer)
        return readAll(out);

    const QString encoded = dir.filePath(QStringLiteral("tone.") + fileExtension(tone.format));
    const QString encoder = tone.format == AudioFormat::Opus ? QStringLiteral("audioresample ! opusenc ! oggmux")
                                                             : QStringLiteral("avenc_aac ! mp4mux");
    const QString pipeline = QStringLiteral(
                                 "filesrc location=\"%1\" ! wavparse ! audioconvert ! %2 ! filesink location=\"%3\"")
                                 .arg(wav, encoder, encoded);
    run(QStringLiteral("gst-launch-1.0"), QStringList{QStringLiteral("-q")} + QProcess::splitCommand(pipeline));
    return readAll(encoded);
}

} // namespace mossgate::test
