#include "ui/backdrop_picture.h"

#include <algorithm>

#include <QCoreApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QQuickWindow>
#include <QRadialGradient>
#include <QThreadPool>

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

QImage decodePictureAt(const QString &path, QSize size)
{
    QImageReader reader(path);
    if (size.isValid() && !size.isEmpty())
        reader.setScaledSize(size);
    return reader.read();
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
    m_path = path.startsWith(QLatin1String("qrc:")) ? path.mid(3) : path;
    m_image = QImage();
    m_decoding = QSize();
    ++m_decodeRequest;
    // The header alone: cheap, and enough to know where the picture goes.
    m_pictureSize = source.isEmpty() ? QSize() : QImageReader(m_path).size();
    if (m_pictureSize.isEmpty() && !source.isEmpty())
        debugLine(QStringLiteral("The backdrop picture could not be read: ") + path);
    Q_EMIT sourceChanged();
    decodeForSize();
    update();
}

void BackdropPicture::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        decodeForSize();
}

QSize BackdropPicture::drawnPixelSize() const
{
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QRectF drawn = coverTopCentre(m_pictureSize, QRectF(0, 0, width(), height()));
    return (drawn.size() * ratio).toSize();
}

void BackdropPicture::decodeForSize()
{
    if (m_pictureSize.isEmpty() || width() <= 0 || height() <= 0)
        return;
    const QSize size = drawnPixelSize();
    if (size.isEmpty() || size == m_image.size() || size == m_decoding)
        return;
    m_decoding = size;
    const quint64 request = ++m_decodeRequest;
    QPointer<BackdropPicture> self(this);
    QThreadPool::globalInstance()->start([self, request, path = m_path, size] {
        QImage image = decodePictureAt(path, size);
        if (!image.isNull())
            image = std::move(image).convertToFormat(QImage::Format_RGB32);
        QMetaObject::invokeMethod(
            qApp,
            [self, request, image = std::move(image)]() mutable {
                if (!self || request != self->m_decodeRequest)
                    return;
                self->m_decoding = QSize();
                if (image.isNull()) {
                    debugLine(QStringLiteral("The backdrop picture could not be read: ") + self->m_path);
                    return;
                }
                self->m_image = std::move(image);
                Q_EMIT self->sourceChanged();
                self->update();
            },
            Qt::QueuedConnection);
    });
}

void BackdropPicture::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull())
        painter->drawImage(coverTopCentre(m_pictureSize, box), m_image);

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
