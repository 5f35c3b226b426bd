#pragma once

#include <chrono>

#include <QAbstractAnimation>

namespace mossgate {

// A clock for the animated drawings, advanced by Qt's animation timer (the
// window's frame ticks while it renders). Its value runs from 0 to 1 in one
// period and starts again at 0 (`Sawtooth`), or runs 0 to 1 and back to 0,
// one period each way (`BackAndForth`), over and over. `pause` keeps the
// value; `resume` goes on from it.
class RepeatingClock : public QAbstractAnimation
{
    Q_OBJECT
public:
    enum class Shape { Sawtooth, BackAndForth };

    RepeatingClock(std::chrono::milliseconds period, Shape shape, QObject *parent = nullptr);

    int duration() const override;
    qreal value() const;
    // Stops the clock and sets its value back to 0.
    void reset();
    // Runs the clock while `wanted`: a stopped clock starts, a paused one
    // goes on from its value; otherwise a running clock pauses, keeping its
    // value, so that a drawing goes on from the same picture.
    void runWhile(bool wanted);

Q_SIGNALS:
    void ticked();

protected:
    void updateCurrentTime(int currentTime) override;

private:
    int m_period;
    Shape m_shape;
};

} // namespace mossgate
