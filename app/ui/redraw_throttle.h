#pragma once

#include <chrono>

#include <QElapsedTimer>

class QQuickWindow;

namespace mossgate {

// Paces the redraws of the animated drawings. With a GPU every frame tick
// redraws. On the software scene-graph backend (no GPU) a frame repaints
// everything that lies over each moved streak or bar, several times the
// cost of a GPU frame; there a drawing moves at most 30 times a second. The
// clocks themselves keep running on every tick, so the motion keeps its
// speed.
class RedrawThrottle
{
public:
    // The shortest time between two tick-driven redraws in `window`.
    static std::chrono::milliseconds minimumInterval(const QQuickWindow *window);

    // Whether a redraw for a clock tick may happen now in `window`; if so,
    // the next one waits for the minimum interval.
    bool allowTick(const QQuickWindow *window);

private:
    QElapsedTimer m_sinceRedraw;
};

} // namespace mossgate
