#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

// The interface lives in a shared library of its own, so that the
// application and the audio backend plug-in see one meta-object.
#if defined(_WIN32)
#if defined(MG_AUDIO_API_BUILDING)
#define MG_AUDIO_API_EXPORT __declspec(dllexport)
#else
#define MG_AUDIO_API_EXPORT __declspec(dllimport)
#endif
#else
#define MG_AUDIO_API_EXPORT __attribute__((visibility("default")))
#endif

namespace mossgate::audio {

using Duration = std::chrono::milliseconds;

// Where the player is in its work, beside its playing flag.
enum class ProcessingState {
    Idle,      // no queue loaded, or stopped
    Loading,   // opening the current entry
    Buffering, // waiting for data of the current entry
    Ready,     // able to play at once (playing or paused)
    Completed, // ran past the end of the queue with looping off
};

enum class LoopMode { Off, All };

// The measured loudness of an entry (EBU R 128), by which the player levels
// it: integrated loudness in LUFS and, when known, the true peak in dBTP.
struct Loudness {
    double integratedLufs = 0;
    std::optional<double> truePeakDbtp;
};

// Every levelled entry plays at this integrated loudness...
inline constexpr double levellingTargetLufs = -16.0;
// ...unless that would lift its true peak above this ceiling.
inline constexpr double levellingPeakCeilingDbtp = -1.0;
// The most a quiet entry is lifted, whatever its figures say.
inline constexpr double levellingMaxBoostDb = 20.0;

// The gain in dB that levels an entry with `loudness`: target minus its
// loudness, lowered so that its true peak stays at the ceiling; without a
// true peak only lowered, never lifted (nothing says how far it may go).
// 0 dB (unity) without figures.
MG_AUDIO_API_EXPORT double levellingGainDb(const std::optional<Loudness> &loudness);

// One queue entry: a stream address tagged with the track id it plays, and
// its loudness when the catalog measured it (played at unity gain without).
struct StreamSource {
    QString uri;
    QString tag;
    std::optional<Loudness> loudness = std::nullopt;
};

// The entries of a queue, read by the player one at a time when it opens
// them, so that handing over a long queue costs nothing per entry: an entry's
// stream address is built when the entry is opened, not for the whole queue
// at once. Read-only once handed over; read on the player's thread.
class MG_AUDIO_API_EXPORT StreamQueue
{
public:
    virtual ~StreamQueue();
    virtual int size() const = 0;
    // The entry at `index`, 0 <= index < size().
    virtual StreamSource at(int index) const = 0;
};

// A queue of entries built beforehand.
class MG_AUDIO_API_EXPORT StreamSourceList final : public StreamQueue
{
public:
    explicit StreamSourceList(QList<StreamSource> sources) : m_sources(std::move(sources)) {}
    int size() const override { return int(m_sources.size()); }
    StreamSource at(int index) const override { return m_sources.at(index); }

private:
    QList<StreamSource> m_sources;
};

// A failure of a player operation (a load, a seek). Its text is meant for the
// debug output.
class AudioPlayerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// An error event: a queue entry could not be played.
struct PlayerErrorEvent {
    std::optional<int> index; // the failed entry, when the player knows it
    QString message;
};

// A queue player, as the playback engine needs it. All calls and all
// notifications happen on the thread that owns the object (the UI thread).
//
// Tasks complete (or fail with AudioPlayerError) when the operation has taken
// effect. Readings are valid at any time and are current when the matching
// notification is emitted.
class MG_AUDIO_API_EXPORT AudioPlayer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioPlayer() override;

    // Replaces the whole queue and opens the entry at `initialIndex` at
    // `initialPosition`. Completes when that entry is loaded; fails with the
    // entry's error. The playing flag is kept: a playing player plays on in
    // the new queue, a paused one stays paused. The player reads an entry of
    // `queue` when it opens it (and for its messages about it), never all of
    // them.
    virtual QCoro::Task<> setStreamQueue(std::shared_ptr<const StreamQueue> queue, int initialIndex,
                                         Duration initialPosition) = 0;
    // The same with entries built beforehand.
    QCoro::Task<> setQueue(QList<StreamSource> sources, int initialIndex, Duration initialPosition);
    virtual QCoro::Task<> setLoopMode(LoopMode mode) = 0;

    // Asks for sound. Returns at once; the outcome shows in the notifications.
    virtual void play() = 0;
    virtual QCoro::Task<> pause() = 0;
    // Stops and releases the stream; the queue is kept.
    virtual QCoro::Task<> stop() = 0;
    // Linear volume from 0.0 to 1.0.
    virtual QCoro::Task<> setVolume(double volume) = 0;
    // Seeks to `position` in the current entry, or, with `index`, moves to
    // that entry at `position`. Completes when the player has settled there.
    virtual QCoro::Task<> seek(Duration position, std::optional<int> index = std::nullopt) = 0;

    virtual std::optional<int> currentIndex() const = 0;
    virtual bool playing() const = 0;
    virtual ProcessingState processingState() const = 0;
    virtual Duration position() const = 0;
    virtual Duration bufferedPosition() const = 0;
    virtual std::optional<Duration> duration() const = 0;
    virtual double speed() const = 0;
    virtual double volume() const = 0;
    virtual LoopMode loopMode() const = 0;
    virtual int queueLength() const = 0;
    // Whether what plays can reach the listener: false while there is no
    // sound server or output device (the player keeps its entry and sounds
    // by itself once one appears). Notified by playbackStateChanged.
    virtual bool soundOutputAvailable() const { return true; }

Q_SIGNALS:
    void currentIndexChanged();
    // The playing flag, the processing state or the sound output's
    // availability changed.
    void playbackStateChanged();
    void positionChanged();
    void bufferedPositionChanged();
    void durationChanged();
    void errorOccurred(const mossgate::audio::PlayerErrorEvent &event);
};

} // namespace mossgate::audio
