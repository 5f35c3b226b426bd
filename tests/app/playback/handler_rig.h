#pragma once

// A playback engine on a test player and a scriptable audio focus, with the
// engine's debug lines captured.

#include <exception>
#include <memory>
#include <stdexcept>

#include <QStringList>
#include <QTest>

#include <QCoroTask>

#include "playback/radio_audio_handler.h"
#include "test_player.h"

namespace mossgate::test {

using namespace std::chrono_literals;
using Kind = TestPlayer::Call::Kind;

// Audio focus whose notifications the test sends.
class TestAudioFocus final : public AudioFocusService
{
    Q_OBJECT
public:
    QList<AudioFocusConfig> configurations;

    QCoro::Task<> configure(AudioFocusConfig config) override
    {
        configurations << config;
        co_return;
    }
};

// Tracks with ids as given, titled "Song <id>", object key "<id>.mp3".
inline QList<RadioTrack> tracks(const QStringList &ids)
{
    QList<RadioTrack> out;
    for (const auto &id : ids)
        out << RadioTrack{id, QStringLiteral("Song ") + id, QStringLiteral("Artist ") + id, id + QStringLiteral(".mp3")};
    return out;
}

inline QStringList ids(const QList<RadioTrack> &list)
{
    QStringList out;
    for (const auto &track : list)
        out << track.id;
    return out;
}

// The outcome of a task that the test starts and then drives to its end.
struct Started {
    bool done = false;
    std::exception_ptr error;
    QString message() const
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }
};

inline std::shared_ptr<Started> start(QCoro::Task<> task)
{
    auto started = std::make_shared<Started>();
    [](QCoro::Task<> t, std::shared_ptr<Started> s) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
    }(std::move(task), started);
    return started;
}

// Short waits: the tests wait for events, never for the product's real times.
inline PlaybackTimings quickTimings()
{
    PlaybackTimings timings;
    timings.failedTrackSkipDelay = 30ms;
    timings.switchTimeout = 40ms;
    timings.queueRetryPause = 60ms;
    timings.queueRetryPauseCap = 120ms;
    return timings;
}

struct HandlerRig {
    TestPlayer *player = nullptr; // owned by the handler
    std::shared_ptr<TestAudioFocus> focus = std::make_shared<TestAudioFocus>();
    QStringList lines;
    // Makes writing a debug line fail, after it was captured.
    bool debugOutputFails = false;
    std::unique_ptr<MossgateAudioHandler> handler;

    explicit HandlerRig(PlaybackTimings timings = quickTimings())
    {
        auto owned = std::make_unique<TestPlayer>();
        player = owned.get();
        handler = std::make_unique<MossgateAudioHandler>(std::move(owned), focus, timings, [this](const QString &line) {
            lines << line;
            if (debugOutputFails)
                throw std::runtime_error("debug output broken");
        });
    }

    // Loads the catalog and waits until the player has it.
    void load(const QStringList &catalog, const OrderedStringSet &saved = {}, bool autoplay = false)
    {
        auto started = start(handler->loadCatalog(tracks(catalog), autoplay, saved));
        QVERIFY(QTest::qWaitFor([&] { return started->done; }, 5000));
        QVERIFY(!started->error);
    }

    const RadioPlaybackSnapshot &snapshot() const { return handler->snapshot().value(); }
    QString currentId() const
    {
        const auto &track = snapshot().currentTrack;
        return track ? track->id : QString();
    }
};

} // namespace mossgate::test
