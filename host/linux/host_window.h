#pragma once

#include <QString>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "mossgate/engine.h"
#include "mossgate/engine_project.h"

namespace mossgate::host {

// The project of a bundle whose engine files live in `dataFolder` beside the
// executable, with the entry arguments as UTF-8.
EngineProject projectFromDataFolder(const std::string &dataFolder, std::vector<std::string> arguments);

// The main window: a top-level window whose whole client area is the engine's
// view. Hidden until the engine has drawn its first frame.
class EngineHostWindow final : public QWindow
{
public:
    explicit EngineHostWindow(EngineProject project);
    ~EngineHostWindow() override;

    // Makes the window (hidden), starts the engine and registers the
    // plug-ins. False when the engine's view could not be made.
    bool create(const QString &title, QPoint origin, QSize size);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private:
    static void onNextFrame(void *self);
    void registerPlugins(mg_engine *engine);
    void destroyViewController();

    EngineProject m_project;
    mg_view_controller *m_viewController = nullptr;
    QWindow *m_child = nullptr;
};

} // namespace mossgate::host
