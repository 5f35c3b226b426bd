#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

// Where a picture of `imageSize` is drawn to cover `box` with its aspect
// ratio kept: the overflow is cropped, the picture anchored at the top edge
// and centred horizontally (a wider box crops the bottom, a narrower one both
// sides equally).
QRectF coverTopCentre(QSizeF imageSize, QRectF box);

// The picture in the file at `path` decoded straight to `size` (the size it
// is drawn at), without decoding the full picture first; a null image when
// the file cannot be read. Safe on any thread.
QImage decodePictureAt(const QString &path, QSize size);

// The still layers of the backdrop in one opaque drawing: the night picture
// covering the item from the top centre, the vertical shade and the accent
// glow. Repainted only when the item's size changes, so the rain above it
// costs nothing here.
//
// The picture is decoded in the background at the size it is drawn, never
// at its full size: the first frames show the shade and glow on the ink
// fill, and the picture joins them when it is ready (and again after a
// resize).
class BackdropPicture : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sourceChanged)

public:
    explicit BackdropPicture(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    bool isLoaded() const { return !m_image.isNull(); }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    // The device pixels the picture covers at the item's present size.
    QSize drawnPixelSize() const;
    void decodeForSize();

    QUrl m_source;
    QString m_path;
    // The picture's own size, read from its header.
    QSize m_pictureSize;
    // The picture decoded at `drawnPixelSize()` of some moment.
    QImage m_image;
    // Counts decode requests; a finished decode that is not the latest is dropped.
    quint64 m_decodeRequest = 0;
    QSize m_decoding;
};

} // namespace mossgate
