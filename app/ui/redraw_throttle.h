#pragma once

#include <chrono>

class QQuickWindow;

namespace mossgate {

// Paces the redraws of the animated drawings. With a GPU every frame tick
// redraws. On the software scene-graph backend (no GPU) a frame repaints
// everything that lies over each moved streak or bar, several times the
// cost of a GPU frame; there a drawing moves at most 30 times a second. The
// clocks themselves keep running on every tick, so the motion keeps its
// speed.
//
// The drawings of one window share their redraw slots: a slot opens at most
// once per interval, and every drawing whose clock ticks in the same
// animation tick redraws in it. So the rain and the activity bars together
// cost one frame per slot, not one each at drifting moments.
class RedrawThrottle
{
public:
    // The shortest time between two tick-driven redraws in `window`.
    static std::chrono::milliseconds minimumInterval(const QQuickWindow *window);

    // Whether a redraw for a clock tick may happen now in `window`: a new
    // slot opens when the last one is at least the minimum interval old, and
    // ticks of the same animation tick share the slot.
    bool allowTick(const QQuickWindow *window);
};

} // namespace mossgate
