#include "ui/redraw_throttle.h"

#include <QElapsedTimer>
#include <QHash>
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

namespace {

// How close after a slot's opening a tick still counts as the same animation
// tick: the animation timer advances every clock in one pass, well within this.
constexpr qint64 sameTickNs = 3'000'000;

qint64 monotonicNs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.nsecsElapsed();
}

} // namespace

bool RedrawThrottle::allowTick(const QQuickWindow *window)
{
    const auto interval = minimumInterval(window);
    if (interval.count() == 0)
        return true;
    // When each window's current slot opened. Windows are few and live long;
    // a stale entry only delays one redraw.
    static QHash<const QQuickWindow *, qint64> slotOpened;
    const qint64 now = monotonicNs();
    const auto found = slotOpened.constFind(window);
    if (found != slotOpened.cend()) {
        const qint64 age = now - *found;
        if (age < sameTickNs)
            return true;
        if (age < std::chrono::nanoseconds(interval).count())
            return false;
    }
    slotOpened.insert(window, now);
    return true;
}

} // namespace mossgate
