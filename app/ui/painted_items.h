#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "ui/covering_picture_item.h"

namespace mossgate {

// Where a picture of `imageSize` is drawn to cover `box` with its aspect
// ratio kept, centred, the overflow cropped.
QRectF coverCentre(QSizeF imageSize, QRectF box);

// A picture of the bundle drawn to cover the item, clipped to a rounded
// rectangle (a circle when the radius is half the side). Repainted only when
// its size or inputs change. The picture is decoded in the background at the
// size it is drawn (shared with every item of that size): `loaded` turns true
// when it is there; until then the item draws nothing.
class CoverImage : public mossgate::CoveringPictureItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sourceChanged)

public:
    explicit CoverImage(QQuickItem *parent = nullptr);

    QUrl source() const { return pictureSource(); }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool isLoaded() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();

protected:
    void pictureArrived() override;

private:
    qreal m_radius = 0;
};

// The player deck's panel: a rounded rectangle filled with a diagonal
// gradient (top left to bottom right) and a picture over it at a low
// opacity, covering the panel (decoded in the background at the panel's
// size; the gradient alone until it is there).
class DeckBackground : public mossgate::CoveringPictureItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl picture READ picture WRITE setPicture NOTIFY changed)
    Q_PROPERTY(qreal pictureOpacity MEMBER m_pictureOpacity NOTIFY changed)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(QColor startColor MEMBER m_startColor NOTIFY changed)
    Q_PROPERTY(QColor endColor MEMBER m_endColor NOTIFY changed)

public:
    explicit DeckBackground(QQuickItem *parent = nullptr);

    QUrl picture() const { return pictureSource(); }
    void setPicture(const QUrl &picture);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    qreal m_pictureOpacity = 0.16;
    qreal m_radius = 18;
    QColor m_startColor;
    QColor m_endColor;
};

// A soft shadow (or glow) around a rounded rectangle that fills the item
// less `blur` on every side, drawn once per size. Scene-graph effects would
// not draw on the software backend; this does.
class SoftShadow : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
    Q_PROPERTY(qreal blur MEMBER m_blur NOTIFY changed)
    Q_PROPERTY(qreal radius MEMBER m_radius NOTIFY changed)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor m_color = QColor(0, 0, 0, 140);
    qreal m_blur = 16;
    qreal m_radius = 18;
};

// A one-colour picture of the bundle (a vector picture such as a logo) in
// `color`, as the icon font's glyphs are drawn: the picture's shape, read at
// the item's size in device pixels, filled with the colour. `loaded` is false
// when the picture cannot be read (the screen then shows a stand-in).
class TintedIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY sourceChanged)

public:
    explicit TintedIcon(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isLoaded() const { return m_loaded; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void colorChanged();

private:
    QString m_path;
    QUrl m_source;
    QColor m_color;
    bool m_loaded = false;
    // The tinted picture last drawn, for its size and colour.
    QImage m_drawn;
    QColor m_drawnColor;
};

// A three-quarter ring for the indeterminate progress indicator; the QML
// side turns it.
class ProgressArc : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
    Q_PROPERTY(qreal strokeWidth MEMBER m_strokeWidth NOTIFY changed)

public:
    explicit ProgressArc(QQuickItem *parent = nullptr);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void changed();

private:
    QColor m_color;
    qreal m_strokeWidth = 2;
};

// A short text whose digits all take the width of the widest digit, so a
// running time does not jitter (the UI font's own digits are proportional).
class TabularText : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY styleChanged)
    Q_PROPERTY(int pixelSize READ pixelSize WRITE setPixelSize NOTIFY styleChanged)
    Q_PROPERTY(Qt::Alignment horizontalAlignment MEMBER m_alignment NOTIFY styleChanged)

public:
    explicit TabularText(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int pixelSize() const { return m_font.pixelSize(); }
    void setPixelSize(int size);

    // The text's width with equal-width digits.
    qreal advance() const;
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void textChanged();
    void styleChanged();

private:
    void updateImplicitSize();

    QString m_text;
    QColor m_color;
    QFont m_font;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};

} // namespace mossgate
