// The application library's entry points, called by the UI engine: first the
// platform-service registration, then (from the event loop, after the host
// has registered its plug-ins) the entry itself.
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>

#include "core/async.h"
#include "core/debug_output.h"
#include "core/worker_thread.h"
#include "desktop/desktop_media_session.h"
#include "home/home_screen_state.h"
#include "library/application_support_paths.h"
#include "library/preferences_store.h"
#include "mossgate/audio_backend_service.h"
#include "mossgate/engine_app.h"
#include "mossgate/url_launcher.h"
#include "playback/audio_focus.h"
#include "playback/audio_handler_slot.h"
#include "playback/radio_audio_handler.h"
#include "startup/platform_services.h"
#include "startup/start_up.h"
#include "ui/root_screen.h"

// The screens' QML module is linked in statically.
Q_IMPORT_QML_PLUGIN(Mossgate_UiPlugin)

namespace {

using namespace mossgate;

// The URL launcher as the application sees it: it reaches the plug-in's
// service when a link is opened, so it works whenever the plug-in was
// registered before that moment.
class PluginUrlLauncher final : public UrlLauncherService
{
public:
    explicit PluginUrlLauncher(const mg_app_context *context) : m_context(context) {}
    bool launch(const QString &url) override
    {
        auto *service = static_cast<UrlLauncherService *>(
            m_context->lookup_service(m_context->engine, urlLauncherServiceName));
        return service && service->launch(url);
    }

private:
    const mg_app_context *m_context;
};

// Everything the application keeps for the life of the process. It is never
// destroyed: nothing in the application is disposed at exit.
struct Application {
    const mg_app_context *context = nullptr;
    PlatformServices services;
    std::unique_ptr<PluginUrlLauncher> urlLauncher;
    std::unique_ptr<JsonFilePreferencesStore> preferences;
    // The desktop's media controls where the system has them (MPRIS on Linux).
    MediaSessionService mediaSession{createDesktopMediaSessionPlatform()};
    StartUp startUp;
    // The catalog is fetched, read and retried on a thread of its own: its
    // pauses between attempts keep their length while the screens are
    // busy, and a large manifest is read without holding up a frame.
    WorkerThread catalogThread{QStringLiteral("mg-catalog")};
    QQmlEngine *qmlEngine = nullptr;
    HomeScreenState *homeState = nullptr;
};

// The home screen's fixed times. Builds with tests or benchmarks let a soak
// run shorten the catalog refresh through MOSSGATE_CATALOG_REFRESH_MS; a
// release build has no such knob.
HomeScreenTimings homeScreenTimings()
{
    HomeScreenTimings timings;
#ifdef MOSSGATE_BENCHMARK_HOOKS
    if (const int milliseconds = qEnvironmentVariableIntValue("MOSSGATE_CATALOG_REFRESH_MS"); milliseconds > 0)
        timings.catalogRefreshInterval = std::chrono::milliseconds(milliseconds);
#endif
    return timings;
}

#ifdef MOSSGATE_BENCHMARK_HOOKS
// With MOSSGATE_BENCH_MARKS set, writes to standard error the wall-clock time
// (ms since the epoch) at which the first catalog reached the player, for the
// benchmarks that time it from outside.
void markCatalogHandOver(MossgateAudioHandler &handler)
{
    if (qEnvironmentVariableIsEmpty("MOSSGATE_BENCH_MARKS"))
        return;
    // Kept for the life of the process: one check per snapshot after the mark.
    handler.snapshot().subscribe([marked = false](const RadioPlaybackSnapshot &snapshot) mutable {
        if (marked || snapshot.queue.isEmpty())
            return;
        marked = true;
        std::fprintf(stderr, "benchmark mark: catalog handed to the player: %lld tracks at %lld\n",
                     static_cast<long long>(snapshot.queue.size()),
                     static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
        std::fflush(stderr);
    });
}

// With MOSSGATE_BENCH_MARKS set, measures how long the UI thread stops
// answering once the window is on screen: a timer due every 5 ms notes how
// late each of its ticks comes, from the first tick that finds the view
// exposed, for 10 s. Then it writes the longest delay, and when in that time
// it began, to standard error.
void probeUiThreadStalls(QQuickWindow &view)
{
    if (qEnvironmentVariableIsEmpty("MOSSGATE_BENCH_MARKS"))
        return;
    constexpr qint64 tickMs = 5;
    constexpr qint64 probeMs = 10000;
    auto *timer = new QTimer(&view);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(int(tickMs));
    struct Probe {
        QElapsedTimer clock;
        qint64 shownAt = -1;
        qint64 lastTick = 0;
        qint64 longest = 0;
        qint64 longestAt = 0;
    };
    auto probe = std::make_shared<Probe>();
    probe->clock.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, probe, view = &view] {
        const qint64 now = probe->clock.elapsed();
        if (probe->shownAt < 0) {
            if (!view->isExposed())
                return;
            probe->shownAt = now;
            probe->lastTick = now;
            return;
        }
        const qint64 late = now - probe->lastTick - tickMs;
        if (late > probe->longest) {
            probe->longest = late;
            probe->longestAt = probe->lastTick - probe->shownAt;
        }
        probe->lastTick = now;
        if (now - probe->shownAt < probeMs)
            return;
        timer->stop();
        timer->deleteLater();
        std::fprintf(stderr,
                     "benchmark mark: longest UI-thread stall in the first %lld ms on screen: %lld ms, from %lld ms\n",
                     static_cast<long long>(probeMs), static_cast<long long>(probe->longest),
                     static_cast<long long>(probe->longestAt));
        std::fflush(stderr);
    });
    timer->start();
}
#endif

Application &application()
{
    static auto *instance = new Application;
    return *instance;
}

} // namespace

extern "C" MG_APP_EXPORT void mossgate_app_register_services(const mg_app_context *context)
{
    Application &app = application();
    app.context = context;
    registerPlatformServices(
        {
            {QStringLiteral("file-system paths"),
             [&app] { app.services.applicationSupportFolder = &applicationSupportFolder; }},
            {QStringLiteral("preferences store"),
             [&app] {
                 if (!app.services.applicationSupportFolder)
                     throw std::runtime_error("no file-system paths provider");
                 app.preferences = std::make_unique<JsonFilePreferencesStore>(app.services.applicationSupportFolder);
             }},
            {QStringLiteral("URL launcher"),
             [&app] {
                 app.urlLauncher = std::make_unique<PluginUrlLauncher>(app.context);
                 app.services.urlLauncher = app.urlLauncher.get();
             }},
        },
        &debugLine);
}

extern "C" MG_APP_EXPORT void mossgate_app_main(const mg_app_context *context)
{
    Application &app = application();
    app.context = context;
    app.startUp.findAudioBackend = [context] {
        return static_cast<audio::AudioBackendService *>(
            context->lookup_service(context->engine, audio::audioBackendServiceName));
    };
    app.startUp.mediaSession = &app.mediaSession;
    app.startUp.audioHandlerSlot = &audioHandler;
    app.startUp.createHandler = [](audio::AudioBackendService &backend) {
        return std::make_unique<MossgateAudioHandler>(backend.createPlayer(),
                                                      std::make_shared<DesktopAudioFocusService>());
    };
    app.startUp.showRootScreen = [&app, context](MossgateAudioHandler &handler) {
        auto *view = static_cast<QQuickWindow *>(context->view_window(context->engine));
        app.qmlEngine = new QQmlEngine(view);
        if (!app.preferences) // its registration failed and was reported; keep the listener's changes in memory
            app.preferences = std::make_unique<JsonFilePreferencesStore>([] { return std::optional<QString>(); });
        app.homeState = new HomeScreenState(
            handler, *app.preferences, app.services.urlLauncher,
            [&app] { return app.catalogThread.run<RadioCatalog>(&HomeScreenState::loadCatalogFromServer); },
            homeScreenTimings());
        app.homeState->setParent(app.qmlEngine);
#ifdef MOSSGATE_BENCHMARK_HOOKS
        markCatalogHandOver(handler);
        probeUiThreadStalls(*view);
#endif
        showRootScreen(*view, *app.qmlEngine, handler, *app.homeState, QString::fromUtf8(context->assets_path));
    };
    app.startUp.debugSink = &debugLine;
    app.startUp.abandon = [context](int exitCode) { context->request_exit(context->engine, exitCode); };
    startDetached(app.startUp.run(), QStringLiteral("Start-up failed"));
}
