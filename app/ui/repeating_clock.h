#pragma once

#include <chrono>
#include <functional>

#include <QObject>
#include <QPointer>

namespace mossgate {

class RedrawSlots;

// A clock for the animated drawings. Its value runs from 0 to 1 in one
// period and starts again at 0 (`Sawtooth`), or runs 0 to 1 and back to 0,
// one period each way (`BackAndForth`), over and over. The value follows the
// time the clock has run, read from its time source; it changes only at a
// tick, which the window's redraw slots give while the clock runs (no slots:
// the clock keeps time but does not tick). `runWhile(false)` keeps the
// value; running again goes on from it.
class RepeatingClock : public QObject
{
    Q_OBJECT
public:
    enum class Shape { Sawtooth, BackAndForth };
    // A monotonic time; tests give their own.
    using TimeSource = std::function<std::chrono::milliseconds()>;

    RepeatingClock(std::chrono::milliseconds period, Shape shape, QObject *parent = nullptr);
    ~RepeatingClock() override;

    qreal value() const;
    bool isRunning() const { return m_running; }
    // Stops the clock and sets its value back to 0.
    void reset();
    // Runs the clock while `wanted`: a stopped clock goes on from its value;
    // otherwise a running clock stops, keeping its value, so that a drawing
    // goes on from the same picture.
    void runWhile(bool wanted);
    // Where its ticks come from (the slots of the drawing's window).
    void setSlots(RedrawSlots *redraws);
    void setTimeSource(TimeSource now);

    // The value at a running time (pure).
    static qreal valueAt(std::chrono::milliseconds elapsed, std::chrono::milliseconds period, Shape shape);

Q_SIGNALS:
    // The value moved on (at a redraw slot).
    void ticked();
    void runningChanged();

private:
    void tick();
    std::chrono::milliseconds runningTime() const;

    std::chrono::milliseconds m_period;
    Shape m_shape;
    TimeSource m_now;
    QPointer<RedrawSlots> m_slots;
    bool m_running = false;
    // Time run before the current run, and when the current run started.
    std::chrono::milliseconds m_before{0};
    std::chrono::milliseconds m_runStartedAt{0};
    // The running time at the last tick (or stop): what `value` shows.
    std::chrono::milliseconds m_shown{0};
};

} // namespace mossgate
