/*
 * Emits the scene position of each newly pressed point of a mouse, pen or touch press in the
 * item's window, through an event filter installed on that window; the filter moves with the item
 * from window to window and is removed when the item is destroyed.
 */
#include "ui/press_watcher.h"

#include <QMouseEvent>
#include <QQuickWindow>
#include <QTabletEvent>
#include <QTouchEvent>

namespace mossgate {

PressWatcher::PressWatcher(QQuickItem *parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
}

PressWatcher::~PressWatcher()
{
    watch(nullptr);
}

void PressWatcher::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        watch(value.window);
    QQuickItem::itemChange(change, value);
}

void PressWatcher::watch(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
}

bool PressWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TabletPress:
    case QEvent::TouchBegin: {
        const auto *pointer = static_cast<QPointerEvent *>(event);
        for (const QEventPoint &point : pointer->points()) {
            // Touch events also carry points that were already down; only fresh ones count.
            if (point.state() == QEventPoint::Pressed)
                Q_EMIT pressed(point.scenePosition());
        }
        break;
    }
    default:
        break;
    }
    // The press goes on to its target either way.
    return QQuickItem::eventFilter(watched, event);
}

} // namespace mossgate
