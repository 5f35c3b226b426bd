#pragma once

// A playback engine on a test player and a scriptable audio focus, with the
// engine's debug lines captured.

#include <memory>
#include <stdexcept>

#include <QStringList>
#include <QTest>

#include <QCoroTask>

#include "playback/radio_audio_handler.h"
#include "task_outcome.h"
#include "test_player.h"
#include "track_fixtures.h"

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
        const auto loaded = finishTask(handler->loadCatalog(tracks(catalog), autoplay, saved));
        QVERIFY(loaded->finished);
        QVERIFY2(!loaded->error, qPrintable(loaded->message()));
    }

    const RadioPlaybackSnapshot &snapshot() const { return handler->snapshot().value(); }
    QString currentId() const
    {
        const auto &track = snapshot().currentTrack;
        return track ? track->id : QString();
    }
};

} // namespace mossgate::test
