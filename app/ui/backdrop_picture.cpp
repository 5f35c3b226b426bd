#include "ui/backdrop_picture.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "core/debug_output.h"
#include "ui/palette.h"

namespace mossgate {

QRectF coverTopCentre(QSizeF imageSize, QRectF box)
{
    if (imageSize.isEmpty() || box.isEmpty())
        return box;
    const qreal scale = std::max(box.width() / imageSize.width(), box.height() / imageSize.height());
    const QSizeF drawn = imageSize * scale;
    return QRectF(box.left() + (box.width() - drawn.width()) / 2, box.top(), drawn.width(), drawn.height());
}

BackdropPicture::BackdropPicture(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setOpaquePainting(true);
    setFillColor(QColor::fromRgba(palette::ink));
    setAcceptedMouseButtons(Qt::NoButton);
}

void BackdropPicture::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    const QString path = source.isLocalFile() ? source.toLocalFile() : source.toString();
    m_image = QImage(path.startsWith(QLatin1String("qrc:")) ? path.mid(3) : path);
    if (m_image.isNull() && !source.isEmpty())
        debugLine(QStringLiteral("The backdrop picture could not be read: ") + path);
    Q_EMIT sourceChanged();
    update();
}

void BackdropPicture::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull())
        painter->drawImage(coverTopCentre(m_image.size(), box), m_image);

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
