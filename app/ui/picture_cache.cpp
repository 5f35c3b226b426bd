/*
 * Decodes bundle pictures at the device-pixel size they are drawn at, off the UI thread, and
 * shares the results. A CoveringPicture asks PictureCache::picture for its item's box size. A miss
 * starts one pooled decode per key and returns a null image. The decoded image is queued back to
 * the cache's thread, kept in a byte-bounded QCache and announced by `ready`. Every
 * CoveringPicture hears `ready`, but each takes only the answer that matches the size it last
 * asked for.
 */
#include "ui/picture_cache.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QImageReader>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

#include "core/debug_output.h"

namespace mossgate {

QRectF coverRect(QSizeF imageSize, QRectF box, CoverAnchor anchor)
{
    // An empty image or box returns the box unchanged.
    if (imageSize.isEmpty() || box.isEmpty())
        return box;
    // The larger scale makes both sides reach the box. For example, a 400x300 picture in a 200x200
    // box has scales 0.5 and 0.667; with 0.667 it is drawn 266.7x200 at left -33.3.
    const qreal scale = std::max(box.width() / imageSize.width(), box.height() / imageSize.height());
    const QSizeF drawn = imageSize * scale;
    const qreal left = box.left() + (box.width() - drawn.width()) / 2;
    const qreal top = anchor == CoverAnchor::TopCentre ? box.top() : box.top() + (box.height() - drawn.height()) / 2;
    return QRectF(left, top, drawn.width(), drawn.height());
}

PictureCache::PictureCache(QObject *parent) : QObject(parent) {}

PictureCache &PictureCache::shared()
{
    // Lives for the whole process, like the screens that draw from it.
    static auto *cache = new PictureCache(qApp);
    return *cache;
}

QString PictureCache::pathOf(const QUrl &source)
{
    if (source.isLocalFile())
        return source.toLocalFile();
    // For example, qrc:/a.png becomes the resource path :/a.png; any other scheme is passed on as
    // the whole URL string.
    if (source.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + source.path();
    return source.toString();
}

QImage PictureCache::decodeCovering(const QString &path, QSize pixels, CoverAnchor anchor)
{
    QImageReader reader(path);
    const QSize own = reader.size();
    // An unreadable header or a zero-sized box gives a null image.
    if (own.isEmpty() || pixels.isEmpty())
        return {};
    // The whole picture scaled to cover the box (rounded up, so it never
    // falls short of it), then only the box's part of it kept.
    const QRectF covered = coverRect(QSizeF(own), QRectF(QPointF(0, 0), QSizeF(pixels)), anchor);
    // The 1e-6 stops float error such as 200.0000001 from rounding up to 201, and std::max keeps
    // each side at least the box's. In the example above, 266.67x200 becomes 267x200, with left =
    // (267 - 200) / 2 = 33.
    const QSize scaled(std::max(pixels.width(), int(std::ceil(covered.width() - 1e-6))),
                       std::max(pixels.height(), int(std::ceil(covered.height() - 1e-6))));
    const int left = (scaled.width() - pixels.width()) / 2;
    const int top = anchor == CoverAnchor::TopCentre ? 0 : (scaled.height() - pixels.height()) / 2;
    reader.setScaledSize(scaled);
    // The clip rectangle is in scaled coordinates, so the reader returns exactly the box's pixels.
    reader.setScaledClipRect(QRect(QPoint(left, top), pixels));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    // Opaque pictures become RGB32 and pictures with alpha become premultiplied ARGB32.
    return std::move(image).convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                    : QImage::Format_RGB32);
}

QSize PictureCache::pictureSize(const QString &path)
{
    const auto known = m_sizes.constFind(path);
    // Failed reads are stored as empty sizes too, so a missing file's header is probed only once
    // per path.
    if (known != m_sizes.constEnd())
        return *known;
    // The header alone: cheap enough for the UI thread.
    const QSize size = path.isEmpty() ? QSize() : QImageReader(path).size();
    m_sizes.insert(path, size);
    return size;
}

QImage PictureCache::picture(const QString &path, QSize pixels, CoverAnchor anchor)
{
    const Key key{path, pixels, anchor};
    // A hit returns a QImage copy of the kept picture.
    if (const QImage *kept = m_images.object(key))
        return *kept;
    // When the same key is already decoding, the caller gets a null image and waits for `ready`.
    if (m_decoding.contains(key))
        return {};
    m_decoding.insert(key);
    // The pool thread gets only a copy of the key; decodeCovering is static and touches no member
    // of the cache.
    QThreadPool::globalInstance()->start([this, key] {
        QImage image = decodeCovering(key.path, key.pixels, key.anchor);
        // The result is queued back to the cache's own thread, so m_decoding and m_images are only
        // ever touched there.
        QMetaObject::invokeMethod(
            this,
            [this, key, image = std::move(image)]() mutable {
                // The key is removed even on failure, so a later request tries the decode again.
                m_decoding.remove(key);
                if (image.isNull()) {
                    debugLine(QStringLiteral("A picture of the bundle could not be read: ") + key.path);
                    return;
                }
                const auto bytes = image.sizeInBytes();
                // QCache rejects an object whose cost exceeds its budget. Capping the cost at
                // keptBytes means an oversized picture is still kept, pushing every other one out.
                m_images.insert(key, new QImage(std::move(image)), qsizetype(std::min<qint64>(bytes, keptBytes)));
                // `ready` is emitted after the insert, so a listener that calls picture() gets a
                // hit.
                Q_EMIT ready(key.path, key.pixels, key.anchor);
            },
            Qt::QueuedConnection);
    });
    return {};
}

CoveringPicture::CoveringPicture(QQuickItem *item, CoverAnchor anchor) : QObject(item), m_item(item), m_anchor(anchor)
{
    // Every instance hears every answer; take filters them.
    connect(&PictureCache::shared(), &PictureCache::ready, this, &CoveringPicture::take);
}

bool CoveringPicture::setSource(const QUrl &source)
{
    // Clearing m_wanted and m_image makes follow ask again and stops the old picture from being
    // drawn.
    m_path = source.isEmpty() ? QString() : PictureCache::pathOf(source);
    m_pictureSize = m_path.isEmpty() ? QSize() : PictureCache::shared().pictureSize(m_path);
    m_wanted = QSize();
    m_image = QImage();
    if (!m_path.isEmpty() && m_pictureSize.isEmpty())
        debugLine(QStringLiteral("A picture of the bundle could not be read: ") + m_path);
    follow();
    return isReadable();
}

QSize CoveringPicture::boxPixels() const
{
    if (!m_item)
        return {};
    const qreal ratio = m_item->window() ? m_item->window()->effectiveDevicePixelRatio() : 1.0;
    // This rounds up like decodeCovering. For example, 100.5 logical pixels at ratio 1.5 is
    // 150.75, which becomes 151.
    return QSize(int(std::ceil(m_item->width() * ratio - 1e-6)), int(std::ceil(m_item->height() * ratio - 1e-6)));
}

void CoveringPicture::follow()
{
    if (!isReadable())
        return;
    const QSize pixels = boxPixels();
    // A zero-sized box, or a size already asked for, asks nothing. Each new size replaces
    // m_wanted, so only the answer for the latest size is taken.
    if (pixels.isEmpty() || pixels == m_wanted)
        return;
    m_wanted = pixels;
    const QImage ready = PictureCache::shared().picture(m_path, pixels, m_anchor);
    // On a miss m_image keeps the previous picture, which the item draws scaled until the new one
    // arrives.
    if (!ready.isNull()) {
        m_image = ready;
        Q_EMIT changed();
    }
}

void CoveringPicture::take(const QString &path, QSize pixels, CoverAnchor anchor)
{
    // Answers for another path or anchor, or for an earlier size, are ignored.
    if (path != m_path || pixels != m_wanted || anchor != m_anchor)
        return;
    const QImage ready = PictureCache::shared().picture(path, pixels, anchor);
    // A null image here means the picture is no longer kept.
    if (ready.isNull())
        return;
    m_image = ready;
    Q_EMIT changed();
}

} // namespace mossgate
