/*
 * Keeps a pausable running time and turns it into a ramp value, either sawtooth or back-and-forth,
 * for the animated drawings. The running time is the time before the current run (`m_before`) plus
 * the span since `m_runStartedAt`, read from a replaceable time source. The shown value moves only
 * when the attached redraw slots emit `slotOpened`, which calls `tick`. Each change of running
 * state is passed on to the slots through `setWanted`, so the shared ticker runs only while some
 * clock runs.
 */
#include "ui/repeating_clock.h"

#include <QElapsedTimer>

#include "ui/redraw_slots.h"

namespace mossgate {

namespace {

std::chrono::milliseconds monotonicNow()
{
    // A single process-wide timer started on first use, so every clock reads times from the same
    // origin.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return std::chrono::milliseconds(started.elapsed());
}

} // namespace

RepeatingClock::RepeatingClock(std::chrono::milliseconds period, Shape shape, QObject *parent)
    : QObject(parent), m_period(period), m_shape(shape), m_now(monotonicNow)
{
}

RepeatingClock::~RepeatingClock()
{
    // `m_slots` is a QPointer, so this is skipped once the slots are already gone.
    if (m_slots)
        m_slots->setWanted(this, false);
}

qreal RepeatingClock::valueAt(std::chrono::milliseconds elapsed, std::chrono::milliseconds period, Shape shape)
{
    const qint64 p = period.count();
    // A zero or negative period yields 0 instead of dividing by zero.
    if (p <= 0)
        return 0;
    if (shape == Shape::Sawtooth)
        return qreal(elapsed.count() % p) / qreal(p);
    // Example: period 1000 and elapsed 1500 give 1500 % 2000 = 1500, t = 1.5, value 0.5 on the way
    // back.
    const qreal t = qreal(elapsed.count() % (2 * p)) / qreal(p);
    return t <= 1.0 ? t : 2.0 - t;
}

qreal RepeatingClock::value() const
{
    return valueAt(m_shown, m_period, m_shape);
}

std::chrono::milliseconds RepeatingClock::runningTime() const
{
    return m_running ? m_before + (m_now() - m_runStartedAt) : m_before;
}

void RepeatingClock::reset()
{
    runWhile(false);
    m_before = std::chrono::milliseconds(0);
    m_shown = m_before;
}

void RepeatingClock::runWhile(bool wanted)
{
    if (wanted == m_running)
        return;
    if (wanted) {
        m_runStartedAt = m_now();
    } else {
        // Folds the current run into `m_before` while `m_running` is still true, because
        // `runningTime` reads it.
        m_before = runningTime();
        m_shown = m_before;
    }
    m_running = wanted;
    if (m_slots)
        m_slots->setWanted(this, wanted);
    Q_EMIT runningChanged();
}

void RepeatingClock::setSlots(RedrawSlots *redraws)
{
    if (redraws == m_slots)
        return;
    if (m_slots) {
        m_slots->setWanted(this, false);
        disconnect(m_slots, nullptr, this, nullptr);
    }
    m_slots = redraws;
    if (m_slots) {
        connect(m_slots, &RedrawSlots::slotOpened, this, &RepeatingClock::tick);
        // A clock that is already running starts the new slots' ticker at once.
        m_slots->setWanted(this, m_running);
    }
}

void RepeatingClock::setTimeSource(TimeSource now)
{
    // The running time is read with the old source, then the run restarts from the new source's
    // now, so time carries over even when the two sources have different origins.
    const std::chrono::milliseconds run = runningTime();
    m_now = std::move(now);
    if (m_running) {
        m_before = run;
        m_runStartedAt = m_now();
    }
}

void RepeatingClock::tick()
{
    if (!m_running)
        return;
    m_shown = runningTime();
    Q_EMIT ticked();
}

} // namespace mossgate
