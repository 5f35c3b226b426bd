#include "ui/redraw_slots.h"

#include <QAbstractAnimation>
#include <QQuickWindow>
#include <QTimer>

#include "ui/repeating_clock.h"

namespace mossgate {

using namespace std::chrono_literals;

std::chrono::milliseconds redrawInterval(QSGRendererInterface::GraphicsApi api)
{
    return api == QSGRendererInterface::Software ? 50ms : 0ms;
}

// The display's frame ticks, through Qt's animation driver: an endless
// animation that only reports each tick.
class RedrawSlots::FrameTicks final : public QAbstractAnimation
{
public:
    explicit FrameTicks(RedrawSlots *owner) : QAbstractAnimation(owner), m_owner(owner) {}
    int duration() const override { return -1; }

protected:
    void updateCurrentTime(int) override { Q_EMIT m_owner->slotOpened(); }

private:
    RedrawSlots *m_owner;
};

RedrawSlots *RedrawSlots::of(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<RedrawSlots *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    // The window's own renderer says which backend draws it (the static
    // QQuickWindow::graphicsApi() does not report the software backend);
    // the backend is known before the scene graph is up.
    return new RedrawSlots(redrawInterval(window->rendererInterface()->graphicsApi()), window);
}

RedrawSlots::RedrawSlots(std::chrono::milliseconds interval, QObject *parent) : QObject(parent), m_interval(interval)
{
    if (m_interval.count() > 0) {
        m_timer = new QTimer(this);
        // Even steps: a coarse timer may shift a slot by 5 % either way.
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setInterval(m_interval);
        connect(m_timer, &QTimer::timeout, this, &RedrawSlots::slotOpened);
    } else {
        m_frameTicks = new FrameTicks(this);
    }
}

RedrawSlots::~RedrawSlots()
{
    for (RepeatingClock *clock : std::as_const(m_wanting))
        disconnect(clock, nullptr, this, nullptr);
}

bool RedrawSlots::isTicking() const
{
    return m_timer ? m_timer->isActive() : m_frameTicks->state() == QAbstractAnimation::Running;
}

void RedrawSlots::setWanted(RepeatingClock *clock, bool wanted)
{
    if (wanted == m_wanting.contains(clock))
        return;
    if (wanted) {
        m_wanting.insert(clock);
        connect(clock, &QObject::destroyed, this, [this, clock] { setWanted(clock, false); });
    } else {
        m_wanting.remove(clock);
        disconnect(clock, &QObject::destroyed, this, nullptr);
    }
    startOrStop();
}

void RedrawSlots::startOrStop()
{
    const bool wanted = !m_wanting.isEmpty();
    if (wanted == isTicking())
        return;
    if (m_timer) {
        if (wanted)
            m_timer->start();
        else
            m_timer->stop();
    } else if (wanted) {
        m_frameTicks->start();
    } else {
        m_frameTicks->stop();
    }
}

} // namespace mossgate
