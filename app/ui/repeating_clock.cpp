#include "ui/repeating_clock.h"

namespace mossgate {

RepeatingClock::RepeatingClock(std::chrono::milliseconds period, Shape shape, QObject *parent)
    : QAbstractAnimation(parent), m_period(int(period.count())), m_shape(shape)
{
    setLoopCount(-1);
}

int RepeatingClock::duration() const
{
    return m_shape == Shape::Sawtooth ? m_period : 2 * m_period;
}

qreal RepeatingClock::value() const
{
    const qreal t = qreal(currentLoopTime()) / m_period;
    if (m_shape == Shape::Sawtooth)
        return t >= 1.0 ? 0.0 : t;
    return t <= 1.0 ? t : 2.0 - t;
}

void RepeatingClock::reset()
{
    stop();
    setCurrentTime(0);
}

void RepeatingClock::runWhile(bool wanted)
{
    if (wanted) {
        if (state() == Stopped)
            start();
        else if (state() == Paused)
            resume();
    } else if (state() == Running) {
        pause();
    }
}

void RepeatingClock::updateCurrentTime(int)
{
    Q_EMIT ticked();
}

} // namespace mossgate
