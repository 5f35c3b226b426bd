#include "ui/redraw_throttle.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace mossgate {

std::chrono::milliseconds RedrawThrottle::minimumInterval(const QQuickWindow *window)
{
    using namespace std::chrono_literals;
    // The window's own renderer says which backend draws it (the static
    // QQuickWindow::graphicsApi() does not report the software backend).
    const QSGRendererInterface *renderer = window ? window->rendererInterface() : nullptr;
    return renderer && renderer->graphicsApi() == QSGRendererInterface::Software ? 33ms : 0ms;
}

bool RedrawThrottle::allowTick(const QQuickWindow *window)
{
    const auto interval = minimumInterval(window);
    if (interval.count() > 0 && m_sinceRedraw.isValid() && m_sinceRedraw.elapsed() < interval.count())
        return false;
    m_sinceRedraw.start();
    return true;
}

} // namespace mossgate
