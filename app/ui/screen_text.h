#pragma once

#include <chrono>
#include <cmath>
#include <optional>

#include <QObject>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What the home page shows, as pure functions of the values it draws from.
// The QML files bind to these (through `ScreenText`) instead of computing.
namespace mossgate::screen {

// Page width from which the layout is wide (margins 28, large lockup).
inline constexpr qreal wideLayoutMinWidth = 720;
// The page column, margins included, is at most this wide.
inline constexpr qreal pageColumnMaxWidth = 1320;
// The sticky mini player shows once the page is scrolled further than this.
inline constexpr qreal stickyPlayerScrollThreshold = 190;

// Below 720 logical pixels; a width that is not a number counts as wide.
bool isCompactLayout(qreal width);

// "M:SS": whole minutes (not limited to 59), then seconds with two digits.
// Parts of a second are dropped.
QString formatDuration(std::chrono::microseconds duration);

// The seek bar of the deck, in milliseconds.
struct SeekBar {
    qint64 maximum = 1;
    qint64 value = 0;
    bool enabled = false;
};
// Range 0 to the duration (1 while the duration is unknown or zero), the
// position clamped into it, enabled only with a non-zero duration.
SeekBar seekBar(std::chrono::milliseconds position, std::optional<std::chrono::milliseconds> duration);
// The position a seek-bar value asks for: the nearest whole millisecond,
// halves away from zero.
std::chrono::milliseconds seekTarget(double barValue);

enum class VolumeIcon { Off, Quiet, Loud };
VolumeIcon volumeIcon(double volume);
// "70%": the volume in percent, nearest integer, halves away from zero.
QString volumePercentText(double volume);
QString muteTooltip(double volume);
// What the mute button sets: silence, or 0.7 when already silent (the level
// before muting is not remembered).
double muteButtonTarget(double volume);

// The deck's header: "NOW PLAYING" while playing, "BUFFERING" while the
// radio wants sound but none sounds yet (loading, buffering, moving past
// failed tracks or waiting for the server), "NO SOUND OUTPUT" while it
// wants sound and no sound server or output device can take it, else
// "MOSSGATE RADIO".
QString deckHeader(bool playing, bool buffering, bool outputAvailable = true);
// The mini player's label: "NOW PLAYING", or the deck's header while the
// radio wants sound and none can be heard.
QString miniPlayerLabel(bool playing, bool buffering, bool outputAvailable);
QString deckTitle(const QString &statusTitle);
QString deckArtist(const QString &statusArtist);
// "TRACK 5 OF 12  •  REPEAT MIX ON", or "FULL CATALOG MODE  •  REPEAT MIX ON"
// without a current index or with an empty queue.
QString deckModeLine(std::optional<int> currentIndex, int queueLength);

// Which of its three forms the deck shows.
enum class DeckForm { Error, Loading, Full };
DeckForm deckForm(bool hasErrorMessage, bool isLoading, bool hasStatus);

// The now-playing card's title and artist line (`trackCaption`); an empty
// title or artist counts as missing.
QString nowPlayingTitle(const QString &statusTitle);
QString trackCaption(const QString &statusArtist);
// "LIVE" without a status or a current index, else "3/14".
QString typeBadgeText(bool hasStatus, std::optional<int> currentIndex, int queueLength);

// The line under the deck.
QString statusLine(bool hasPlayableFavorites, const QString &profileName);

// The page offset that brings a section into view at `alignment` (0 puts its
// top at the top of the viewport, 1 its bottom at the bottom), kept within
// the page's scroll range.
qreal revealOffset(qreal sectionTop, qreal sectionHeight, qreal viewportHeight, qreal maxOffset, qreal alignment);

// The page offset closest to `offset` at which a control from `top` to
// `top + height` lies in view with `topClearance` above it and
// `bottomClearance` below it (the sticky player's room), kept within the
// page's scroll range. A control already in view keeps the offset; one too
// tall for the view shows its top.
qreal offsetShowing(qreal top, qreal height, qreal offset, qreal viewportHeight, qreal maxOffset, qreal topClearance,
                    qreal bottomClearance);

} // namespace mossgate::screen

namespace mossgate {

// The functions above for the QML files. Optional indices and durations come
// as negative numbers for none.
class ScreenText : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal wideLayoutMinWidth READ wideLayoutMinWidth CONSTANT)
    Q_PROPERTY(qreal pageColumnMaxWidth READ pageColumnMaxWidth CONSTANT)
    Q_PROPERTY(QString notice READ notice CONSTANT)

public:
    enum Form { ErrorForm, LoadingForm, FullForm };
    Q_ENUM(Form)

    using QObject::QObject;

    static qreal wideLayoutMinWidth() { return screen::wideLayoutMinWidth; }
    static qreal pageColumnMaxWidth() { return screen::pageColumnMaxWidth; }
    static QString notice();

    Q_INVOKABLE static bool isCompactLayout(qreal width) { return screen::isCompactLayout(width); }
    Q_INVOKABLE static int deckForm(bool hasErrorMessage, bool isLoading, bool hasStatus);
    Q_INVOKABLE static QString deckTitle(const QString &title) { return screen::deckTitle(title); }
    Q_INVOKABLE static QString deckArtist(const QString &artist) { return screen::deckArtist(artist); }
    Q_INVOKABLE static QString nowPlayingTitle(const QString &title) { return screen::nowPlayingTitle(title); }
    Q_INVOKABLE static QString trackCaption(const QString &artist) { return screen::trackCaption(artist); }
    Q_INVOKABLE static QString typeBadgeText(bool hasStatus, int currentIndex, int queueLength);
    Q_INVOKABLE static QString statusLine(bool hasPlayableFavorites, const QString &profileName)
    {
        return screen::statusLine(hasPlayableFavorites, profileName);
    }
    Q_INVOKABLE static qreal revealOffset(qreal sectionTop, qreal sectionHeight, qreal viewportHeight, qreal maxOffset,
                                          qreal alignment)
    {
        return screen::revealOffset(sectionTop, sectionHeight, viewportHeight, maxOffset, alignment);
    }
    // Whether `item` lies inside `ancestor` (is one of its descendants).
    Q_INVOKABLE static bool isWithin(const QQuickItem *item, const QQuickItem *ancestor)
    {
        return item && ancestor && ancestor->isAncestorOf(item);
    }
    Q_INVOKABLE static qreal offsetShowing(qreal top, qreal height, qreal offset, qreal viewportHeight, qreal maxOffset,
                                           qreal topClearance, qreal bottomClearance)
    {
        return screen::offsetShowing(top, height, offset, viewportHeight, maxOffset, topClearance, bottomClearance);
    }
};

} // namespace mossgate
