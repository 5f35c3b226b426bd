#pragma once

#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "ui/picture_cache.h"

class QPainter;

namespace mossgate {

// A painted item that draws one picture of the bundle covering a box. The
// picture is decoded in the background at the item's size in device pixels
// (shared through the picture cache) and asked for again when the size, the
// window or the pixel ratio changes; until it is there nothing of it is
// drawn.
class CoveringPictureItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    CoveringPictureItem(CoverAnchor anchor, QQuickItem *parent);

protected:
    const QUrl &pictureSource() const { return m_source; }
    // False when `source` is the picture already asked for.
    bool setPictureSource(const QUrl &source);
    bool pictureLoaded() const { return !m_picture->image().isNull(); }
    // The picture covering `box`: a plain copy when it was decoded at the
    // box's size, scaled (the moments after a resize) when not.
    void drawPicture(QPainter *painter, const QRectF &box) const;
    // A new picture arrived; repaints by default.
    virtual void pictureArrived() { update(); }

    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    QUrl m_source;
    CoveringPicture *m_picture;
};

} // namespace mossgate
