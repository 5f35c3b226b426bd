#pragma once

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QUrl>

class QQuickItem;

namespace mossgate {

// Where a picture is anchored when it covers a box of another aspect: the
// overflow is cropped equally on both sides (`Centre`), or only at the
// bottom and equally at the sides (`TopCentre`).
enum class CoverAnchor { Centre, TopCentre };

// Where a picture of `imageSize` is drawn to cover `box` with its aspect
// ratio kept, placed by `anchor`.
QRectF coverRect(QSizeF imageSize, QRectF box, CoverAnchor anchor);

// The bundle's pictures, each decoded once per size it is drawn at and
// shared by every item that draws it so: decoded straight to the pixels
// that cover the box (scaled while decoding, the overflow never kept), in the
// background, so that no picture holds up a frame and none stays in memory
// at its full size. Lives on the UI thread.
class PictureCache : public QObject
{
    Q_OBJECT
public:
    static PictureCache &shared();

    // A bundle's picture address as a path the image readers take.
    static QString pathOf(const QUrl &source);
    // The picture in `path` scaled to cover `pixels` and cropped to it, as
    // `anchor` places it; a null image when it cannot be read. Any thread.
    static QImage decodeCovering(const QString &path, QSize pixels, CoverAnchor anchor);

    // The picture's own size, read from its header once per path; empty when
    // the file cannot be read.
    QSize pictureSize(const QString &path);
    // The picture covering `pixels`, when it is decoded; otherwise a null
    // image, and the decode is started (once however many ask): `ready`
    // follows when it is done.
    QImage picture(const QString &path, QSize pixels, CoverAnchor anchor);

    // Decoded pictures kept for the next item that asks, in bytes; items keep
    // their own copy of what they draw.
    static constexpr int keptBytes = 8 * 1024 * 1024;

Q_SIGNALS:
    void ready(const QString &path, QSize pixels, CoverAnchor anchor);

private:
    explicit PictureCache(QObject *parent = nullptr);

    struct Key {
        QString path;
        QSize pixels;
        CoverAnchor anchor;
        friend bool operator==(const Key &, const Key &) = default;
        friend size_t qHash(const Key &key, size_t seed = 0)
        {
            return qHashMulti(seed, key.path, key.pixels.width(), key.pixels.height(), int(key.anchor));
        }
    };
    QCache<Key, QImage> m_images{keptBytes};
    QSet<Key> m_decoding;
    QHash<QString, QSize> m_sizes;
};

// The picture one item draws, following the item's size and pixel ratio:
// each new size asks the shared cache for the picture at that size. Until it
// arrives the item draws the picture it had (scaled), or nothing at first.
class CoveringPicture : public QObject
{
    Q_OBJECT
public:
    CoveringPicture(QQuickItem *item, CoverAnchor anchor);

    // Returns whether the picture can be read (a line goes to the debug
    // output when it cannot).
    bool setSource(const QUrl &source);
    bool isReadable() const { return !m_pictureSize.isEmpty(); }
    // The latest picture received; covers the item's box when drawn into it.
    const QImage &image() const { return m_image; }
    // The device pixels of the item's box.
    QSize boxPixels() const;
    // Asks for the picture at the item's present size (after a change of
    // size, window or pixel ratio).
    void follow();

Q_SIGNALS:
    // A new picture to draw.
    void changed();

private:
    void take(const QString &path, QSize pixels, CoverAnchor anchor);

    QPointer<QQuickItem> m_item;
    CoverAnchor m_anchor;
    QString m_path;
    QSize m_pictureSize;
    QSize m_wanted;
    QImage m_image;
};

} // namespace mossgate
