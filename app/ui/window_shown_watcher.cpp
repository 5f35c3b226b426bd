#include "ui/window_shown_watcher.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace mossgate {

WindowShownWatcher::WindowShownWatcher(QQuickItem *item, QObject *parent) : QObject(parent ? parent : item)
{
    connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow *window) { setWindow(window); });
    setWindow(item->window());
}

void WindowShownWatcher::setWindow(QWindow *window)
{
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_topLevel)
        m_topLevel->removeEventFilter(this);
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
        if (top != m_window)
            top->installEventFilter(this);
        m_visibilityConnection = connect(top, &QWindow::visibilityChanged, this, &WindowShownWatcher::update);
    }
    update();
}

bool WindowShownWatcher::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Expose:
        // The window's exposure is already set when the event comes.
        update();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ParentChange:
        // The window's state settles after these.
        QMetaObject::invokeMethod(this, &WindowShownWatcher::update, Qt::QueuedConnection);
        if (event->type() == QEvent::ParentChange)
            QMetaObject::invokeMethod(
                this, [this] { setWindow(m_window); }, Qt::QueuedConnection);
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
        // A child view stays "exposed" while its unmapped parent hides it.
        const QWindow::Visibility visibility = m_topLevel->visibility();
        shown = m_topLevel->isExposed() && visibility != QWindow::Minimized && visibility != QWindow::Hidden;
    }
    if (shown == m_shown)
        return;
    m_shown = shown;
    Q_EMIT shownChanged(shown);
}

} // namespace mossgate
