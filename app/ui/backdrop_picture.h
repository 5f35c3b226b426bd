#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "ui/covering_picture_item.h"

namespace mossgate {

// Where a picture of `imageSize` is drawn to cover `box` with its aspect
// ratio kept: the overflow is cropped, the picture anchored at the top edge
// and centred horizontally (a wider box crops the bottom, a narrower one both
// sides equally).
QRectF coverTopCentre(QSizeF imageSize, QRectF box);

// The still layers of the backdrop in one opaque drawing: the night picture
// covering the item from the top centre, the vertical shade and the accent
// glow. Repainted only when the item's size changes, so the rain above it
// costs nothing here.
//
// The picture is decoded in the background (the shared picture cache) at the
// size it is drawn, never at its full size: the first frames show the shade
// and glow on the ink fill, and the picture joins them when it is ready (and
// again after a resize).
class BackdropPicture : public mossgate::CoveringPictureItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sourceChanged)

public:
    explicit BackdropPicture(QQuickItem *parent = nullptr);

    QUrl source() const { return pictureSource(); }
    void setSource(const QUrl &source);
    bool isLoaded() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();

protected:
    void pictureArrived() override;
};

} // namespace mossgate
