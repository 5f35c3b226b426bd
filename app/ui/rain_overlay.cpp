/*
 * Draws two layers of slanted rain streaks as scene-graph image nodes. RainPainter places each
 * streak from the clock's progress and the canvas size alone. RainOverlay keeps that progress, fed
 * by a sawtooth clock made at component completion and run only while motion is allowed, the
 * window is shown and the item is visible. updatePaintNode draws every streak's shape once into a
 * texture atlas, rebuilt when the device pixel ratio changes, and then only moves one image node
 * per streak each frame.
 */
#include "ui/rain_overlay.h"

#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include "ui/motion_preferences.h"
#include "ui/redraw_slots.h"
#include "ui/repeating_clock.h"
#include "ui/window_shown_watcher.h"

namespace mossgate {

namespace {

// One full sawtooth sweep of the clock; a layer with speed 1 falls across the canvas once per
// period.
constexpr std::chrono::milliseconds rainPeriod{1900};
// How far each streak leans right per unit of its length.
constexpr qreal streakLean = 0.28;
// A streak starts this far above the top edge when its fall is 0 ...
constexpr qreal streakTopOverhang = 96;
// ... and the fall path is the height plus this.
constexpr qreal streakFallExtra = 150;

// The part after the point, kept in [0, 1) for negatives too: -0.25 gives 0.75.
qreal fractional(qreal x)
{
    return x - std::floor(x);
}

// Empty space around a streak in its sprite, so round caps and antialiasing
// are not cut.
qreal spritePadding(const RainLayer &layer)
{
    // Half the pen width plus one pixel: for the near layer's width 1.65 that is 1.825 logical
    // pixels on each side.
    return layer.lineWidth / 2 + 1;
}

// The scene-graph side: one texture holding a pre-drawn sprite of every
// streak (their shapes never change), and one image node per streak.
class RainNode final : public QSGNode
{
public:
    std::unique_ptr<QSGTexture> atlas;
    // The ratio the atlas was drawn at, compared on every frame so a change of the window's ratio
    // rebuilds it.
    qreal devicePixelRatio = 0;
    // Per streak, in drawing order: the sprite's cell in the atlas (pixels)
    // and its size on screen (logical pixels).
    std::vector<QRectF> sourceRects;
    std::vector<QSizeF> spriteSizes;
    std::vector<QSGImageNode *> streaks;
};

void buildAtlas(RainNode &node, QQuickWindow &window, qreal dpr)
{
    node.sourceRects.clear();
    node.spriteSizes.clear();
    struct Cell {
        const RainLayer *layer;
        qreal length;
        QSize pixels;
    };
    std::vector<Cell> cells;
    int atlasWidth = 0;
    int atlasHeight = 0;
    for (const RainLayer &layer : rainLayers) {
        const qreal pad = spritePadding(layer);
        for (int i = 0; i < layer.streaks; ++i) {
            const qreal length = RainPainter::streakLength(layer, i);
            // The streak's bounding box plus padding, in device pixels: far streak 0 is 22 × 0.55
            // = 12.1 long, so at ratio 1 its cell is ceil(3.388 + 3) = 7 wide and ceil(15.1) = 16
            // high.
            const QSize pixels(int(std::ceil((length * streakLean + 2 * pad) * dpr)),
                               int(std::ceil((length + 2 * pad) * dpr)));
            cells.push_back({&layer, length, pixels});
            atlasWidth += pixels.width() + 1; // a gap between cells
            atlasHeight = std::max(atlasHeight, pixels.height());
        }
    }
    // One row of cells as tall as the tallest, transparent so only the strokes show.
    QImage image(atlasWidth, atlasHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    int x = 0;
    for (const Cell &cell : cells) {
        const qreal pad = spritePadding(*cell.layer);
        QColor color = QColor::fromRgba(cell.layer->color);
        color.setAlphaF(float(cell.layer->alpha));
        painter.setPen(QPen(color, cell.layer->lineWidth * dpr, Qt::SolidLine, Qt::RoundCap));
        const QPointF start(x + pad * dpr, pad * dpr);
        painter.drawLine(start, start + QPointF(cell.length * streakLean * dpr, cell.length * dpr));
        node.sourceRects.emplace_back(x, 0, cell.pixels.width(), cell.pixels.height());
        node.spriteSizes.emplace_back(cell.pixels.width() / dpr, cell.pixels.height() / dpr);
        x += cell.pixels.width() + 1;
    }
    painter.end();
    node.atlas.reset(window.createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
    // Sprites are placed on whole device pixels, so nearest sampling copies them unchanged.
    node.atlas->setFiltering(QSGTexture::Nearest);
    node.devicePixelRatio = dpr;
}

} // namespace

qreal RainPainter::streakLength(const RainLayer &layer, int index)
{
    // 13 × index modulo 30 spreads lengths over 22 to 51 before scaling: index 3 gives 39 % 30 +
    // 22 = 31.
    return qreal((13 * index) % 30 + 22) * layer.lengthScale;
}

QLineF RainPainter::streak(const RainLayer &layer, int index, QSizeF canvas) const
{
    const qreal f = qreal(index) / layer.streaks;
    // Under reduced motion the fall ignores progress, so each streak keeps a fixed place.
    const qreal fall = m_reducedMotion ? fractional(f + layer.phaseOffset)
                                       : fractional(m_progress * layer.speed + f + layer.phaseOffset);
    const qreal column = fractional(f * 1.13 + layer.phaseOffset);
    // A sideways drift of 12 to 37 pixels over the whole fall, applied in proportion to it.
    const int drift = (17 * index) % 26 + 12;
    const qreal x0 = column * canvas.width() + drift * fall;
    // At fall 0 the top sits 96 above the edge, so even a 51-long streak ends above it; near fall
    // 1 the top is 54 below the bottom, so the wrap back to 0 is never seen.
    const qreal y0 = fall * (canvas.height() + streakFallExtra) - streakTopOverhang;
    const qreal length = streakLength(layer, index);
    return QLineF(x0, y0, x0 + length * streakLean, y0 + length);
}

QList<QLineF> RainPainter::paintLayer(const RainLayer &layer, QSizeF canvas) const
{
    QList<QLineF> segments;
    segments.reserve(layer.streaks);
    for (int i = 0; i < layer.streaks; ++i)
        segments.append(streak(layer, i, canvas));
    return segments;
}

bool RainPainter::shouldRepaint(const RainPainter &previous) const
{
    // Size is not compared; size and ratio changes request their own updates.
    return m_progress != previous.m_progress || m_reducedMotion != previous.m_reducedMotion;
}

RainOverlay::RainOverlay(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    // A decoration: pointer input goes to whatever lies below or above.
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    m_windowWatcher = new WindowShownWatcher(this);
    connect(m_windowWatcher, &WindowShownWatcher::shownChanged, this, &RainOverlay::syncClock);
    connect(&MotionPreferences::shared(), &MotionPreferences::reducedMotionChanged, this,
            &RainOverlay::readReducedMotion);
}

RainOverlay::~RainOverlay() = default;

void RainOverlay::componentComplete()
{
    QQuickItem::componentComplete();
    // The clock is made here, after QML has set the properties, so syncClock and followWindow do
    // nothing until now.
    m_clock = new RepeatingClock(rainPeriod, RepeatingClock::Shape::Sawtooth, this);
    connect(m_clock, &RepeatingClock::ticked, this, [this] { setProgress(m_clock->value()); });
    connect(m_clock, &RepeatingClock::runningChanged, this, &RainOverlay::runningChanged);
    // The window may already have been set by a scene change when there was no clock to hand its
    // slots to.
    followWindow(window());
    readReducedMotion();
    syncClock();
}

bool RainOverlay::isRunning() const
{
    return m_clock && m_clock->isRunning();
}

RainPainter RainOverlay::painter() const
{
    return RainPainter(m_reducedMotion ? stillRainProgress : m_progress, m_reducedMotion);
}

void RainOverlay::readReducedMotion()
{
    const bool reduced = MotionPreferences::shared().reducedMotion();
    if (reduced != m_reducedMotion) {
        m_reducedMotion = reduced;
        Q_EMIT reducedMotionChanged();
        // Repaint only when nothing is drawn yet or the picture really differs.
        if (!m_drawn || painter().shouldRepaint(*m_drawn))
            update();
    }
    syncClock();
}

void RainOverlay::syncClock()
{
    if (!m_clock)
        return;
    m_clock->runWhile(!m_reducedMotion && m_windowWatcher->isShown() && isVisible());
}

void RainOverlay::setProgress(qreal progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    Q_EMIT progressChanged();
    if (!m_drawn || painter().shouldRepaint(*m_drawn))
        update();
}

void RainOverlay::followWindow(QQuickWindow *window)
{
    if (m_clock)
        m_clock->setSlots(RedrawSlots::of(window));
}

void RainOverlay::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Streak positions scale with the canvas, so any size change redraws even at the same
    // progress.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

void RainOverlay::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged)
        syncClock();
    else if (change == ItemSceneChange)
        followWindow(value.window);
    else if (change == ItemDevicePixelRatioHasChanged)
        update();
}

QSGNode *RainOverlay::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    QQuickWindow *view = window();
    // With no window or an empty box the node is dropped and m_drawn cleared, so the next frame
    // with a size builds everything anew.
    if (!view || width() <= 0 || height() <= 0) {
        delete oldNode;
        m_drawn.reset();
        return nullptr;
    }
    auto *node = static_cast<RainNode *>(oldNode);
    if (!node)
        node = new RainNode;
    const qreal dpr = view->effectiveDevicePixelRatio();
    // Replacing the atlas frees the old texture, so every existing streak node is pointed at the
    // new one.
    if (!node->atlas || node->devicePixelRatio != dpr) {
        buildAtlas(*node, *view, dpr);
        for (QSGImageNode *streak : node->streaks)
            streak->setTexture(node->atlas.get());
    }
    if (node->streaks.empty()) {
        for (int i = 0; i < rainStreakCount; ++i) {
            QSGImageNode *streak = view->createImageNode();
            streak->setTexture(node->atlas.get());
            streak->setFiltering(QSGTexture::Nearest);
            // The atlas belongs to RainNode's unique pointer, so the image nodes must not delete
            // it.
            streak->setOwnsTexture(false);
            node->appendChildNode(streak);
            node->streaks.push_back(streak);
        }
    }

    const RainPainter current = painter();
    const QSizeF canvas = size();
    // One running index over both layers, matching the order in which buildAtlas laid out the
    // cells.
    std::size_t n = 0;
    for (const RainLayer &layer : rainLayers) {
        const qreal pad = spritePadding(layer);
        for (int i = 0; i < layer.streaks; ++i, ++n) {
            const QLineF line = current.streak(layer, i, canvas);
            QSGImageNode *streak = node->streaks[n];
            streak->setSourceRect(node->sourceRects[n]);
            // Whole device pixels: each sprite is then a plain copy of its
            // cell (no filtering), the cheapest draw on the software backend.
            const QPointF corner = line.p1() - QPointF(pad, pad);
            // A corner at x 10.3 with ratio 1.5 is 15.45 device pixels, rounded to 15, and placed
            // at 10.0 logical.
            streak->setRect(QRectF(QPointF(std::round(corner.x() * dpr) / dpr, std::round(corner.y() * dpr) / dpr),
                                   node->spriteSizes[n]));
        }
    }
    m_drawn = std::make_unique<RainPainter>(current);
    m_drawnSize = canvas;
    return node;
}

} // namespace mossgate
