#include "ui/window_shown_watcher.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace mossgate {

WindowShownWatcher::WindowShownWatcher(QQuickItem *item) : QObject(item)
{
    setWindow(item->window());
}

void WindowShownWatcher::setWindow(QWindow *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    disconnect(m_visibilityConnection);
    m_window = window;
    m_topLevel = nullptr;
    if (m_window) {
        m_window->installEventFilter(this);
        // The view may sit inside a host window: minimising acts on that one.
        QWindow *top = m_window;
        while (top->parent())
            top = top->parent();
        m_topLevel = top;
        m_visibilityConnection = connect(top, &QWindow::visibilityChanged, this, &WindowShownWatcher::update);
    }
    update();
}

bool WindowShownWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // Exposure is updated after the event is delivered.
        QMetaObject::invokeMethod(this, &WindowShownWatcher::update, Qt::QueuedConnection);
        if (event->type() == QEvent::ParentChange)
            QMetaObject::invokeMethod(this, [this] { setWindow(m_window); }, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowShownWatcher::update()
{
    bool shown = m_window && m_window->isExposed();
    if (shown && m_topLevel) {
        const QWindow::Visibility visibility = m_topLevel->visibility();
        shown = visibility != QWindow::Minimized && visibility != QWindow::Hidden;
    }
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged(shown);
}

} // namespace mossgate
