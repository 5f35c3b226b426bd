/*
 * Base for painted items that draw a CoveringPicture. It stores the requested source, passes it to
 * the picture, and asks the picture to follow the item when the size, window or device pixel ratio
 * changes. The picture's changed signal reaches subclasses through pictureArrived.
 */
#include "ui/covering_picture_item.h"

#include <QPainter>

namespace mossgate {

CoveringPictureItem::CoveringPictureItem(CoverAnchor anchor, QQuickItem *parent)
    : QQuickPaintedItem(parent), m_picture(new CoveringPicture(this, anchor))
{
    connect(m_picture, &CoveringPicture::changed, this, [this] { pictureArrived(); });
}

bool CoveringPictureItem::setPictureSource(const QUrl &source)
{
    if (source == m_source)
        return false;
    m_source = source;
    m_picture->setSource(source);
    return true;
}

void CoveringPictureItem::drawPicture(QPainter *painter, const QRectF &box) const
{
    const QImage &image = m_picture->image();
    if (image.isNull())
        return;
    // Smooth scaling is used only when the decoded image's size differs from the box's pixels, as
    // after a resize before the new decode lands; otherwise the draw is one to one.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, image.size() != m_picture->boxPixels());
    painter->drawImage(box, image);
}

void CoveringPictureItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // A move alone keeps the pixel size, so only a size change asks for a new decode.
    if (newGeometry.size() != oldGeometry.size())
        m_picture->follow();
}

void CoveringPictureItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        m_picture->follow();
}

} // namespace mossgate
