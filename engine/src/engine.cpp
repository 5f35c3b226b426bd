// The UI engine on Qt: a Qt Quick window as the view, the application library
// loaded with QLibrary, plug-in services kept by name.
#include "mossgate/engine.h"
#include "graphics_backend.h"
#include "mossgate/engine_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibrary>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <shellscalingapi.h>
#endif

struct mg_plugin_registrar {
    mg_engine *engine;
    std::string name;
};

struct mg_engine {
    QString assetsPath;
    QString icuDataPath;
    QString applicationLibraryPath;
    QByteArray entryPointName;
    std::vector<QByteArray> arguments;
    std::vector<const char *> argumentPointers;
    QByteArray assetsPathUtf8;

    std::unique_ptr<QLibrary> library;
    mg_app_register_services_function registerServices = nullptr;
    mg_app_entry_function entry = nullptr;
    mg_app_context context{};

    std::map<std::string, std::unique_ptr<mg_plugin_registrar>> registrars;
    std::map<std::string, void *> services;

    QPointer<QQuickWindow> window;
    unsigned long framesDrawn = 0;
    mg_next_frame_callback nextFrame = nullptr;
    void *nextFrameData = nullptr;
    bool offscreenFrameScheduled = false;
    bool started = false;

    void frameDrawn();
    void scheduleOffscreenFrame();
};

struct mg_view {
    mg_engine *engine = nullptr;
    QQuickWindow *window = nullptr;
};

struct mg_view_controller {
    std::unique_ptr<mg_engine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<mg_view> view;
#ifdef _WIN32
    // A Win32 child window needs a parent from its creation on: the view
    // waits in this hidden window until the host puts it under its own.
    std::unique_ptr<QWindow> parking;
    // The host's top-level window as Qt sees it, once the view is under it.
    // Wraps the host's window without owning it.
    std::unique_ptr<QWindow> hostWindow;
#endif
};

namespace {

QString fromPath(const mg_path_char *path)
{
    if (!path)
        return {};
#ifdef _WIN32
    return QString::fromWCharArray(path);
#else
    return QString::fromUtf8(path);
#endif
}

// Relative paths are relative to the executable's folder, never to the
// working directory.
QString resolve(const QString &path)
{
    if (path.isEmpty() || QDir::isAbsolutePath(path))
        return QDir::cleanPath(path);
    QString base = QCoreApplication::applicationDirPath();
    if (base.isEmpty())
        base = QDir::currentPath();
    QString normalised = path;
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(base + QLatin1Char('/') + normalised);
}

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // The host has no application object: make one that lives for the process.
    static int argc = 1;
    static char name[] = "ferrowdale";
    static char *argv[] = {name, nullptr};
#ifdef _WIN32
    // Here the choice needs no application object, and Qt takes it only
    // before that object exists.
    mossgate::engine::chooseSceneGraphBackend();
#endif
    new QGuiApplication(argc, argv);
}

void *viewWindow(void *engine)
{
    return static_cast<mg_engine *>(engine)->window.data();
}

void *lookupService(void *engine, const char *serviceName)
{
    auto *self = static_cast<mg_engine *>(engine);
    const auto it = self->services.find(serviceName ? serviceName : "");
    return it == self->services.end() ? nullptr : it->second;
}

unsigned long framesDrawn(void *engine)
{
    return static_cast<mg_engine *>(engine)->framesDrawn;
}

void requestExit(void *, int exitCode)
{
#ifdef _WIN32
    // The host runs its own GetMessageW loop; Qt's event loop is not running
    // and would ignore an exit. The quit message ends the host's loop, and
    // the host returns its code.
    PostQuitMessage(exitCode);
#else
    QCoreApplication::exit(exitCode);
#endif
}

bool hasContent(QQuickWindow *window)
{
    return window && !window->contentItem()->childItems().isEmpty();
}

} // namespace

void mg_engine::frameDrawn()
{
    ++framesDrawn;
    if (auto callback = std::exchange(nextFrame, nullptr))
        callback(std::exchange(nextFrameData, nullptr));
}

// A view that is not on screen draws nothing by itself, yet the host waits
// for a first frame before it shows the window. Render such a frame off
// screen once the application has put content into the view.
void mg_engine::scheduleOffscreenFrame()
{
    if (offscreenFrameScheduled)
        return;
    offscreenFrameScheduled = true;
    QTimer::singleShot(0, window.data(), [this] {
        offscreenFrameScheduled = false;
        if (!window || window->isExposed() || !nextFrame)
            return; // an exposed window reports its frames itself
        if (!hasContent(window))
            return; // retried when content arrives
        (void)window->grabWindow();
        frameDrawn();
    });
}

extern "C" {

mg_engine *mg_engine_create(const mg_engine_project *project)
{
    if (!project || project->struct_size < sizeof(mg_engine_project)) {
        std::fprintf(stderr, "Engine: invalid project.\n");
        return nullptr;
    }
    ensureApplication();
    auto engine = std::make_unique<mg_engine>();
    engine->assetsPath = resolve(fromPath(project->assets_path));
    engine->icuDataPath = resolve(fromPath(project->icu_data_path));
    engine->applicationLibraryPath = resolve(fromPath(project->application_library_path));
    engine->entryPointName = project->entry_point_name && *project->entry_point_name
        ? QByteArray(project->entry_point_name)
        : QByteArray(MG_APP_DEFAULT_ENTRY_SYMBOL);
    for (int i = 0; i < project->entry_argument_count; ++i)
        engine->arguments.emplace_back(
            project->entry_arguments && project->entry_arguments[i] ? project->entry_arguments[i] : "");
    for (const QByteArray &argument : engine->arguments)
        engine->argumentPointers.push_back(argument.constData());
    engine->assetsPathUtf8 = engine->assetsPath.toUtf8();

    engine->library = std::make_unique<QLibrary>(engine->applicationLibraryPath);
    // Application objects live until the process ends; never unload their code.
    engine->library->setLoadHints(QLibrary::PreventUnloadHint);
    if (!engine->library->load()) {
        std::fprintf(stderr, "Engine: cannot load the application library: %s\n",
                     qPrintable(engine->library->errorString()));
        return nullptr;
    }
    engine->registerServices = reinterpret_cast<mg_app_register_services_function>(
        engine->library->resolve(MG_APP_REGISTER_SERVICES_SYMBOL));
    engine->entry = reinterpret_cast<mg_app_entry_function>(engine->library->resolve(engine->entryPointName));
    if (!engine->entry) {
        std::fprintf(stderr, "Engine: the application library has no entry '%s'.\n", engine->entryPointName.constData());
        return nullptr;
    }

    engine->context.engine = engine.get();
    engine->context.argument_count = int(engine->argumentPointers.size());
    engine->context.arguments = engine->argumentPointers.empty() ? nullptr : engine->argumentPointers.data();
    engine->context.assets_path = engine->assetsPathUtf8.constData();
    engine->context.view_window = &viewWindow;
    engine->context.lookup_service = &lookupService;
    engine->context.frames_drawn = &framesDrawn;
    engine->context.request_exit = &requestExit;
    return engine.release();
}

void mg_engine_destroy(mg_engine *engine)
{
    delete engine;
}

mg_view_controller *mg_view_controller_create(int width, int height, mg_engine *engine)
{
    auto controller = new (std::nothrow) mg_view_controller;
    if (!controller)
        return nullptr;
    if (!engine || width <= 0 || height <= 0) {
        delete engine;
        return controller;
    }
    controller->engine.reset(engine);
    ensureApplication();
    static const bool backendChosen = [] {
        mossgate::engine::chooseSceneGraphBackend();
        return true;
    }();
    Q_UNUSED(backendChosen);

    auto window = std::make_unique<QQuickWindow>();
    window->setColor(Qt::black);
#ifdef _WIN32
    controller->parking = std::make_unique<QWindow>();
    controller->parking->create();
    window->setParent(controller->parking.get());
#endif
    const QScreen *screen = window->screen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    window->resize(qRound(width / ratio), qRound(height / ratio));
    window->create();
#ifdef _WIN32
    // The view is a child window: visible from the start, it appears with
    // whatever top-level window holds it (hidden here, the host's once the
    // host adopts it) and draws as soon as that one is shown. A Win32 host
    // never shows it itself.
    window->setVisible(true);
#endif
    engine->window = window.get();
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [engine] { engine->frameDrawn(); });
    QObject::connect(window->contentItem(), &QQuickItem::childrenChanged, window.get(), [engine] {
        if (engine->nextFrame)
            engine->scheduleOffscreenFrame();
    });
    controller->window = std::move(window);
    controller->view = std::make_unique<mg_view>(mg_view{engine, controller->window.get()});

    // The application registers its own services now; its entry runs from the
    // event loop, after the host has registered the plug-ins.
    if (engine->registerServices)
        engine->registerServices(&engine->context);
    QTimer::singleShot(0, controller->window.get(), [engine] {
        if (!engine->started) {
            engine->started = true;
            engine->entry(&engine->context);
        }
    });
    return controller;
}

void mg_view_controller_destroy(mg_view_controller *controller)
{
    if (!controller)
        return;
    controller->view.reset();
    controller->window.reset();
#ifdef _WIN32
    controller->hostWindow.reset(); // the host's window itself stays
    controller->parking.reset();
#endif
    controller->engine.reset();
    delete controller;
}

mg_engine *mg_view_controller_get_engine(mg_view_controller *controller)
{
    return controller ? controller->engine.get() : nullptr;
}

mg_view *mg_view_controller_get_view(mg_view_controller *controller)
{
    return controller ? controller->view.get() : nullptr;
}

void mg_view_controller_force_redraw(mg_view_controller *controller)
{
    if (!controller || !controller->window)
        return;
    if (controller->window->isExposed())
        controller->window->update();
    else
        controller->engine->scheduleOffscreenFrame();
}

bool mg_view_controller_handle_top_level_message(mg_view_controller *controller, mg_native_window window,
                                                 mg_message message, mg_wparam wparam, mg_lparam lparam,
                                                 mg_lresult *result)
{
    // Qt's own platform integration handles the messages of the view's
    // window; no top-level message needs the engine's answer.
    (void)message;
    (void)wparam;
    (void)lparam;
    (void)result;
#ifdef _WIN32
    // Once the host has made the view its child (SetParent), let Qt know the
    // new parent, so that it places, shows and focuses the view as a child of
    // the host's window rather than of the hidden one it was made in.
    if (controller && controller->window && window && !controller->hostWindow) {
        const auto view = reinterpret_cast<HWND>(controller->window->winId());
        if (GetParent(view) == window) {
            controller->hostWindow.reset(QWindow::fromWinId(reinterpret_cast<WId>(window)));
            controller->window->setParent(controller->hostWindow.get());
        }
    }
#else
    (void)controller;
    (void)window;
#endif
    return false;
}

mg_native_window mg_view_get_native_window(mg_view *view)
{
#ifdef _WIN32
    return view && view->window ? reinterpret_cast<HWND>(view->window->winId()) : nullptr;
#else
    return view ? static_cast<QWindow *>(view->window) : nullptr;
#endif
}

mg_plugin_registrar *mg_engine_get_plugin_registrar(mg_engine *engine, const char *plugin_name)
{
    if (!engine || !plugin_name)
        return nullptr;
    auto &slot = engine->registrars[plugin_name];
    if (!slot)
        slot = std::make_unique<mg_plugin_registrar>(mg_plugin_registrar{engine, plugin_name});
    return slot.get();
}

void mg_plugin_registrar_publish(mg_plugin_registrar *registrar, const char *service_name, void *service)
{
    if (registrar && service_name)
        registrar->engine->services[service_name] = service;
}

void mg_engine_set_next_frame_callback(mg_engine *engine, mg_next_frame_callback callback, void *user_data)
{
    if (!engine)
        return;
    engine->nextFrame = callback;
    engine->nextFrameData = user_data;
}

void mg_engine_reload_system_fonts(mg_engine *engine)
{
    if (!engine)
        return;
    // Qt keeps every font it has resolved. Announcing a changed font
    // database makes each Qt Quick window drop its font and glyph caches and
    // resolve and lay out every text item again on its next frame, so fonts
    // installed or removed since are taken into account. (Re-applying the
    // application font would do nothing: an equal font is no change.)
    Q_EMIT qGuiApp->fontDatabaseChanged();
    if (engine->window)
        engine->window->update();
}

unsigned mg_get_dpi_for_monitor(mg_monitor monitor)
{
#ifdef _WIN32
    // The monitor's effective DPI as Windows scales it for a per-monitor
    // aware process; asked before any engine exists, so without Qt.
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
#else
    ensureApplication();
    const QScreen *screen = monitor ? static_cast<const QScreen *>(monitor) : QGuiApplication::primaryScreen();
    if (!screen)
        return 96;
    return unsigned(qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio()));
#endif
}

void mg_resync_output_streams(void)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::ios::sync_with_stdio(true);
}

} // extern "C"
