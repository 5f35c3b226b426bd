#include "ui/backdrop_picture.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QQuickWindow>
#include <QRadialGradient>

#include "ui/palette.h"
#include "ui/picture_cache.h"

namespace mossgate {

QRectF coverTopCentre(QSizeF imageSize, QRectF box)
{
    return coverRect(imageSize, box, CoverAnchor::TopCentre);
}

BackdropPicture::BackdropPicture(QQuickItem *parent)
    : QQuickPaintedItem(parent), m_picture(new CoveringPicture(this, CoverAnchor::TopCentre))
{
    setOpaquePainting(true);
    setFillColor(QColor::fromRgba(palette::ink));
    setAcceptedMouseButtons(Qt::NoButton);
    connect(m_picture, &CoveringPicture::changed, this, [this] {
        Q_EMIT sourceChanged();
        update();
    });
}

bool BackdropPicture::isLoaded() const
{
    return !m_picture->image().isNull();
}

void BackdropPicture::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    m_picture->setSource(source);
    Q_EMIT sourceChanged();
    update();
}

void BackdropPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        m_picture->follow();
}

void BackdropPicture::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemSceneChange || change == ItemDevicePixelRatioHasChanged)
        m_picture->follow();
}

void BackdropPicture::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    const QImage &image = m_picture->image();
    if (!image.isNull()) {
        // Decoded at the box's pixels; scaled only in the moments after a resize.
        painter->setRenderHint(QPainter::SmoothPixmapTransform, image.size() != m_picture->boxPixels());
        painter->drawImage(box, image);
    }

    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0.0, QColor::fromRgba(0x4D030C13));
    shade.setColorAt(0.45, QColor::fromRgba(0xA8030A10));
    shade.setColorAt(1.0, QColor::fromRgba(0xE0030A10));
    painter->fillRect(box, shade);

    // Centred at alignment (-0.7, -0.72): 15 % from the left, 14 % from the top.
    const QPointF centre(box.width() * 0.15, box.height() * 0.14);
    QRadialGradient glow(centre, 1.15 * std::min(box.width(), box.height()));
    glow.setColorAt(0.0, QColor::fromRgba(0x1FC5E85A));
    glow.setColorAt(1.0, QColor::fromRgba(0x00C5E85A));
    glow.setSpread(QGradient::PadSpread);
    painter->fillRect(box, glow);
}

} // namespace mossgate
