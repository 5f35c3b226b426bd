#pragma once

#include <chrono>

#include <QObject>
#include <QSGRendererInterface>
#include <QSet>

class QQuickWindow;
class QTimer;

namespace mossgate {

class RepeatingClock;

// The time between two redraws of the animated drawings on a scene-graph
// backend; 0 means every frame tick of the display.
//
// With a GPU a frame costs little and follows the display. On the software
// backend (no GPU) a frame repaints everything under each moved streak or
// bar and flushes it to the window system, so there the drawings move 20
// times a second: the rain's near streaks then fall 27 px per frame in a
// 720-high window (33 px in a 900-high one), less than their mean length
// of 36.5 px, so each streak still reads as one falling line rather than
// as dots jumping down; the far streaks fall two thirds of that.
std::chrono::milliseconds redrawInterval(QSGRendererInterface::GraphicsApi api);

// The redraw slots of one window, shared by all its animated drawings: one
// ticker per window advances every running clock in the same pass, so the
// rain and the activity bars together cost one frame per slot. The ticker
// runs only while a clock of the window runs: on the software backend a
// timer at the redraw interval (no frame-rate animation timer waking the
// process in between), with a GPU the display's frame ticks.
class RedrawSlots : public QObject
{
    Q_OBJECT
public:
    // The slots of `window`, made on first use and owned by the window.
    static RedrawSlots *of(QQuickWindow *window);

    // Slots `interval` apart; 0 for every frame tick.
    explicit RedrawSlots(std::chrono::milliseconds interval, QObject *parent = nullptr);
    ~RedrawSlots() override;

    std::chrono::milliseconds interval() const { return m_interval; }
    bool isTicking() const;

    // `clock` wants (or no longer wants) ticks. A clock that goes away
    // leaves by itself.
    void setWanted(RepeatingClock *clock, bool wanted);

Q_SIGNALS:
    // One redraw slot: every running clock of the window advances now.
    void slotOpened();

private:
    class FrameTicks;
    void startOrStop();

    std::chrono::milliseconds m_interval;
    QTimer *m_timer = nullptr;
    FrameTicks *m_frameTicks = nullptr;
    QSet<RepeatingClock *> m_wanting;
};

} // namespace mossgate
