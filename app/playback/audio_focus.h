#pragma once

#include <optional>

#include <QObject>

#include <QCoroTask>

namespace mossgate {

// How the program's audio session is set up with the platform's audio-focus
// facility. The fields mirror what mobile systems ask for; desktop systems
// have no such facility and take the record without using it.

enum class AudioSessionCategory { Ambient, SoloAmbient, Playback, Record, PlayAndRecord };
enum class AudioSessionMode { Default, SpokenAudio, MoviePlayback };
enum class AudioContentType { Unknown, Speech, Music, Movie, Sonification };

// Numeric values are the platform's own codes.
enum class AudioUsage : int { Unknown = 0, Media = 1 };
enum class AudioFocusGainType : int { Gain = 1, GainTransient = 2, GainTransientMayDuck = 3 };

struct AudioAttributes {
    AudioContentType contentType = AudioContentType::Unknown;
    int flags = 0;
    AudioUsage usage = AudioUsage::Unknown;
};

struct AudioFocusConfig {
    AudioSessionCategory category = AudioSessionCategory::SoloAmbient;
    std::optional<int> categoryOptions; // platform option flags; none when unset
    AudioSessionMode mode = AudioSessionMode::Default;
    std::optional<int> routeSharingPolicy; // none when unset
    std::optional<int> activationOptions;  // none when unset
    AudioAttributes attributes;
    AudioFocusGainType focusGainType = AudioFocusGainType::Gain;
    // The system leaves ducking to the program instead of lowering its volume.
    bool willPauseWhenDucked = false;
};

// The configuration of a music player: playback category, music content,
// media usage, full focus, ducking left to the program.
AudioFocusConfig musicPlaybackFocusConfig();

enum class AudioInterruptionKind {
    Pause,   // another program takes the output; this one should be silent
    Duck,    // another program plays briefly on top; this one may go on quieter
    Unknown, // the platform does not say
};

struct AudioInterruptionEvent {
    bool begin = true; // false when the interruption ends
    AudioInterruptionKind kind = AudioInterruptionKind::Unknown;
};

// The platform's audio-focus facility: one per process. All calls and
// notifications happen on the UI thread.
class AudioFocusService : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioFocusService() override;

    // Completes once the configuration is in effect.
    virtual QCoro::Task<> configure(AudioFocusConfig config) = 0;

Q_SIGNALS:
    void interruption(const mossgate::AudioInterruptionEvent &event);
    // The audio output is about to become audible to others (headphones
    // unplugged).
    void becomingNoisy();
};

// Desktop systems have no audio focus: configuring completes at once and no
// notification is ever sent.
class DesktopAudioFocusService final : public AudioFocusService
{
    Q_OBJECT
public:
    using AudioFocusService::AudioFocusService;

    QCoro::Task<> configure(AudioFocusConfig config) override;
};

} // namespace mossgate
