#pragma once

#include <QByteArray>
#include <QString>

namespace mossgate::test {

enum class AudioFormat { Wav, Mp3, OggVorbis, Opus, Flac, M4a };

// A sine tone of known frequency and peak level.
struct Tone {
    AudioFormat format = AudioFormat::Wav;
    double seconds = 3.0;
    double frequency = 440.0;
    double amplitude = 0.5; // peak, relative to full scale
    int sampleRate = 44100;
    int channels = 1;
    int bitrateKbps = 0; // MP3 only; 0 keeps the encoder's default
};

// Makes the tone with sox (Opus and M4A are then encoded with
// gst-launch-1.0, as sox writes neither) and returns the file's bytes.
// Throws std::runtime_error when a tool is missing or fails.
QByteArray generateTone(const Tone &tone);

// The Content-Type a server would send for the format.
QByteArray contentType(AudioFormat format);
// File name extension, without the dot.
QString fileExtension(AudioFormat format);

} // namespace mossgate::test
