#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

class QQuickItem;

namespace mossgate {

// Whether the window that holds an item is on screen: exposed and its
// top-level window neither minimised nor hidden. The animated drawings stop
// their clocks while it is not, so a player left in the background for hours
// draws no frames and runs no timers.
class WindowShownWatcher : public QObject
{
    Q_OBJECT
public:
    // Watches the window of `item`, following it into another window;
    // belongs to `parent` (the item itself by default).
    explicit WindowShownWatcher(QQuickItem *item, QObject *parent = nullptr);

    bool isShown() const { return m_shown; }
    void setWindow(QWindow *window);

Q_SIGNALS:
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QPointer<QWindow> m_window;
    QPointer<QWindow> m_topLevel;
    QMetaObject::Connection m_visibilityConnection;
    bool m_shown = false;
};

} // namespace mossgate
