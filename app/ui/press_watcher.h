#pragma once

#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// Reports every press of a mouse button, a touch or a pen in the window that
// holds it, wherever it lands and whatever then takes it, before the window
// delivers it. (A pointer handler of an item sees no press that one of its
// children, or a flickable page, has already taken.) Draws nothing and takes
// no input itself.
class PressWatcher : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit PressWatcher(QQuickItem *parent = nullptr);
    ~PressWatcher() override;

Q_SIGNALS:
    // `scenePosition` in the window's scene (logical pixels).
    void pressed(QPointF scenePosition);

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QQuickWindow *window);

    QPointer<QQuickWindow> m_window;
};

} // namespace mossgate
