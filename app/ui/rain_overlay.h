#pragma once

#include <array>
#include <memory>

#include <QColor>
#include <QLineF>
#include <QQuickItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

class RepeatingClock;
class WindowShownWatcher;

// One layer of rain streaks.
struct RainLayer {
    int streaks;
    QRgb color; // opaque; `alpha` applies on top
    qreal alpha;
    qreal lineWidth;
    qreal phaseOffset;
    qreal lengthScale;
    qreal speed;
};

// Far, then near: 31 + 18 = 49 streaks.
inline constexpr std::array<RainLayer, 2> rainLayers{{
    {31, 0xFFCBE4EB, 0.22, 1.0, 0.11, 0.55, 0.78},
    {18, 0xFFE1F3F8, 0.43, 1.65, 0.29, 1.0, 1.18},
}};
inline constexpr int rainStreakCount = 49;
// The still picture under reduced motion.
inline constexpr qreal stillRainProgress = 0.42;

// The rain at one clock value, on a canvas of a given size. A function of
// its inputs alone; a new one is made for every frame.
class RainPainter
{
public:
    RainPainter(qreal progress, bool reducedMotion) : m_progress(progress), m_reducedMotion(reducedMotion) {}

    qreal progress() const { return m_progress; }
    bool reducedMotion() const { return m_reducedMotion; }

    // Streak `index` of a layer: from its start point (top) to its end point,
    // leaning right by 0.28 of its length. Round-capped, the layer's width.
    QLineF streak(const RainLayer &layer, int index, QSizeF canvas) const;
    // The layer's segments, in drawing order.
    QList<QLineF> paintLayer(const RainLayer &layer, QSizeF canvas) const;
    // Whether this painter draws something else than `previous`.
    bool shouldRepaint(const RainPainter &previous) const;

    // The streak's length, which does not depend on the clock.
    static qreal streakLength(const RainLayer &layer, int index);

private:
    qreal m_progress;
    bool m_reducedMotion;
};

// The rain over the backdrop: two layers of falling streaks driven by a
// 1900 ms repeating clock, standing still under reduced motion and while the
// window is not on screen. Each streak is one textured quad of the scene
// graph (a small pre-drawn sprite), so a frame moves 49 quads and touches
// nothing else, on every scene-graph backend. It redraws at the window's
// redraw slots (RedrawSlots): every frame with a GPU, 20 times a second
// without.
class RainOverlay : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // The clock's value, 0 to 1 (read-only; for tests and tools).
    Q_PROPERTY(qreal progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(bool reducedMotion READ reducedMotion NOTIFY reducedMotionChanged)

public:
    explicit RainOverlay(QQuickItem *parent = nullptr);
    ~RainOverlay() override;

    qreal progress() const { return m_progress; }
    bool isRunning() const;
    bool reducedMotion() const { return m_reducedMotion; }
    // The painter of the next frame.
    RainPainter painter() const;

Q_SIGNALS:
    void progressChanged();
    void runningChanged();
    void reducedMotionChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void componentComplete() override;

private:
    void readReducedMotion();
    void syncClock();
    void setProgress(qreal progress);
    void followWindow(QQuickWindow *window);

    RepeatingClock *m_clock = nullptr;
    WindowShownWatcher *m_windowWatcher = nullptr;
    qreal m_progress = 0;
    bool m_reducedMotion = false;
    // What the scene graph holds now, to skip repaints that change nothing.
    std::unique_ptr<RainPainter> m_drawn;
    QSizeF m_drawnSize;
};

} // namespace mossgate
