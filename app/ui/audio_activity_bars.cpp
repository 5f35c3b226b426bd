/*
 * Draws the five-bar level indicator and drives its motion. A RepeatingClock ticks a value back
 * and forth, and each tick recomputes the bars through activityBars; a repaint is asked for only
 * when the heights or alpha differ from what paint last drew. Whether the clock runs depends on
 * playing, the window being shown, the item's visibility and the shared reduced-motion setting.
 * syncAnimation handles changes of playing and syncClockRunning handles the rest. The clock exists
 * only after componentComplete, so every earlier call that needs it does nothing.
 */
#include "ui/audio_activity_bars.h"

#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>

#include "ui/motion_preferences.h"
#include "ui/palette.h"
#include "ui/redraw_slots.h"
#include "ui/repeating_clock.h"
#include "ui/window_shown_watcher.h"

namespace mossgate {

namespace {
constexpr std::chrono::milliseconds barPeriod{850};
}

qreal activityBarLeft(int index)
{
    // Spreads the bars evenly over the free width: (30 - 3) / 4 = 6.75 apart, so bar 0 starts at 0
    // and bar 4 at 27, with its right edge at 30.
    return index * (activityBarsWidth - activityBarWidth) / 4;
}

ActivityBars activityBars(bool playing, bool reducedMotion, qreal clockValue)
{
    ActivityBars bars;
    for (int i = 0; i < 5; ++i) {
        // Each bar is a sine shifted by its index in radians, scaled to 0..1 and then to heights 5
        // to 18. For example, clock 0 and bar 0 give sin(0) = 0, level 0.5, height 11.5.
        const qreal level = playing && !reducedMotion ? std::sin(2 * std::numbers::pi * clockValue + i) * 0.5 + 0.5
                                                      : 0.0;
        bars.heights[std::size_t(i)] = playing ? level * 13 + 5 : 4;
    }
    bars.alpha = playing ? 1.0 : 0.48;
    return bars;
}

AudioActivityBars::AudioActivityBars(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(activityBarsWidth, activityBarsHeight);
    setAntialiasing(true);
    m_windowWatcher = new WindowShownWatcher(this);
    connect(m_windowWatcher, &WindowShownWatcher::shownChanged, this, &AudioActivityBars::syncClockRunning);
    connect(&MotionPreferences::shared(), &MotionPreferences::reducedMotionChanged, this, [this] {
        syncClockRunning();
        redrawIfChanged();
    });
}

void AudioActivityBars::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    // Every method that uses the clock checks it for null, because it exists only from here on.
    m_clock = new RepeatingClock(barPeriod, RepeatingClock::Shape::BackAndForth, this);
    connect(m_clock, &RepeatingClock::ticked, this, &AudioActivityBars::redrawIfChanged);
    connect(m_clock, &RepeatingClock::runningChanged, this, &AudioActivityBars::runningChanged);
    followWindow(window());
    syncAnimation();
}

void AudioActivityBars::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
    syncAnimation();
}

bool AudioActivityBars::isRunning() const
{
    return m_clock && m_clock->isRunning();
}

ActivityBars AudioActivityBars::bars() const
{
    return activityBars(m_playing, MotionPreferences::shared().reducedMotion(), m_clock ? m_clock->value() : 0.0);
}

void AudioActivityBars::syncAnimation()
{
    if (!m_clock)
        return;
    // Playing starts the wave from the clock's current value, which is 0
    // after a stop; not playing stops the clock at 0.
    if (!m_playing)
        m_clock->reset();
    syncClockRunning();
    redrawIfChanged();
}

void AudioActivityBars::syncClockRunning()
{
    // Not playing, the clock stands stopped at 0 (syncAnimation) and stays so.
    if (!m_clock || !m_playing)
        return;
    m_clock->runWhile(m_windowWatcher->isShown() && isVisible() && !MotionPreferences::shared().reducedMotion());
}

void AudioActivityBars::redrawIfChanged()
{
    const ActivityBars next = bars();
    // Skips update() when the bars equal those last painted, so ticks that change nothing visible
    // cost no repaint; before the first paint it always asks for one.
    if (m_hasDrawn && next.heights == m_drawn.heights && next.alpha == m_drawn.alpha)
        return;
    update();
}

void AudioActivityBars::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    // A move to another window points the clock's redraw slots at the new window.
    if (change == ItemVisibleHasChanged)
        syncClockRunning();
    else if (change == ItemSceneChange)
        followWindow(value.window);
}

void AudioActivityBars::followWindow(QQuickWindow *window)
{
    if (m_clock)
        m_clock->setSlots(RedrawSlots::of(window));
}

void AudioActivityBars::paint(QPainter *painter)
{
    const ActivityBars drawn = bars();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withAlpha(palette::accent, drawn.alpha));
    const qreal bottom = height();
    for (int i = 0; i < 5; ++i) {
        const qreal h = drawn.heights[std::size_t(i)];
        painter->drawRoundedRect(QRectF(activityBarLeft(i), bottom - h, activityBarWidth, h), 2, 2);
    }
    // Kept for redrawIfChanged, which compares the next bars against what was really drawn.
    m_drawn = drawn;
    m_hasDrawn = true;
}

} // namespace mossgate
