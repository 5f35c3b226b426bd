/*
 * Paints the backdrop's still layers in one pass. CoveringPictureItem supplies the
 * top-centre-anchored picture once its decode arrives, then a darkening vertical gradient and a
 * faint accent glow are laid over it. A new source or an arrived picture emits sourceChanged,
 * which also notifies the loaded property, and asks for a repaint.
 */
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

BackdropPicture::BackdropPicture(QQuickItem *parent) : CoveringPictureItem(CoverAnchor::TopCentre, parent)
{
    setOpaquePainting(true);
    // The ink fill shows wherever the picture is not drawn yet.
    setFillColor(QColor::fromRgba(palette::ink));
    setAcceptedMouseButtons(Qt::NoButton);
}

bool BackdropPicture::isLoaded() const
{
    return pictureLoaded();
}

void BackdropPicture::setSource(const QUrl &source)
{
    if (!setPictureSource(source))
        return;
    Q_EMIT sourceChanged();
    update();
}

void BackdropPicture::pictureArrived()
{
    // The loaded property shares this signal, so an arrival is announced through it.
    Q_EMIT sourceChanged();
    update();
}

void BackdropPicture::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    drawPicture(painter, box);

    QLinearGradient shade(box.topLeft(), box.bottomLeft());
    shade.setColorAt(0.0, QColor::fromRgba(0x4D030C13));
    shade.setColorAt(0.45, QColor::fromRgba(0xA8030A10));
    shade.setColorAt(1.0, QColor::fromRgba(0xE0030A10));
    painter->fillRect(box, shade);

    // Centred at alignment (-0.7, -0.72): 15 % from the left, 14 % from the top.
    const QPointF centre(box.width() * 0.15, box.height() * 0.14);
    // The radius is 1.15 times the shorter side; a 1000 x 600 box gets radius 690 around (150,
    // 84), and PadSpread holds the transparent end colour beyond it.
    QRadialGradient glow(centre, 1.15 * std::min(box.width(), box.height()));
    glow.setColorAt(0.0, QColor::fromRgba(0x1FC5E85A));
    glow.setColorAt(1.0, QColor::fromRgba(0x00C5E85A));
    glow.setSpread(QGradient::PadSpread);
    painter->fillRect(box, glow);
}

} // namespace mossgate
