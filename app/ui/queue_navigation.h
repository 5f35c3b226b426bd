#pragma once

#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// The queue's list box as arithmetic: where its own scroll offset may rest
// and where a wheel turn takes it, and which row the keyboard focus walks to
// next. The list's view builds only the rows in view, so the plain focus
// chain would skip the others; the queue asks these functions where to go
// and moves the focus itself.
//
// Offsets are the list's content offsets in logical pixels; `origin` is
// where its first row starts. Rows are counted from 0 in the shown order.
namespace mossgate::queue {

// What the list box shows of its rows: they start at `origin` and take
// `contentHeight`; `viewHeight` of them is in view.
struct ListExtent {
    qreal origin = 0;
    qreal contentHeight = 0;
    qreal viewHeight = 0;
};

// The offset at which the last row ends at the bottom of the view; the
// origin when every row fits.
qreal endOffset(const ListExtent &extent);
// `offset` kept between the origin and the end offset.
qreal clampedOffset(qreal offset, const ListExtent &extent);

// The list's move for one wheel event, in logical pixels (positive moves the
// rows up): a touchpad's pixels when it gives them, else the wheel's angle
// (eighths of a degree, 120 a notch) at 48 a notch. Turning away from the
// listener (a positive delta) moves the list towards its top.
qreal wheelStep(qreal pixelDelta, qreal angleDelta);
// Where a wheel turn takes the list: the current offset plus the vertical
// step, or the horizontal one when there is no vertical part, within its
// ends.
qreal wheelTarget(qreal offset, qreal horizontalStep, qreal verticalStep, const ListExtent &extent);

// Where a list whose rows were replaced puts back the offset it had
// (`keptFromOrigin`, measured from its old origin): the same distance from
// the new origin, within the new ends.
qreal restoredOffset(qreal keptFromOrigin, const ListExtent &extent);

// The first row of which more than its last pixel lies in view, for rows `rowHeight` high with `spacing` between them;
// -1 without rows.
int firstRowInView(qreal offset, qreal origin, qreal rowHeight, qreal spacing, int count);

// Tab on the save heart of `row`: the next row, or -1 after the last one
// (the focus leaves the list forwards).
int rowAfter(int row, int count);
// Shift+Tab on `row` itself: the heart of the row before, or -1 before the
// first one (the focus goes back to the search field).
int rowBefore(int row, int count);
// Shift+Tab from below the list lands on the heart of whichever row the
// view last built; the walk back starts at the last row instead. The row
// whose heart should have the focus, or -1 to leave it where it is (a walk
// inside the list, or already the last row).
int rowEnteredFromBelow(int row, int count, bool walkingInside);

} // namespace mossgate::queue

namespace mossgate {

// The functions above for the queue's QML.
class QueueNavigation : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE static qreal wheelStep(qreal pixelDelta, qreal angleDelta)
    {
        return queue::wheelStep(pixelDelta, angleDelta);
    }
    Q_INVOKABLE static qreal wheelTarget(qreal offset, qreal horizontalStep, qreal verticalStep, qreal origin,
                                         qreal contentHeight, qreal viewHeight)
    {
        return queue::wheelTarget(offset, horizontalStep, verticalStep, {origin, contentHeight, viewHeight});
    }
    Q_INVOKABLE static qreal restoredOffset(qreal keptFromOrigin, qreal origin, qreal contentHeight, qreal viewHeight)
    {
        return queue::restoredOffset(keptFromOrigin, {origin, contentHeight, viewHeight});
    }
    Q_INVOKABLE static int firstRowInView(qreal offset, qreal origin, qreal rowHeight, qreal spacing, int count)
    {
        return queue::firstRowInView(offset, origin, rowHeight, spacing, count);
    }
    Q_INVOKABLE static int rowAfter(int row, int count) { return queue::rowAfter(row, count); }
    Q_INVOKABLE static int rowBefore(int row, int count) { return queue::rowBefore(row, count); }
    Q_INVOKABLE static int rowEnteredFromBelow(int row, int count, bool walkingInside)
    {
        return queue::rowEnteredFromBelow(row, count, walkingInside);
    }
    // The first control of the window's Tab order after the controls inside
    // `within`; null when there is none.
    Q_INVOKABLE static QQuickItem *firstStopAfter(QQuickItem *within);
};

} // namespace mossgate
