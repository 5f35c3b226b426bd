#pragma once

#include <QByteArray>
#include <QString>

namespace mossgate::test {

// Wav: 16-bit PCM. Mp3: by lame, with its LAME tag (encoder delay and
// padding). OggVorbis, Opus (in Ogg), Flac. M4a: AAC in MP4 with an edit list
// (encoder delay and padding). Alac: Apple Lossless in MP4. Aac: raw ADTS,
// which tells no delay or length.
enum class AudioFormat { Wav, Mp3, OggVorbis, Opus, Flac, M4a, Alac, Aac };

// A sine tone of known frequency and peak level.
struct Tone {
    AudioFormat format = AudioFormat::Wav;
    double seconds = 3.0;
    double frequency = 440.0;
    double amplitude = 0.5; // peak, relative to full scale
    int sampleRate = 44100;
    int channels = 1;
    int bitrateKbps = 0; // MP3 only; 0 keeps the encoder's default
    double sweepTo = 0;  // when set: a linear sweep from `frequency` to this
    int vbrQuality = -1; // MP3 only: lame's variable bit rate -V (0 best to 9 smallest) instead
};

// Makes the tone with sox as 16-bit WAV, then encodes it with lame (MP3) or
// Debian's ffmpeg (every other format), and returns the file's bytes. An
// encoder keeps the tone's rate where the format allows (Opus is always
// 48 kHz). Throws std::runtime_error when a tool is missing or fails.
QByteArray generateTone(const Tone &tone);

// An encoded file's integrated loudness (EBU R 128) and true peak, as
// Debian's ffmpeg measures them: what a catalog declares for levelling.
struct LoudnessFigures {
    double integratedLufs = 0;
    double truePeakDbtp = 0;
};
LoudnessFigures measureLoudness(const QByteArray &encoded, AudioFormat format);

// The Content-Type a server would send for the format.
QByteArray contentType(AudioFormat format);
// File name extension, without the dot.
QString fileExtension(AudioFormat format);

// The pages of an Ogg stream up to its first page of audio (the header
// pages have granule position 0): a file that opens and holds no sound.
QByteArray oggHeaderPages(const QByteArray &ogg);

} // namespace mossgate::test
