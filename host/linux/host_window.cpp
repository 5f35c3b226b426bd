/*
 * Turns the engine project into a shown top-level Qt window. `create` fits the window to the
 * screen's free area, creates the engine and its view controller, registers the host's plug-ins,
 * and makes the engine's view a child that fills the window. The window is shown only when the
 * engine reports its next frame through `onNextFrame`. Closing the window, or destroying it, tears
 * the controller down before the event loop ends.
 */
#include "host_window.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

#include <cstdio>

#include "first_window_fit.h"
#include "mossgate/url_launcher_plugin.h"
#ifdef MOSSGATE_HAVE_AUDIO_BACKEND
#include "mossgate/audio_backend_plugin.h"
#endif

namespace mossgate::host {

// The data folder holds the assets, the ICU data and `app.so`, each at a fixed name under it; the
// entry name is left empty, so the library's default entry is used.
EngineProject projectFromDataFolder(const std::string &dataFolder, std::vector<std::string> arguments)
{
    EngineProject project;
    project.assetsPath = dataFolder + "/resources";
    project.icuDataPath = dataFolder + "/icudtl.dat";
    project.applicationLibraryPath = dataFolder + "/app.so";
    project.entryArguments = std::move(arguments);
    return project;
}

EngineHostWindow::EngineHostWindow(EngineProject project) : m_project(std::move(project)) {}

EngineHostWindow::~EngineHostWindow()
{
    destroyViewController();
}

bool EngineHostWindow::create(const QString &title, QPoint origin, QSize size)
{
    setTitle(title);
    // On a screen too small for the asked size (a small display, or a
    // large scale factor) the window shrinks to the screen's free area.
    const QScreen *screen = QGuiApplication::screenAt(origin);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect placed(origin, size);
    if (screen) {
        const QRect area = screen->availableGeometry();
        const WindowRect fitted = fitFirstWindow({origin.x(), origin.y(), size.width(), size.height()},
                                                 {area.x(), area.y(), area.width(), area.height()});
        placed = QRect(fitted.x, fitted.y, fitted.width, fitted.height);
    }
    setGeometry(placed);
    QWindow::create();

    // The view points into `m_project`, which outlives the call.
    const EngineProjectView project(m_project);

    // The engine takes physical pixels and divides them back by the screen's ratio, e.g. 800 x 600
    // at 1.5 gives 1200 x 900.
    const QSize physical = placed.size() * devicePixelRatio();
    // A second `create` replaces any earlier controller.
    destroyViewController();
    // If `mg_engine_create` fails, the controller still comes back but holds no engine, which the
    // check below catches.
    m_viewController = mg_view_controller_create(physical.width(), physical.height(), mg_engine_create(project.get()));
    mg_engine *engine = mg_view_controller_get_engine(m_viewController);
    mg_view *view = mg_view_controller_get_view(m_viewController);
    if (!engine || !view) {
        std::fputs("Failed to create view controller.\n", stderr);
        return false;
    }
    // Plug-ins must be published before the application's entry runs, and that entry waits for the
    // event loop.
    registerPlugins(engine);

    m_child = static_cast<QWindow *>(mg_view_get_native_window(view));
    m_child->setParent(this);
    m_child->setGeometry(QRect(QPoint(0, 0), this->size()));
    m_child->setVisible(true);
    m_child->requestActivate();

    mg_engine_set_next_frame_callback(engine, &EngineHostWindow::onNextFrame, this);
    // A frame may already have been drawn; ask for another so one is pending.
    mg_view_controller_force_redraw(m_viewController);
    return true;
}

void EngineHostWindow::registerPlugins(mg_engine *engine)
{
#ifdef MOSSGATE_HAVE_AUDIO_BACKEND
    mossgate_audio_backend_plugin_register(mg_engine_get_plugin_registrar(engine, "MossgateAudioBackendPlugin"));
#endif
    mossgate_url_launcher_plugin_register(mg_engine_get_plugin_registrar(engine, "MossgateUrlLauncherPlugin"));
}

void EngineHostWindow::onNextFrame(void *self)
{
    // The engine clears its callback after one call, so this runs once for each one that is set.
    static_cast<EngineHostWindow *>(self)->showNormal();
}

void EngineHostWindow::resizeEvent(QResizeEvent *event)
{
    QWindow::resizeEvent(event);
    if (m_child)
        m_child->setGeometry(QRect(QPoint(0, 0), event->size()));
}

bool EngineHostWindow::event(QEvent *event)
{
    if (event->type() == QEvent::Close) {
        // The engine (and with it the application) ends before the loop does.
        destroyViewController();
    }
    return QWindow::event(event);
}

void EngineHostWindow::destroyViewController()
{
    if (!m_viewController)
        return;
    if (m_child) {
        m_child->setParent(nullptr);
        m_child = nullptr;
    }
    // Clearing the member first makes the later call from the destructor return early after a
    // close.
    mg_view_controller *controller = std::exchange(m_viewController, nullptr);
    mg_view_controller_destroy(controller);
}

} // namespace mossgate::host
