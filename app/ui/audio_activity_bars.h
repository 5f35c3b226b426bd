#pragma once

#include <array>

#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace mossgate {

class RepeatingClock;
class WindowShownWatcher;

// The five bars of the activity indicator, standing on the bottom edge of a
// 30 x 19 box.
struct ActivityBars {
    std::array<qreal, 5> heights{};
    qreal alpha = 1.0; // of the accent colour
};
inline constexpr qreal activityBarsWidth = 30;
inline constexpr qreal activityBarsHeight = 19;
inline constexpr qreal activityBarWidth = 3;
// Left edge of bar `i`: first at the left edge, last at the right edge.
qreal activityBarLeft(int index);
// The bars at a bar-clock value (0 to 1): a travelling wave while playing,
// flat at 5 under reduced motion, flat at 4 and dim while not playing.
ActivityBars activityBars(bool playing, bool reducedMotion, qreal clockValue);

// The player deck's level indicator: the bars move while audio plays and rest
// low and dim while it does not. The bar clock goes 0 to 1 and back in
// 850 ms each way while `playing`, and stands at 0 otherwise; it also stands
// (keeping its value) while the window is not on screen or reduced motion
// holds the bars flat, so that an idle indicator costs no frames.
class AudioActivityBars : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool playing READ playing WRITE setPlaying NOTIFY playingChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)

public:
    explicit AudioActivityBars(QQuickItem *parent = nullptr);

    bool playing() const { return m_playing; }
    void setPlaying(bool playing);
    bool isRunning() const;
    // What the next paint draws.
    ActivityBars bars() const;

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void playingChanged();
    void runningChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    void componentComplete() override;

private:
    void syncAnimation();
    void syncClockRunning();
    void redrawIfChanged();
    void followWindow(QQuickWindow *window);

    RepeatingClock *m_clock = nullptr;
    WindowShownWatcher *m_windowWatcher = nullptr;
    bool m_playing = false;
    ActivityBars m_drawn;
    bool m_hasDrawn = false;
};

} // namespace mossgate
