/*
 * Paints QML items with QPainter: pictures that cover their box, a gradient panel, a layered
 * shadow, a recoloured icon, an open ring, and text whose digits all take one width. CoverImage
 * and DeckBackground get their picture from the base class CoveringPictureItem through
 * setPictureSource, pictureLoaded and drawPicture, and only choose the clip and when to repaint.
 * The other items keep their own state and repaint through update() when a property changes.
 * TintedIcon keeps its last tinted image and rebuilds it only when its pixel size or colour
 * changes. TabularText keeps its implicit size in step with its text and font.
 */
#include "ui/painted_items.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include "core/debug_output.h"
#include "ui/picture_cache.h"

namespace mossgate {

// Calls coverRect with the centre anchor, for callers that never crop from the top.
QRectF coverCentre(QSizeF imageSize, QRectF box)
{
    return coverRect(imageSize, box, CoverAnchor::Centre);
}

CoverImage::CoverImage(QQuickItem *parent) : CoveringPictureItem(CoverAnchor::Centre, parent)
{
    setAntialiasing(true);
}

bool CoverImage::isLoaded() const
{
    return pictureLoaded();
}

void CoverImage::setSource(const QUrl &source)
{
    // When setPictureSource reports false, nothing is signalled or repainted.
    if (!setPictureSource(source))
        return;
    Q_EMIT sourceChanged();
    update();
}

// `loaded` uses sourceChanged as its notify signal, so emitting it here lets QML see `loaded` turn
// true.
void CoverImage::pictureArrived()
{
    Q_EMIT sourceChanged();
    update();
}

void CoverImage::setRadius(qreal radius)
{
    // An equal radius emits nothing and does not repaint.
    if (radius == m_radius)
        return;
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void CoverImage::paint(QPainter *painter)
{
    // Until the picture is there the item stays transparent.
    if (!pictureLoaded())
        return;
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    // A radius of 0 draws the picture unclipped; a radius of half the side gives a circle.
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(box, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    drawPicture(painter, box);
}

DeckBackground::DeckBackground(QQuickItem *parent) : CoveringPictureItem(CoverAnchor::Centre, parent)
{
    setAntialiasing(true);
    // Every property shares the one `changed` signal, so a write to any of them from QML repaints.
    connect(this, &DeckBackground::changed, this, [this] { update(); });
}

void DeckBackground::setPicture(const QUrl &picture)
{
    // Only a source that setPictureSource accepts emits `changed`; the lambda connected in the
    // constructor then repaints.
    if (setPictureSource(picture))
        Q_EMIT changed();
}

void DeckBackground::paint(QPainter *painter)
{
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The gradient fills the rounded shape first, and the picture is clipped to the same shape
    // over it. When no picture is loaded or pictureOpacity is 0, only the gradient shows.
    shape.addRoundedRect(box, m_radius, m_radius);
    QLinearGradient fill(box.topLeft(), box.bottomRight());
    fill.setColorAt(0, m_startColor);
    fill.setColorAt(1, m_endColor);
    painter->fillPath(shape, fill);
    if (pictureLoaded() && m_pictureOpacity > 0) {
        painter->setClipPath(shape);
        // The painter's opacity scales the whole picture, so the default 0.16 lets the gradient
        // show through.
        painter->setOpacity(m_pictureOpacity);
        drawPicture(painter, box);
    }
}

SoftShadow::SoftShadow(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
    connect(this, &SoftShadow::changed, this, [this] { update(); });
}

void SoftShadow::paint(QPainter *painter)
{
    // The core is the item less `blur` on each side. For example, a 100x60 item with blur 16 gives
    // a 68x28 core. A blur of half the smaller side or more empties the core, and nothing is
    // drawn.
    const QRectF core = QRectF(0, 0, width(), height()).adjusted(m_blur, m_blur, -m_blur, -m_blur);
    if (core.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // Concentric rounded rectangles from the outside in, each adding a little
    // of the colour: a falloff that is close to a Gaussian blur at this size.
    const int steps = std::max(1, int(m_blur));
    QColor layer = m_color;
    const float alpha = m_color.alphaF();
    // The loop runs int(blur) times, and at least once. Step 0 is the outermost layer, grown by
    // the full blur; the last is grown by blur/steps. Each layer's alpha rises with t squared.
    // With blur 16 and alpha 140/255 ≈ 0.55, the last layer gets 0.55 / 16 × 2.2 ≈ 0.076 and the
    // first about 0.0003. Because the layers overlap, the core collects all of them.
    for (int step = 0; step < steps; ++step) {
        const qreal grow = m_blur * (1.0 - qreal(step) / steps);
        const qreal t = qreal(step + 1) / steps;
        layer.setAlphaF(alpha * float(t * t) / float(steps) * 2.2f);
        painter->setBrush(layer);
        // The corner radius grows with the layer, so the corners stay concentric with the core's.
        painter->drawRoundedRect(core.adjusted(-grow, -grow, grow, grow), m_radius + grow, m_radius + grow);
    }
}

TintedIcon::TintedIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setAcceptedMouseButtons(Qt::NoButton);
}

void TintedIcon::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    // An empty source gives an empty path and `loaded` false, and writes no debug line.
    m_path = source.isEmpty() ? QString() : PictureCache::pathOf(source);
    // canRead only tests the file; the decode happens in paint.
    m_loaded = !m_path.isEmpty() && QImageReader(m_path).canRead();
    if (!m_path.isEmpty() && !m_loaded)
        debugLine(QStringLiteral("A picture of the bundle could not be read: ") + m_path);
    // Clearing the cached image makes the next paint read the new file, even when size and colour
    // are unchanged.
    m_drawn = QImage();
    Q_EMIT sourceChanged();
    update();
}

void TintedIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void TintedIcon::paint(QPainter *painter)
{
    if (!m_loaded || width() <= 0 || height() <= 0)
        return;
    // An item without a window uses a ratio of 1. For example, a 24x24 item at ratio 2 reads the
    // picture at 48x48.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(width(), height()) * ratio).toSize();
    // The empty image held at the start never matches a non-empty size, so the first paint always
    // reads the file.
    if (m_drawn.size() != pixels || m_drawnColor != m_color) {
        // A vector picture is drawn afresh at the pixel size; the colour is
        // laid on where it covers.
        QImageReader reader(m_path);
        reader.setScaledSize(pixels);
        QImage shape = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // When the read fails, nothing is drawn and m_drawn stays as it was, so the next paint
        // tries again.
        if (shape.isNull())
            return;
        QPainter tint(&shape);
        // SourceIn keeps the picture's alpha and replaces its colour. Opaque pixels become
        // m_color, partly transparent edges keep their coverage, and empty pixels stay empty.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shape.rect(), m_color);
        tint.end();
        m_drawn = shape;
        m_drawnColor = m_color;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is in device pixels and is drawn into the logical box, so the painter scales it
    // back by the ratio.
    painter->drawImage(QRectF(0, 0, width(), height()), m_drawn);
}

ProgressArc::ProgressArc(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // Colour and stroke width share `changed`, so either repaints.
    connect(this, &ProgressArc::changed, this, [this] { update(); });
}

void ProgressArc::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(m_color, m_strokeWidth, Qt::SolidLine, Qt::RoundCap));
    // Insetting by half the pen width keeps the whole stroke inside the item.
    const qreal inset = m_strokeWidth / 2;
    // Angles are in sixteenths of a degree. The arc starts at 90° (twelve o'clock) and sweeps
    // -270°, clockwise, to nine o'clock, leaving the top-left quarter open.
    painter->drawArc(QRectF(0, 0, width(), height()).adjusted(inset, inset, -inset, -inset), 90 * 16, -270 * 16);
}

TabularText::TabularText(QQuickItem *parent) : QQuickPaintedItem(parent), m_font(QGuiApplication::font())
{
    setAntialiasing(true);
    // The pixel size starts at 12, whatever the application font's own size is.
    m_font.setPixelSize(12);
    // Every style change repaints. Only a pixel-size change alters the implicit size; colour and
    // alignment do not.
    connect(this, &TabularText::styleChanged, this, [this] { update(); });
    updateImplicitSize();
}

void TabularText::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    updateImplicitSize();
    update();
}

void TabularText::setPixelSize(int size)
{
    if (size == m_font.pixelSize())
        return;
    m_font.setPixelSize(size);
    Q_EMIT styleChanged();
    updateImplicitSize();
}

namespace {
// Returns the advance of the widest of the ASCII digits 0 to 9; every digit is then laid in a cell
// this wide.
qreal digitCell(const QFontMetricsF &metrics)
{
    qreal widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}
} // namespace

qreal TabularText::advance() const
{
    const QFontMetricsF metrics(m_font);
    const qreal cell = digitCell(metrics);
    qreal width = 0;
    // QChar::isDigit is true for any Unicode decimal digit, so non-ASCII digits take the cell
    // width too.
    for (const QChar c : m_text)
        width += c.isDigit() ? cell : metrics.horizontalAdvance(c);
    return width;
}

void TabularText::updateImplicitSize()
{
    const QFontMetricsF metrics(m_font);
    // The implicit height is the font's line height, whatever the text is.
    setImplicitSize(advance(), metrics.height());
}

void TabularText::paint(QPainter *painter)
{
    const QFontMetricsF metrics(m_font);
    const qreal cell = digitCell(metrics);
    painter->setFont(m_font);
    painter->setPen(m_color);
    qreal x = 0;
    // AlignRight wins when both flags are set; otherwise text starts at x 0. For example, a width
    // of 80 and an advance of 50 start right-aligned text at 30 and centred text at 15. Text wider
    // than the item starts at a negative x and overflows to the left.
    if (m_alignment & Qt::AlignRight)
        x = width() - advance();
    else if (m_alignment & Qt::AlignHCenter)
        x = (width() - advance()) / 2;
    // The line box is centred vertically, and the baseline sits one ascent below its top.
    const qreal baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    for (const QChar c : m_text) {
        const qreal w = metrics.horizontalAdvance(c);
        const qreal slot = c.isDigit() ? cell : w;
        // Each character is centred in its slot. For example, a digit 4 px wide in a 7 px cell is
        // drawn 1.5 px in.
        painter->drawText(QPointF(x + (slot - w) / 2, baseline), QString(c));
        x += slot;
    }
}

} // namespace mossgate
