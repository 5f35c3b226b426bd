/*
 * Pure arithmetic for the queue list's scrolling and keyboard focus, plus one walk of the window's
 * focus chain. Offsets are held between the first row's origin and the offset that brings the last
 * row to the view's bottom; wheel targets and restored offsets both go through that clamp.
 */
#include "ui/queue_navigation.h"

#include <algorithm>
#include <cmath>

namespace mossgate::queue {

qreal endOffset(const ListExtent &extent)
{
    // Origin 0, content 1000 and view 400 give 600; content 300 gives max(0, -100) = 0.
    return std::max(extent.origin, extent.origin + extent.contentHeight - extent.viewHeight);
}

qreal clampedOffset(qreal offset, const ListExtent &extent)
{
    return std::clamp(offset, extent.origin, endOffset(extent));
}

qreal wheelStep(qreal pixelDelta, qreal angleDelta)
{
    // One notch, angleDelta 120, gives -48; a touchpad's pixelDelta 30 gives -30.
    return pixelDelta != 0 ? -pixelDelta : -angleDelta / 120 * 48;
}

qreal wheelTarget(qreal offset, qreal horizontalStep, qreal verticalStep, const ListExtent &extent)
{
    const qreal step = verticalStep != 0 ? verticalStep : horizontalStep;
    return clampedOffset(offset + step, extent);
}

qreal restoredOffset(qreal keptFromOrigin, const ListExtent &extent)
{
    return clampedOffset(extent.origin + std::max<qreal>(0, keptFromOrigin), extent);
}

int firstRowInView(qreal offset, qreal origin, qreal rowHeight, qreal spacing, int count)
{
    if (count <= 0)
        return -1;
    const qreal pitch = rowHeight + spacing;
    if (pitch <= 0)
        return 0;
    // The view's top pixel row belongs to a row, or to the gap before the next.
    const qreal top = std::max<qreal>(0, offset - origin) + 1;
    int row = int(std::floor(top / pitch));
    // Rows 40 high with spacing 8 (pitch 48): offset 87 gives top 88, which is 40 into row 1 and
    // so in its gap, and the answer is row 2.
    if (top - row * pitch >= rowHeight)
        ++row;
    return std::min(row, count - 1);
}

int rowAfter(int row, int count)
{
    return row + 1 < count ? row + 1 : -1;
}

int rowBefore(int row, int count)
{
    return row - 1 >= 0 && row - 1 < count ? row - 1 : -1;
}

int rowEnteredFromBelow(int row, int count, bool walkingInside)
{
    return walkingInside || count <= 0 || row == count - 1 ? -1 : count - 1;
}

} // namespace mossgate::queue

namespace mossgate {

QQuickItem *QueueNavigation::firstStopAfter(QQuickItem *within)
{
    if (!within)
        return nullptr;
    // The chain is a ring; a ring that never leaves `within` has no stop after it.
    QQuickItem *next = within->nextItemInFocusChain(true);
    // Stops on the first item outside `within`; coming back to the start means the whole ring lies
    // inside.
    for (QQuickItem *first = next; next && within->isAncestorOf(next);) {
        next = next->nextItemInFocusChain(true);
        if (next == first)
            return nullptr;
    }
    return next;
}

} // namespace mossgate
