/*
 * Pure helpers that turn playback state, volumes and scroll geometry into what the home page
 * shows, plus the `ScreenText` singleton that exposes them to QML. The free functions keep no
 * state: each maps its inputs to a string, an enum or a number. `ScreenText` adapts them for QML
 * by turning the deck form into an int enum and a negative index into "none".
 */
#include "ui/screen_text.h"

#include <algorithm>

namespace mossgate::screen {

using namespace std::chrono;

bool isCompactLayout(qreal width)
{
    // A NaN width would fail the comparison anyway; 719.9 is compact and 720 is wide.
    return !std::isnan(width) && width < wideLayoutMinWidth;
}

QString formatDuration(microseconds duration)
{
    const qint64 us = duration.count();
    // Integer division truncates toward zero: 125,400,000 µs gives 2 minutes and 125 − 120 = 5
    // seconds, so "2:05". For −65 s the minutes are −1 and the seconds −5, shown as "-1:05".
    const qint64 minutes = us / 60000000;
    const qint64 seconds = us / 1000000 - minutes * 60;
    // Negative durations do not occur; keep their sign on the minutes only.
    return QString::number(minutes) + QLatin1Char(':')
        + QStringLiteral("%1").arg(std::abs(seconds), 2, 10, QLatin1Char('0'));
}

SeekBar seekBar(milliseconds position, std::optional<milliseconds> duration)
{
    const qint64 durationMs = duration ? duration->count() : 0;
    SeekBar bar;
    // With an unknown or non-positive duration the maximum is 1, so the bar never has an empty
    // range.
    bar.maximum = durationMs > 0 ? durationMs : 1;
    // The inner clamp limits the position to 0…duration, or to 0…0 when the duration is unknown;
    // the outer clamp limits it to the bar's range. Example: position 5000 with duration 3000
    // gives 3000.
    bar.value = std::clamp<qint64>(std::clamp<qint64>(position.count(), 0, std::max<qint64>(durationMs, 0)), 0,
                                   bar.maximum);
    bar.enabled = durationMs != 0;
    return bar;
}

milliseconds seekTarget(double barValue)
{
    return milliseconds(std::llround(barValue));
}

VolumeIcon volumeIcon(double volume)
{
    // Only exactly 0.0 is off; any positive volume below 0.5, such as 0.49, is quiet.
    if (volume == 0.0)
        return VolumeIcon::Off;
    return volume >= 0.5 ? VolumeIcon::Loud : VolumeIcon::Quiet;
}

QString volumePercentText(double volume)
{
    return QString::number(std::llround(volume * 100)) + QLatin1Char('%');
}

QString muteTooltip(double volume)
{
    return volume == 0.0 ? QStringLiteral("Restore sound") : QStringLiteral("Mute");
}

double muteButtonTarget(double volume)
{
    return volume == 0.0 ? 0.7 : 0.0;
}

QString deckHeader(bool playing, bool buffering, bool outputAvailable)
{
    if (!playing)
        return QStringLiteral("MOSSGATE RADIO");
    if (!outputAvailable)
        return QStringLiteral("NO SOUND OUTPUT");
    return buffering ? QStringLiteral("BUFFERING") : QStringLiteral("NOW PLAYING");
}

QString miniPlayerLabel(bool playing, bool buffering, bool outputAvailable)
{
    // The mini player keeps "NOW PLAYING" even when the radio is not playing; only a playing radio
    // that cannot be heard shows the deck's header.
    if (playing && (buffering || !outputAvailable))
        return deckHeader(playing, buffering, outputAvailable);
    return QStringLiteral("NOW PLAYING");
}

QString deckTitle(const QString &statusTitle)
{
    return statusTitle.isEmpty() ? QStringLiteral("Mossgate Radio") : statusTitle;
}

QString deckArtist(const QString &statusArtist)
{
    return statusArtist.isEmpty() ? QStringLiteral("Original music from Quorvel") : statusArtist;
}

QString deckModeLine(std::optional<int> currentIndex, int queueLength)
{
    // `currentIndex` is zero-based and shown one-based, so 4 with 12 reads "TRACK 5 OF 12". An
    // index with an empty queue falls back to the catalog line.
    const QString mode = currentIndex && queueLength > 0
        ? QStringLiteral("TRACK %1 OF %2").arg(*currentIndex + 1).arg(queueLength)
        : QStringLiteral("FULL CATALOG MODE");
    return mode + QStringLiteral("  \u2022  REPEAT MIX ON");
}

DeckForm deckForm(bool hasErrorMessage, bool isLoading, bool hasStatus)
{
    // An error wins over loading. Loading shows only while there is no status yet, so reloading
    // with a status keeps the full form.
    if (hasErrorMessage)
        return DeckForm::Error;
    if (isLoading && !hasStatus)
        return DeckForm::Loading;
    return DeckForm::Full;
}

QString nowPlayingTitle(const QString &statusTitle)
{
    return statusTitle.isEmpty() ? QStringLiteral("Loading your playlist\u2026") : statusTitle;
}

QString trackCaption(const QString &statusArtist)
{
    return statusArtist.isEmpty() ? QStringLiteral("Mossgate Radio") : statusArtist;
}

QString typeBadgeText(bool hasStatus, std::optional<int> currentIndex, int queueLength)
{
    if (!hasStatus || !currentIndex)
        return QStringLiteral("LIVE");
    return QStringLiteral("%1/%2").arg(*currentIndex + 1).arg(queueLength);
}

QString statusLine(bool hasPlayableFavorites, const QString &profileName)
{
    if (hasPlayableFavorites)
        return profileName
            + QStringLiteral("'s saved playlist is active. Remove every saved track to return to the full radio mix.");
    return QStringLiteral("Your Mossgate Radio catalog refreshes automatically while the app is open.");
}

qreal revealOffset(qreal sectionTop, qreal sectionHeight, qreal viewportHeight, qreal maxOffset, qreal alignment)
{
    // Example: top 1000, height 200, viewport 600 and alignment 0.5 give 1000 − 0.5 × 400 = 800. A
    // negative `maxOffset` clamps to 0.
    const qreal target = sectionTop - alignment * (viewportHeight - sectionHeight);
    return std::clamp(target, 0.0, std::max<qreal>(maxOffset, 0.0));
}

qreal offsetShowing(qreal top, qreal height, qreal offset, qreal viewportHeight, qreal maxOffset, qreal topClearance,
                    qreal bottomClearance)
{
    qreal target = offset;
    // The bottom edge is checked first, and the top check may then override it, so a control too
    // tall for the view shows its top. Example: top 900, height 100, bottom clearance 80, offset 0
    // and viewport 600 give 1080 > 600, so the target is 480.
    if (top + height + bottomClearance > offset + viewportHeight)
        target = top + height + bottomClearance - viewportHeight;
    if (top - topClearance < target)
        target = top - topClearance;
    return std::clamp(target, 0.0, std::max<qreal>(maxOffset, 0.0));
}

} // namespace mossgate::screen

namespace mossgate {

QString ScreenText::notice()
{
    return QStringLiteral("Mossgate Radio streams the owner-provided music catalog. Use the notification, "
                          "lock-screen, headset, or in-app controls to keep the music moving.");
}

int ScreenText::deckForm(bool hasErrorMessage, bool isLoading, bool hasStatus)
{
    // Each enumerator is listed so the compiler can flag a new one; `Full` falls through to the
    // return after the switch.
    switch (screen::deckForm(hasErrorMessage, isLoading, hasStatus)) {
    case screen::DeckForm::Error:
        return ErrorForm;
    case screen::DeckForm::Loading:
        return LoadingForm;
    case screen::DeckForm::Full:
        break;
    }
    return FullForm;
}

QString ScreenText::typeBadgeText(bool hasStatus, int currentIndex, int queueLength)
{
    // Any negative index becomes none, so −1 gives "LIVE".
    return screen::typeBadgeText(hasStatus, currentIndex >= 0 ? std::optional<int>(currentIndex) : std::nullopt,
                                 queueLength);
}

} // namespace mossgate
