/*
 * Tests the start-up sequence against fakes: a backend whose initialisation can be made to throw
 * and which counts the players it makes, a platform that logs what it is sent or fails to
 * configure, and a Harness that plugs these into StartUp's hooks and records debug lines, screens
 * shown and the exit code. Each test builds a Harness, sets its failure knobs, runs StartUp to the
 * end with QCoro::waitFor and then reads the counters. Other tests check that a ServiceSlot can be
 * assigned only once, that registering platform services goes on after one of them throws, and
 * that media session commands reach the handler.
 */
#include <QTest>

#include <QCoroTask>

#include "mossgate/audio_backend_service.h"
#include "playback/audio_focus.h"
#include "playback/radio_audio_handler.h"
#include "startup/platform_services.h"
#include "startup/start_up.h"
#include "test_player.h"

using namespace mossgate;

namespace {

// A backend whose initialisation succeeds or fails as the test says and that
// counts the players it makes.
class FakeBackend final : public audio::AudioBackendService
{
public:
    // When set, initialize counts the attempt and then throws AudioBackendUnavailable with this
    // text.
    std::optional<QString> failure;
    int initializations = 0;
    int playersCreated = 0;
    void initialize() override
    {
        ++initializations;
        if (failure)
            throw audio::AudioBackendUnavailable(failure->toStdString());
    }
    std::unique_ptr<audio::AudioPlayer> createPlayer() override
    {
        ++playersCreated;
        // Each call makes a new TestPlayer, so playersCreated equals the number of players handed
        // out.
        return std::make_unique<test::TestPlayer>();
    }
};

// Records what the platform session receives.
class RecordingPlatform final : public MediaSessionPlatform
{
public:
    // Both pointers refer to Harness members, which must outlive this platform; Harness declares
    // them before mediaSession, so they are built first and destroyed last.
    QStringList *log;
    // When set, configuring the platform session fails with this text.
    const std::optional<QString> *configureFailure;
    RecordingPlatform(QStringList *target, const std::optional<QString> *failure)
        : log(target), configureFailure(failure)
    {
    }
    void configure(const MediaSessionConfig &config) override
    {
        // The failure is read at each call, so a value set after the Harness is built still takes
        // effect.
        if (*configureFailure)
            throw std::runtime_error((*configureFailure)->toStdString());
        *log << "configure " + config.notificationChannelId;
    }
    void publishItem(MossgateAudioHandler &) override { *log << "item"; }
    void publishQueue(MossgateAudioHandler &) override { *log << "queue"; }
    void publishPlaybackState(MossgateAudioHandler &) override { *log << "state"; }
};

// Member order matters: the fields that mediaSession and the hooks point into are declared before
// them.
struct Harness {
    FakeBackend backend;
    bool backendRegistered = true;
    QStringList platformLog;
    std::optional<QString> mediaSessionFailure;
    std::optional<QString> playerFailure;
    MediaSessionService mediaSession{std::make_unique<RecordingPlatform>(&platformLog, &mediaSessionFailure)};
    // The slot is named "audioHandler", the name the slot's error messages quote.
    ServiceSlot<MossgateAudioHandler> slot{"audioHandler"};
    QStringList debugLines;
    int screensShown = 0;
    std::optional<int> exitCode;
    int handlersCreated = 0;
    // Declared last; the constructor fills its hooks with lambdas that capture this.
    StartUp startUp;

    Harness()
    {
        startUp.findAudioBackend = [this]() -> audio::AudioBackendService * {
            // Returning null stands for a backend that is not registered.
            return backendRegistered ? &backend : nullptr;
        };
        startUp.mediaSession = &mediaSession;
        startUp.audioHandlerSlot = &slot;
        startUp.createHandler = [this](audio::AudioBackendService &b) {
            ++handlersCreated;
            // Throws before any player is made, so playersCreated stays unchanged on this path.
            if (playerFailure)
                throw std::runtime_error(playerFailure->toStdString());
            return std::make_unique<MossgateAudioHandler>(b.createPlayer(),
                                                          std::make_shared<DesktopAudioFocusService>());
        };
        // Asserts that the slot already holds this very handler when the screen is shown, so
        // StartUp must assign it first.
        startUp.showRootScreen = [this](MossgateAudioHandler &handler) {
            QVERIFY(slot.isAssigned());
            QCOMPARE(&slot.get(), &handler);
            ++screensShown;
        };
        startUp.debugSink = [this](const QString &line) { debugLines << line; };
        // Records the exit code instead of ending the process.
        startUp.abandon = [this](int code) { exitCode = code; };
    }
    // Waits for the start-up coroutine to finish.
    void run() { QCoro::waitFor(startUp.run()); }
};

} // namespace

class TestStartUp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startsOneIdleEngineThenTheScreen()
    {
        Harness harness;
        harness.run();
        QCOMPARE(harness.backend.initializations, 1);
        QCOMPARE(harness.handlersCreated, 1);
        QCOMPARE(harness.backend.playersCreated, 1);
        QCOMPARE(harness.screensShown, 1);
        QVERIFY(harness.debugLines.isEmpty());
        QVERIFY(!harness.exitCode);

        MossgateAudioHandler &handler = harness.slot.get();
        QVERIFY(handler.activeQueue().isEmpty());
        QVERIFY(!handler.playbackWanted());
        QCOMPARE(handler.snapshot().value().volume, 1.0);
        // The platform session is configured first, with the playback notification channel.
        QVERIFY(harness.platformLog.startsWith("configure com.quorvel.mossgateradio.playback"));
    }

    void missingBackendPrintsTheBannerAndShowsNothing_data()
    {
        QTest::addColumn<bool>("registered");
        QTest::addColumn<QString>("reason");
        // In the first row no backend is found; in the second it is found but initialize throws.
        // Either way the single line must contain the reason.
        QTest::newRow("plug-in not registered") << false << "the audio backend plug-in is not registered";
        QTest::newRow("native library missing") << true << "FFmpeg lacks the opus decoder";
    }
    void missingBackendPrintsTheBannerAndShowsNothing()
    {
        QFETCH(bool, registered);
        QFETCH(QString, reason);
        Harness harness;
        harness.backendRegistered = registered;
        harness.backend.failure = reason;
        harness.run();
        QCOMPARE(harness.debugLines.size(), 1);
        QVERIFY(harness.debugLines[0].contains("a required native dependency is missing"));
        QVERIFY(harness.debugLines[0].contains(reason));
        QCOMPARE(harness.handlersCreated, 0);
        QCOMPARE(harness.screensShown, 0);
        QVERIFY(!harness.slot.isAssigned());
        QCOMPARE(harness.exitCode, std::optional<int>(1));
    }

    // Once the backend is up, a failing later step must not leave a process
    // without a window running: one line, then exit code 1.
    void failureAfterTheBackendEndsTheProcess_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("player cannot be created") << "player";
        QTest::newRow("media session fails") << "media session";
    }
    void failureAfterTheBackendEndsTheProcess()
    {
        QFETCH(QString, step);
        Harness harness;
        const QString reason = QStringLiteral("invalid audio sink \"nosuchsink\"");
        (step == "player" ? harness.playerFailure : harness.mediaSessionFailure) = reason;
        harness.run();
        // The backend was initialised once, so both failures come after it.
        QCOMPARE(harness.backend.initializations, 1);
        QCOMPARE(harness.debugLines.size(), 1);
        QVERIFY(harness.debugLines[0].contains(reason));
        QCOMPARE(harness.screensShown, 0);
        QVERIFY(!harness.slot.isAssigned());
        QCOMPARE(harness.exitCode, std::optional<int>(1));
    }

    void slotMisuseRaisesNamedErrors()
    {
        ServiceSlot<MossgateAudioHandler> slot{"audioHandler"};
        try {
            (void)slot.get();
            QFAIL("read before assignment");
        } catch (const std::logic_error &e) {
            // Reading before assignment throws logic_error naming the slot.
            QCOMPARE(QString(e.what()), QString("The service slot 'audioHandler' has not been initialised."));
        }
        MossgateAudioHandler handler(std::make_unique<test::TestPlayer>(), std::make_shared<DesktopAudioFocusService>());
        slot.assign(handler);
        try {
            // A second assignment, even of the same handler, throws, and the first assignment
            // stays in place.
            slot.assign(handler);
            QFAIL("assigned twice");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString(e.what()), QString("The service slot 'audioHandler' has already been initialised."));
        }
        QCOMPARE(&slot.get(), &handler);
    }

    void failingServiceRegistrationIsReportedAndTheNextRuns()
    {
        QStringList ran;
        QStringList lines;
        // The middle registration throws; all three still run in order, and one line names the
        // failed service and its error.
        registerPlatformServices(
            {
                {"file-system paths", [&] { ran << "paths"; }},
                {"preferences store",
                 [&]() {
                     ran << "store";
                     throw std::runtime_error("disk on fire");
                 }},
                {"URL launcher", [&] { ran << "launcher"; }},
            },
            [&](const QString &line) { lines << line; });
        QCOMPARE(ran, QStringList({"paths", "store", "launcher"}));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains("preferences store"));
        QVERIFY(lines[0].contains("disk on fire"));
        QVERIFY(lines[0].contains("may not work as expected"));
    }

    void mediaSessionCommandsDriveTheEngine()
    {
        Harness harness;
        harness.run();
        MossgateAudioHandler &handler = harness.slot.get();
        // Commands go through the media session to the handler that start-up put in the slot.
        QCoro::waitFor(harness.mediaSession.handleCommand(MediaSessionCommand::Play));
        QVERIFY(handler.playbackWanted());
        QCoro::waitFor(harness.mediaSession.handleCommand(MediaSessionCommand::Pause));
        QVERIFY(!handler.playbackWanted());
    }
};

QTEST_GUILESS_MAIN(TestStartUp)
#include "tst_start_up.moc"
