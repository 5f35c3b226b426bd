#include "ui/root_screen.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include "core/debug_output.h"

namespace mossgate {

QQuickItem *showRootScreen(QQuickWindow &view, QQmlEngine &qmlEngine, MossgateAudioHandler &audioHandler)
{
    (void)audioHandler;
    QQmlComponent component(&qmlEngine, QUrl(QStringLiteral("qrc:/qt/qml/Mossgate/Ui/FerrowdaleApp.qml")));
    QObject *object = component.create();
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        debugLine(QStringLiteral("The root screen could not be built: ") + component.errorString());
        delete object;
        return nullptr;
    }
    QQuickItem *content = view.contentItem();
    item->setParentItem(content);
    item->setParent(content);
    item->setSize(content->size());
    QObject::connect(content, &QQuickItem::widthChanged, item, [item, content] { item->setWidth(content->width()); });
    QObject::connect(content, &QQuickItem::heightChanged, item, [item, content] { item->setHeight(content->height()); });
    return item;
}

} // namespace mossgate
