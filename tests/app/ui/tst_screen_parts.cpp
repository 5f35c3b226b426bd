// The pure parts of the screens: texts, seek and volume rules, layout mode,
// scroll targets, the queue's scrolling and focus walk, rain geometry,
// activity bars, the drawings' clocks and redraw slots, and the shared
// picture decoding.
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

#include "ui/audio_activity_bars.h"
#include "ui/backdrop_picture.h"
#include "ui/painted_items.h"
#include "ui/palette.h"
#include "ui/picture_cache.h"
#include "ui/queue_navigation.h"
#include "ui/rain_overlay.h"
#include "ui/redraw_slots.h"
#include "ui/repeating_clock.h"
#include "ui/screen_text.h"

using namespace mossgate;
using namespace std::chrono;
using std::optional;

namespace {
// 300 x 100 (wide) or 100 x 300 (tall): red, green and blue thirds.
QImage bandsPicture(bool wide)
{
    // The long side is always split into three 100-pixel bands: a wide image (300 x 100) runs them
    // left to right and a tall one (100 x 300) stacks them top to bottom. The decode tests sample
    // these known bands to see which part of the picture survives a crop.
    QImage image(wide ? QSize(300, 100) : QSize(100, 300), QImage::Format_RGB32);
    QPainter painter(&image);
    const QList<QColor> colours{Qt::red, Qt::green, Qt::blue};
    // Band i spans 100 * i up to 100 * i + 100 along the long side, so i = 2 fills 200 to 299 with
    // blue.
    for (int i = 0; i < 3; ++i)
        painter.fillRect(wide ? QRect(100 * i, 0, 100, 100) : QRect(0, 100 * i, 100, 100), colours.at(i));
    return image;
}
} // namespace

// Most slots come in pairs: a _data slot builds a table, and the slot of the same name QFETCHes
// each column and checks one row. Adding a case therefore means adding a row, as long as the
// columns stay in the same order.
class ScreenPartsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Whole seconds are kept and minutes are not folded into hours. 3725 s is 62 min 5 s and gives
    // "62:05".
    void formatDuration_data()
    {
        QTest::addColumn<qint64>("microseconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0:00";
        // 7.9 s prints as 0:07, so the fraction is cut off, not rounded. 59.999999 s likewise
        // stays 0:59.
        QTest::newRow("parts of a second are dropped") << qint64(7'900'000) << "0:07";
        QTest::newRow("just under a minute") << qint64(59'999'999) << "0:59";
        QTest::newRow("a minute") << qint64(60'000'000) << "1:00";
        QTest::newRow("minutes are not limited to 59") << qint64(3725'000'000) << "62:05";
    }
    void formatDuration()
    {
        QFETCH(qint64, microseconds);
        QFETCH(QString, text);
        // The raw qint64 column is wrapped in std::chrono::microseconds because formatDuration
        // takes a duration type, not a count.
        QCOMPARE(screen::formatDuration(std::chrono::microseconds(microseconds)), text);
    }

    // The seek bar is reduced to a maximum, a value and an enabled flag. An unknown or zero
    // duration yields a disabled bar of 0 of 1, so the slider still has a non-empty range.
    void seekBar_data()
    {
        QTest::addColumn<qint64>("positionMs");
        // A negative entry here stands for an unknown duration. seekBar() turns it into
        // std::nullopt before the call.
        QTest::addColumn<qint64>("durationMs"); // negative: unknown
        QTest::addColumn<qint64>("maximum");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unknown duration: 0 of 1, disabled")
            << qint64(5000) << qint64(-1) << qint64(1) << qint64(0) << false;
        QTest::newRow("zero duration: disabled") << qint64(0) << qint64(0) << qint64(1) << qint64(0) << false;
        // Inside the track the value is the position itself, in milliseconds: 61500 of 180000.
        QTest::newRow("inside the track") << qint64(61500) << qint64(180000) << qint64(180000) << qint64(61500) << true;
        // The position is clamped into [0, duration]: 190000 against 180000 shows 180000, and -20
        // shows 0.
        QTest::newRow("beyond the end: at the end")
            << qint64(190000) << qint64(180000) << qint64(180000) << qint64(180000) << true;
        QTest::newRow("negative position: at the start")
            << qint64(-20) << qint64(1000) << qint64(1000) << qint64(0) << true;
    }
    void seekBar()
    {
        QFETCH(qint64, positionMs);
        QFETCH(qint64, durationMs);
        QFETCH(qint64, maximum);
        QFETCH(qint64, value);
        QFETCH(bool, enabled);
        // Both arms of the ternary must have one type, so the known duration is wrapped explicitly
        // in optional<milliseconds>.
        const auto bar = screen::seekBar(milliseconds(positionMs),
                                         durationMs < 0 ? std::nullopt : optional<milliseconds>(durationMs));
        QCOMPARE(bar.maximum, maximum);
        QCOMPARE(bar.value, value);
        QCOMPARE(bar.enabled, enabled);
    }

    // seekTarget turns the slider's double into whole milliseconds. Halves round away from zero
    // (1234.5 gives 1235) and anything below a half rounds down (1234.49 gives 1234). Only
    // non-negative inputs are checked.
    void seekTargetRoundsHalvesAwayFromZero()
    {
        QCOMPARE(screen::seekTarget(1234.5), milliseconds(1235));
        QCOMPARE(screen::seekTarget(1234.49), milliseconds(1234));
        QCOMPARE(screen::seekTarget(0.0), milliseconds(0));
    }

    // One volume feeds four outputs: the percent text, the icon, the mute tooltip and the level
    // the mute button would set.
    void volume_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<double>("muteTarget");
        // The enum values are carried as ints because the data column is int. volume() converts
        // the result the same way before comparing.
        const int off = int(screen::VolumeIcon::Off);
        const int quiet = int(screen::VolumeIcon::Quiet);
        const int loud = int(screen::VolumeIcon::Loud);
        // Only a level of exactly 0 offers to restore sound, and the button then sets 0.7. Every
        // other tested level mutes to 0.0.
        QTest::newRow("silent") << 0.0 << "0%" << off << "Restore sound" << 0.7;
        QTest::newRow("half is loud") << 0.5 << "50%" << loud << "Mute" << 0.0;
        // The loud icon starts at 0.5, so 0.49 is still quiet.
        QTest::newRow("just under half is quiet") << 0.49 << "49%" << quiet << "Mute" << 0.0;
        QTest::newRow("0.005 rounds up") << 0.005 << "1%" << quiet << "Mute" << 0.0;
        // The text rounds to the nearest percent but the icon uses the raw level. 0.004 therefore
        // prints "0%" yet shows the quiet icon, not off.
        QTest::newRow("0.004 rounds down but is not silent") << 0.004 << "0%" << quiet << "Mute" << 0.0;
        QTest::newRow("restored level") << 0.7 << "70%" << loud << "Mute" << 0.0;
        QTest::newRow("full") << 1.0 << "100%" << loud << "Mute" << 0.0;
    }
    void volume()
    {
        QFETCH(double, volume);
        QFETCH(QString, percent);
        QFETCH(int, icon);
        QFETCH(QString, tooltip);
        QFETCH(double, muteTarget);
        QCOMPARE(screen::volumePercentText(volume), percent);
        QCOMPARE(int(screen::volumeIcon(volume)), icon);
        QCOMPARE(screen::muteTooltip(volume), tooltip);
        QCOMPARE(screen::muteButtonTarget(volume), muteTarget);
    }

    // The mode line counts from 1: index 4 of 12 reads "TRACK 5 OF 12". With no index, or with an
    // empty queue, it falls back to the catalog text. Each separator is a U+2022 bullet with two
    // spaces on each side.
    void deckTexts_data()
    {
        QTest::addColumn<int>("currentIndex"); // negative: none
        QTest::addColumn<int>("queueLength");
        QTest::addColumn<QString>("modeLine");
        QTest::newRow("position in the queue") << 4 << 12 << "TRACK 5 OF 12  \u2022  REPEAT MIX ON";
        QTest::newRow("no current index") << -1 << 12 << "FULL CATALOG MODE  \u2022  REPEAT MIX ON";
        QTest::newRow("empty queue") << 0 << 0 << "FULL CATALOG MODE  \u2022  REPEAT MIX ON";
    }
    void deckTexts()
    {
        QFETCH(int, currentIndex);
        QFETCH(int, queueLength);
        QFETCH(QString, modeLine);
        // A negative table index stands for "no current track" and is passed as std::nullopt.
        QCOMPARE(screen::deckModeLine(currentIndex < 0 ? std::nullopt : optional<int>(currentIndex), queueLength),
                 modeLine);
    }

    void deckFallbacksAndForms()
    {
        // With the first flag set, the second flag chooses BUFFERING over NOW PLAYING. With the
        // first flag clear the header is the station name, whatever the second flag says.
        QCOMPARE(screen::deckHeader(true, false), QStringLiteral("NOW PLAYING"));
        QCOMPARE(screen::deckHeader(true, true), QStringLiteral("BUFFERING"));
        QCOMPARE(screen::deckHeader(false, false), QStringLiteral("MOSSGATE RADIO"));
        QCOMPARE(screen::deckHeader(false, true), QStringLiteral("MOSSGATE RADIO"));
        // A false third argument replaces both NOW PLAYING and BUFFERING with NO SOUND OUTPUT, but
        // only when the first flag is set. The two-argument calls above behave as if it were true.
        QCOMPARE(screen::deckHeader(true, true, false), QStringLiteral("NO SOUND OUTPUT"));
        QCOMPARE(screen::deckHeader(false, false, false), QStringLiteral("MOSSGATE RADIO"));
        // An empty title or artist falls back to a fixed station text. A non-empty title passes
        // through unchanged.
        QCOMPARE(screen::deckTitle(QString()), QStringLiteral("Mossgate Radio"));
        QCOMPARE(screen::deckTitle(QStringLiteral("Slow Tide")), QStringLiteral("Slow Tide"));
        QCOMPARE(screen::deckArtist(QString()), QStringLiteral("Original music from Quorvel"));
        // The error form wins even while a track plays; loading only without a status.
        QCOMPARE(screen::deckForm(true, false, true), screen::DeckForm::Error);
        QCOMPARE(screen::deckForm(true, true, false), screen::DeckForm::Error);
        // Loading needs the second flag set and the third clear. With both set, (false, true,
        // true), the form is Full.
        QCOMPARE(screen::deckForm(false, true, false), screen::DeckForm::Loading);
        QCOMPARE(screen::deckForm(false, true, true), screen::DeckForm::Full);
        QCOMPARE(screen::deckForm(false, false, false), screen::DeckForm::Full);
    }

    // The badge reads "LIVE" unless there is both a status and a current index. It then shows the
    // 1-based position over the length: index 2 of 14 gives "3/14".
    void nowPlayingTexts_data()
    {
        QTest::addColumn<bool>("hasStatus");
        QTest::addColumn<int>("currentIndex");
        QTest::addColumn<int>("queueLength");
        QTest::addColumn<QString>("badge");
        QTest::newRow("no status") << false << -1 << 0 << "LIVE";
        QTest::newRow("no current index") << true << -1 << 14 << "LIVE";
        QTest::newRow("first of fourteen") << true << 0 << 14 << "1/14";
        QTest::newRow("third of fourteen") << true << 2 << 14 << "3/14";
    }
    void nowPlayingTexts()
    {
        QFETCH(bool, hasStatus);
        QFETCH(int, currentIndex);
        QFETCH(int, queueLength);
        QFETCH(QString, badge);
        QCOMPARE(ScreenText::typeBadgeText(hasStatus, currentIndex, queueLength), badge);
        // The fallback title ends in U+2026, a single ellipsis character, not three dots.
        QCOMPARE(screen::nowPlayingTitle(QString()), QStringLiteral("Loading your playlist\u2026"));
        QCOMPARE(screen::trackCaption(QString()), QStringLiteral("Mossgate Radio"));
        QCOMPARE(screen::trackCaption(QStringLiteral("Embersill")), QStringLiteral("Embersill"));
    }

    void statusLine()
    {
        // With the first argument true, the line is built around the name in possessive form. With
        // it false, the name is ignored and a fixed sentence is returned.
        QCOMPARE(screen::statusLine(true, QStringLiteral("Ada")),
                 QStringLiteral("Ada's saved playlist is active. Remove every saved track to return to the full "
                                "radio mix."));
        QCOMPARE(screen::statusLine(false, QStringLiteral("Ada")),
                 QStringLiteral("Your Mossgate Radio catalog refreshes automatically while the app is open."));
    }

    void layoutMode()
    {
        // The compact layout begins strictly below 720: 720 itself is wide and 719.5 is compact. A
        // NaN width counts as not compact.
        QVERIFY(!screen::isCompactLayout(720));
        QVERIFY(screen::isCompactLayout(719.5));
        QVERIFY(!screen::isCompactLayout(std::numeric_limits<qreal>::quiet_NaN()));
    }

    // revealOffset places the section so that a fraction (0.08 here) of the view's free height
    // sits above it, then clamps the result to [0, maxOffset]. In the aligned row the free height
    // is 656 - 356 = 300, so the offset is 600 - 24 = 576.
    void revealOffset_data()
    {
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("viewport");
        QTest::addColumn<qreal>("maxOffset");
        QTest::addColumn<qreal>("offset");
        // 8 % of the free height above the section.
        QTest::newRow("aligned") << 600.0 << 356.0 << 656.0 << 2000.0 << 600.0 - 0.08 * 300.0;
        // Top 10 would give a negative offset, so it is clamped to 0.
        QTest::newRow("kept at the top") << 10.0 << 356.0 << 656.0 << 2000.0 << 0.0;
        // 1900 - 24 = 1876 is past maxOffset 1500, so the result stops at 1500.
        QTest::newRow("kept at the end") << 1900.0 << 356.0 << 656.0 << 1500.0 << 1500.0;
        // When the section is taller than the view the free height is negative (600 - 800 = -200).
        // The offset then lands past the section's top: 600 + 16 = 616.
        QTest::newRow("section taller than the view") << 600.0 << 800.0 << 600.0 << 2000.0 << 600.0 + 0.08 * 200.0;
    }
    void revealOffset()
    {
        QFETCH(qreal, top);
        QFETCH(qreal, height);
        QFETCH(qreal, viewport);
        QFETCH(qreal, maxOffset);
        QFETCH(qreal, offset);
        QCOMPARE(screen::revealOffset(top, height, viewport, maxOffset, 0.08), offset);
    }

    // A view of 600 at offset 1000, 24 clear above and 112 below.
    void offsetShowing_data()
    {
        QTest::addColumn<qreal>("top");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<qreal>("maxOffset");
        QTest::addColumn<qreal>("offset");
        // The band left clear in view runs from 1024 (1000 + 24) to 1488 (1600 - 112). A row from
        // 1100 to 1140 already lies inside it, so the offset stays at 1000.
        QTest::newRow("in view") << 1100.0 << 40.0 << 5000.0 << 1000.0;
        // This row's bottom, 1510, is 22 past 1488, so the view moves down by exactly 22.
        QTest::newRow("in view but under the sticky player") << 1470.0 << 40.0 << 5000.0 << 1022.0;
        // A row below is brought up until its bottom plus 112 meets the view's bottom: 2040 + 112
        // - 600 = 1552.
        QTest::newRow("below") << 2000.0 << 40.0 << 5000.0 << 1552.0;
        // A row above, or partly above, gets 24 of clear space over its top: 500 - 24 = 476 and
        // 1010 - 24 = 986.
        QTest::newRow("above") << 500.0 << 40.0 << 5000.0 << 476.0;
        QTest::newRow("partly above") << 1010.0 << 40.0 << 5000.0 << 986.0;
        // An item taller than the clear band is aligned by its top (1300 - 24 = 1276), even though
        // its bottom stays out of view.
        QTest::newRow("taller than the view shows its top") << 1300.0 << 900.0 << 5000.0 << 1276.0;
        // The results are clamped to [0, maxOffset]: 10 - 24 gives 0, and 2888 gives 2500.
        QTest::newRow("near the top of the page") << 10.0 << 40.0 << 5000.0 << 0.0;
        QTest::newRow("near the end of the page") << 3000.0 << 40.0 << 2500.0 << 2500.0;
    }
    void offsetShowing()
    {
        QFETCH(qreal, top);
        QFETCH(qreal, height);
        QFETCH(qreal, maxOffset);
        QFETCH(qreal, offset);
        // The arguments are the item's top and height, the current offset 1000, the view height
        // 600, the maximum offset, then the clear space above and below.
        QCOMPARE(screen::offsetShowing(top, height, 1000.0, 600.0, maxOffset, 24.0, 112.0), offset);
    }

    // The queue's list box: 30 rows 78 high, 8 apart (2572 of content), 360
    // in view; its end offset is 2212.
    void queueOffsets_data()
    {
        QTest::addColumn<QString>("move");
        QTest::addColumn<qreal>("offset");     // the list's offset; for "restore" the kept distance
        QTest::addColumn<qreal>("horizontal"); // wheel steps
        QTest::addColumn<qreal>("vertical");
        QTest::addColumn<qreal>("origin");
        QTest::addColumn<qreal>("contentHeight");
        QTest::addColumn<qreal>("expected");
        // The end offset is origin + content - view: 0 + 2572 - 360 = 2212. A wheel move adds the
        // vertical step and is clamped between the origin and that end.
        QTest::newRow("down from the top") << "wheel" << 0.0 << 0.0 << 48.0 << 0.0 << 2572.0 << 48.0;
        // When the vertical step is zero the horizontal one is used instead, and it still scrolls
        // down.
        QTest::newRow("sideways only moves it down") << "wheel" << 0.0 << 48.0 << 0.0 << 0.0 << 2572.0 << 48.0;
        // When both are present only the vertical step counts: 500 - 48 = 452, and the sideways
        // 100 is ignored.
        QTest::newRow("the vertical part wins") << "wheel" << 500.0 << 100.0 << -48.0 << 0.0 << 2572.0 << 452.0;
        QTest::newRow("up at the top") << "wheel" << 0.0 << 0.0 << -48.0 << 0.0 << 2572.0 << 0.0;
        QTest::newRow("down at the end") << "wheel" << 2212.0 << 0.0 << 48.0 << 0.0 << 2572.0 << 2212.0;
        QTest::newRow("down past the end stops there") << "wheel" << 2200.0 << 0.0 << 48.0 << 0.0 << 2572.0 << 2212.0;
        // Content of 200 is shorter than the 360 view, so the end falls before the origin and the
        // offset stays at the origin.
        QTest::newRow("rows that all fit stay") << "wheel" << 0.0 << 0.0 << 48.0 << 0.0 << 200.0 << 0.0;
        // The lower bound is the origin, not 0, so -300 - 48 is held at -300.
        QTest::newRow("up at a moved origin") << "wheel" << -300.0 << 0.0 << -48.0 << -300.0 << 2572.0 << -300.0;
        // A restored offset is the kept distance added to the current origin: 0 + 500 = 500, and
        // 1000 + 500 = 1500.
        QTest::newRow("kept") << "restore" << 500.0 << 0.0 << 0.0 << 0.0 << 2572.0 << 500.0;
        QTest::newRow("kept from a moved origin") << "restore" << 500.0 << 0.0 << 0.0 << 1000.0 << 2572.0 << 1500.0;
        // With content of 600 the end is 600 - 360 = 240, so a kept 500 is cut down to 240.
        QTest::newRow("kept past a shorter list's end") << "restore" << 500.0 << 0.0 << 0.0 << 0.0 << 600.0 << 240.0;
        // A negative kept distance is clamped up to the origin.
        QTest::newRow("kept above the origin") << "restore" << -20.0 << 0.0 << 0.0 << 0.0 << 2572.0 << 0.0;
    }
    void queueOffsets()
    {
        QFETCH(QString, move);
        QFETCH(qreal, offset);
        QFETCH(qreal, horizontal);
        QFETCH(qreal, vertical);
        QFETCH(qreal, origin);
        QFETCH(qreal, contentHeight);
        QFETCH(qreal, expected);
        // The extent holds the origin, the content height and a 360 view height, in that order.
        const queue::ListExtent extent{origin, contentHeight, 360};
        if (move == QLatin1String("wheel"))
            QCOMPARE(queue::wheelTarget(offset, horizontal, vertical, extent), expected);
        else
            QCOMPARE(queue::restoredOffset(offset, extent), expected);
    }

    void queueWheelSteps_data()
    {
        QTest::addColumn<qreal>("pixels");
        QTest::addColumn<qreal>("angle");
        QTest::addColumn<qreal>("step");
        // One notch is an angle of 120 and maps to 48 pixels, with the sign flipped: -120 scrolls
        // down by 48 and -60 by 24.
        QTest::newRow("a notch towards the listener") << 0.0 << -120.0 << 48.0;
        QTest::newRow("a notch away") << 0.0 << 120.0 << -48.0;
        QTest::newRow("half a notch") << 0.0 << -60.0 << 24.0;
        // A non-zero pixel delta is used in place of the angle, also with its sign flipped: -30
        // gives 30.
        QTest::newRow("a touchpad's pixels win") << -30.0 << -120.0 << 30.0;
        QTest::newRow("nothing") << 0.0 << 0.0 << 0.0;
    }
    void queueWheelSteps()
    {
        QFETCH(qreal, pixels);
        QFETCH(qreal, angle);
        QFETCH(qreal, step);
        QCOMPARE(queue::wheelStep(pixels, angle) + 0.0, step); // + 0.0: no negative zero
    }

    // Where Tab and Shift+Tab take the focus in the queue (rows 78 high, 8
    // apart, from 0); -1 means out of the list, or staying.
    void queueFocusWalk_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<qreal>("from"); // a row, or for "first in view" the list's offset
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("walking");
        QTest::addColumn<int>("row");
        // rowAfter steps to the next row and gives -1 past the last row. rowBefore steps back and
        // gives -1 before the first row.
        QTest::newRow("Tab on a heart: the next row") << "after" << 0.0 << 3 << false << 1;
        QTest::newRow("Tab on the last heart: out") << "after" << 2.0 << 3 << false << -1;
        QTest::newRow("Shift+Tab on a row: the heart before") << "before" << 2.0 << 3 << false << 1;
        QTest::newRow("Shift+Tab on the first row: the field") << "before" << 0.0 << 3 << false << -1;
        // Focus arriving from below lands on the last row, 29 of 30. It gives -1 when it would
        // land on the row it came from, or while a walk is already going on inside the list.
        QTest::newRow("from below: the last row") << "from below" << 5.0 << 30 << false << 29;
        QTest::newRow("from below onto the last row: stays") << "from below" << 29.0 << 30 << false << -1;
        QTest::newRow("a walk inside: stays") << "from below" << 5.0 << 30 << true << -1;
        QTest::newRow("in view at the top") << "first in view" << 0.0 << 30 << false << 0;
        // Rows repeat every 86 (78 high plus a gap of 8), so row 3 starts at 258 and covers 258 to
        // 335.
        QTest::newRow("a row's top at the top") << "first in view" << 258.0 << 30 << false << 3;
        // At offset 334 two pixels of row 3 are still showing, and it is chosen.
        QTest::newRow("a row's last pixels") << "first in view" << 258.0 + 76 << 30 << false << 3;
        // At 335 only row 3's last pixel shows, so the next row, 4, is chosen instead.
        QTest::newRow("only a row's last pixel") << "first in view" << 258.0 + 77 << 30 << false << 4;
        QTest::newRow("the gap before a row") << "first in view" << 258.0 + 80 << 30 << false << 4;
        // An offset past every row gives the last row. With no rows at all the result is -1.
        QTest::newRow("past the end") << "first in view" << 9000.0 << 30 << false << 29;
        QTest::newRow("no rows") << "first in view" << 0.0 << 0 << false << -1;
    }
    void queueFocusWalk()
    {
        QFETCH(QString, step);
        QFETCH(qreal, from);
        QFETCH(int, count);
        QFETCH(bool, walking);
        QFETCH(int, row);
        if (step == QLatin1String("after"))
            QCOMPARE(queue::rowAfter(int(from), count), row);
        else if (step == QLatin1String("before"))
            QCOMPARE(queue::rowBefore(int(from), count), row);
        else if (step == QLatin1String("from below"))
            QCOMPARE(queue::rowEnteredFromBelow(int(from), count, walking), row);
        else
            QCOMPARE(queue::firstRowInView(from, 0, 78, 8, count), row);
    }

    void paletteRoles()
    {
        QCOMPARE(Palette::accent().rgba(), 0xFFC5E85Au);
        QCOMPARE(Palette::appBarBackground().rgba(), 0xF20C1110u);
        // withAlpha replaces only the alpha and keeps the RGB of the source colour. alphaF returns
        // a float, hence the 0.63f literal.
        QCOMPARE(withAlpha(palette::textPrimary, 0.63).alphaF(), 0.63f);
        QCOMPARE(withAlpha(palette::textPrimary, 0.63).rgb(), QColor::fromRgba(palette::textPrimary).rgb());
    }

    // The backdrop covers its box from the top centre; other pictures from the centre.
    void coverRects_data()
    {
        QTest::addColumn<QSizeF>("box");
        QTest::addColumn<QRectF>("topCentre");
        QTest::addColumn<QRectF>("centre");
        // The picture is 1920 x 1080 and is scaled by the larger of box width / 1920 and box
        // height / 1080. For 1920 x 600 that is 1, so the centre anchor shifts it by (600 - 1080)
        // / 2 = -240, while the top-centre anchor keeps y at 0.
        QTest::newRow("wider window crops the bottom")
            << QSizeF(1920, 600) << QRectF(0, 0, 1920, 1080) << QRectF(0, -240, 1920, 1080);
        // For 600 x 1080 the scale is again 1 and both anchors centre it sideways: (600 - 1920) /
        // 2 = -660.
        QTest::newRow("narrower window crops both sides")
            << QSizeF(600, 1080) << QRectF(-660, 0, 1920, 1080) << QRectF(-660, 0, 1920, 1080);
        // For 3840 x 1080 the scale is 2, giving 3840 x 2160. Centred, that is (1080 - 2160) / 2 =
        // -540 from the top.
        QTest::newRow("scaled up to cover")
            << QSizeF(3840, 1080) << QRectF(0, 0, 3840, 2160) << QRectF(0, -540, 3840, 2160);
    }
    void coverRects()
    {
        QFETCH(QSizeF, box);
        QFETCH(QRectF, topCentre);
        QFETCH(QRectF, centre);
        QCOMPARE(coverTopCentre(QSizeF(1920, 1080), QRectF(QPointF(0, 0), box)), topCentre);
        QCOMPARE(coverCentre(QSizeF(1920, 1080), QRectF(QPointF(0, 0), box)), centre);
    }

    // A picture decoded for a box is exactly the box's pixels, cut from the
    // part of the picture that the cover rule shows. Fixtures: three bands of
    // red, green and blue, side by side (wide) or one over another (tall).
    void decodeCovering_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<bool>("topCentre");
        QTest::addColumn<QList<QRgb>>("bands"); // left, middle, right (wide) or top, middle, bottom (tall) of the box
        const QRgb r = qRgb(255, 0, 0), g = qRgb(0, 255, 0), b = qRgb(0, 0, 255);
        // 150 x 50 has the picture's aspect, so halving it keeps all three bands.
        QTest::newRow("same aspect, scaled down: all of it") << true << QSize(150, 50) << false << QList<QRgb>{r, g, b};
        // For a 50 x 50 box the scale is max(50/300, 50/100) = 0.5, giving 150 x 50 shifted by
        // -50. Only the 50 to 100 stretch, which is the green band, stays in view.
        QTest::newRow("square box over a wide picture: its middle")
            << true << QSize(50, 50) << false << QList<QRgb>{g, g, g};
        // For a tall picture and a 40 box the scale is 0.4, giving 40 x 120 shifted up by 40. Rows
        // 40 to 80 are the green middle band.
        QTest::newRow("square box over a tall picture: its middle")
            << false << QSize(40, 40) << false << QList<QRgb>{g, g, g};
        // Anchored at the top the same crop starts at y 0, which keeps the red band.
        QTest::newRow("from the top centre: its top") << false << QSize(40, 40) << true << QList<QRgb>{r, r, r};
        QTest::newRow("scaled up") << true << QSize(600, 200) << false << QList<QRgb>{r, g, b};
    }
    void decodeCovering()
    {
        QFETCH(bool, wide);
        QFETCH(QSize, box);
        QFETCH(bool, topCentre);
        QFETCH(QList<QRgb>, bands);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("bands.png"));
        QVERIFY(bandsPicture(wide).save(path));

        const QImage image = PictureCache::decodeCovering(path, box,
                                                          topCentre ? CoverAnchor::TopCentre : CoverAnchor::Centre);
        QCOMPARE(image.size(), box);
        for (int i = 0; i < 3; ++i) {
            // The middle of each third of the box, away from the bands' edges.
            const QPoint at = wide ? QPoint(box.width() * (2 * i + 1) / 6, box.height() / 2)
                                   : QPoint(box.width() / 2, box.height() * (2 * i + 1) / 6);
            // Colours are compared by name(), which drops alpha and keeps only the RGB digits.
            QCOMPARE(QColor(image.pixel(at)).name(), QColor(bands.at(i)).name());
        }
    }

    // Items that draw one picture at one size share one decode, which comes
    // in the background; an unreadable file gives no picture.
    void pictureCacheSharesDecodes()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("shared.png"));
        QVERIFY(bandsPicture(true).save(path));
        PictureCache &cache = PictureCache::shared();
        // pictureSize reports the file's own 300 x 100, not any decoded size.
        QCOMPARE(cache.pictureSize(path), QSize(300, 100));
        QSignalSpy ready(&cache, &PictureCache::ready);

        // The first request returns a null image and starts a decode. The identical second request
        // also returns null, and the single ready signal shows that only one decode ran.
        QVERIFY(cache.picture(path, QSize(30, 10), CoverAnchor::Centre).isNull()); // started, not there yet
        QVERIFY(cache.picture(path, QSize(30, 10), CoverAnchor::Centre).isNull()); // the same decode
        QTRY_COMPARE(ready.count(), 1);
        const QImage first = cache.picture(path, QSize(30, 10), CoverAnchor::Centre);
        QCOMPARE(first.size(), QSize(30, 10));
        // An equal cacheKey shows that the second lookup hands back the same stored image.
        QCOMPARE(cache.picture(path, QSize(30, 10), CoverAnchor::Centre).cacheKey(), first.cacheKey());
        // Pending events are processed so that any extra ready signal would have arrived before
        // the count is checked again.
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 1);

        const QString missing = folder.filePath(QStringLiteral("missing.png"));
        // A missing file gives an empty size from pictureSize and a null image from
        // decodeCovering.
        QVERIFY(cache.pictureSize(missing).isEmpty());
        QVERIFY(PictureCache::decodeCovering(missing, QSize(30, 10), CoverAnchor::Centre).isNull());
    }

    void rainStreak_data()
    {
        QTest::addColumn<int>("layer");
        QTest::addColumn<int>("index");
        QTest::addColumn<qreal>("progress");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<QLineF>("line");
        // Far streak 0: fall = (0.11 + progress * 0.78) mod 1, column 0.11, drift 12, length 22 * 0.55.
        const auto far0 = [](qreal fall) {
            // x is the column times the width, 1000, plus the drift times the fall. y is fall *
            // 750 - 96. The end point lies length * 0.28 to the right of the start and the full
            // length below it.
            const qreal x0 = 0.11 * 1000 + 12 * fall;
            const qreal y0 = fall * 750 - 96;
            return QLineF(x0, y0, x0 + 12.1 * 0.28, y0 + 12.1);
        };
        // At progress 0 the fall is just the streak's own offset, 0.11.
        QTest::newRow("far 0 at progress 0") << 0 << 0 << 0.0 << false << far0(0.11);
        QTest::newRow("far 0 at progress 0.5") << 0 << 0 << 0.5 << false << far0(0.11 + 0.39);
        // Progress 1.0 gives 0.11 + 0.78 = 0.89, which is below 1, so it does not wrap.
        QTest::newRow("far 0 at the end of the clock") << 0 << 0 << 1.0 << false << far0(0.89);
        // Under reduced motion the progress is ignored, and the streak sits where progress 0 would
        // put it.
        QTest::newRow("far 0 still") << 0 << 0 << 0.42 << true << far0(0.11);
        // Near streak 3: f = 3/18, fall = (p * 1.18 + f + 0.29) mod 1, column (f * 1.13 + 0.29) mod 1,
        // drift (51 mod 26) + 12 = 37, length (39 mod 30) + 22 = 31.
        const qreal f = 3.0 / 18;
        // Here the fall is (0.295 + 0.1667 + 0.29) mod 1, about 0.752, and the column is about
        // 0.478.
        const qreal fall = std::fmod(0.25 * 1.18 + f + 0.29, 1.0);
        const qreal x0 = std::fmod(f * 1.13 + 0.29, 1.0) * 1000 + 37 * fall;
        const qreal y0 = fall * 750 - 96;
        QTest::newRow("near 3") << 1 << 3 << 0.25 << false << QLineF(x0, y0, x0 + 31 * 0.28, y0 + 31);
    }
    void rainStreak()
    {
        QFETCH(int, layer);
        QFETCH(int, index);
        QFETCH(qreal, progress);
        QFETCH(bool, reduced);
        QFETCH(QLineF, line);
        // Layer 0 is the far layer and layer 1 the near one. The canvas is 1000 x 600.
        const QLineF drawn = RainPainter(progress, reduced)
                                 .streak(rainLayers[std::size_t(layer)], index, QSizeF(1000, 600));
        // Each coordinate is allowed a 1e-9 tolerance, because the expected line comes from the
        // same arithmetic done in a different order. On failure, QVERIFY2 prints the line that was
        // drawn.
        QVERIFY2(qAbs(drawn.x1() - line.x1()) < 1e-9 && qAbs(drawn.y1() - line.y1()) < 1e-9
                     && qAbs(drawn.x2() - line.x2()) < 1e-9 && qAbs(drawn.y2() - line.y2()) < 1e-9,
                 qPrintable(QStringLiteral("drawn (%1, %2) - (%3, %4)")
                                .arg(drawn.x1())
                                .arg(drawn.y1())
                                .arg(drawn.x2())
                                .arg(drawn.y2())));
    }

    void rainPainterWhole()
    {
        const RainPainter painter(0.3, false);
        // At 800 x 600 the far layer gives 31 lines and the near layer 18. Their two streak counts
        // together must equal rainStreakCount.
        QCOMPARE(painter.paintLayer(rainLayers[0], QSizeF(800, 600)).size(), 31);
        QCOMPARE(painter.paintLayer(rainLayers[1], QSizeF(800, 600)).size(), 18);
        QCOMPARE(rainLayers[0].streaks + rainLayers[1].streaks, rainStreakCount);
        // Under reduced motion the picture does not depend on the clock.
        QCOMPARE(RainPainter(0.1, true).paintLayer(rainLayers[1], QSizeF(800, 600)),
                 RainPainter(0.9, true).paintLayer(rainLayers[1], QSizeF(800, 600)));
        // Repaints only when the clock value or the motion setting changes.
        QVERIFY(!RainPainter(0.3, false).shouldRepaint(RainPainter(0.3, false)));
        // shouldRepaint compares the progress and the reduced-motion flag. A change of 0.01 in
        // progress, or a flip of the flag alone, requires a repaint.
        QVERIFY(RainPainter(0.31, false).shouldRepaint(RainPainter(0.3, false)));
        QVERIFY(RainPainter(0.42, true).shouldRepaint(RainPainter(0.42, false)));
    }

    void clockValue_data()
    {
        QTest::addColumn<bool>("backAndForth");
        QTest::addColumn<int>("elapsedMs");
        QTest::addColumn<qreal>("value");
        // The rain: 0 to 1 in 1900 ms, then again from 0.
        QTest::newRow("rain at the start") << false << 0 << 0.0;
        QTest::newRow("rain half way") << false << 950 << 0.5;
        QTest::newRow("rain wraps to 0") << false << 1900 << 0.0;
        QTest::newRow("rain in its third round") << false << 2 * 1900 + 475 << 0.25;
        // The bars: 0 to 1 in 850 ms and back to 0 in the next 850 ms.
        QTest::newRow("bars going up") << true << 425 << 0.5;
        QTest::newRow("bars at the top") << true << 850 << 1.0;
        QTest::newRow("bars coming down") << true << 850 + 425 << 0.5;
        QTest::newRow("bars back at 0") << true << 1700 << 0.0;
        QTest::newRow("bars in a later round") << true << 3 * 1700 + 170 << 0.2;
    }
    void clockValue()
    {
        QFETCH(bool, backAndForth);
        QFETCH(int, elapsedMs);
        QFETCH(qreal, value);
        const auto shape = backAndForth ? RepeatingClock::Shape::BackAndForth : RepeatingClock::Shape::Sawtooth;
        const milliseconds period = backAndForth ? 850ms : 1900ms;
        QVERIFY(qAbs(RepeatingClock::valueAt(milliseconds(elapsedMs), period, shape) - value) < 1e-9);
    }

    // A clock moves only at its window's redraw slots, by the time it has
    // run; stopped it keeps its value and goes on from it.
    void clockRunsOnSlots()
    {
        milliseconds now{10'000};
        // A 24-hour interval keeps the real timer from ever firing during the test, so slots open
        // only when the test emits slotOpened.
        RedrawSlots redraws(24h); // the test opens the slots itself
        RepeatingClock clock(1900ms, RepeatingClock::Shape::Sawtooth);
        // The injected clock makes the elapsed time exactly what the test adds to now.
        clock.setTimeSource([&now] { return now; });
        clock.setSlots(&redraws);
        QSignalSpy ticks(&clock, &RepeatingClock::ticked);
        QVERIFY(!redraws.isTicking()); // nobody runs: no timer

        clock.runWhile(true);
        QVERIFY(redraws.isTicking());
        now += 475ms;
        // Running time has passed, but the value changes only when a slot opens.
        QCOMPARE(clock.value(), 0.0); // not before the slot
        Q_EMIT redraws.slotOpened();
        QCOMPARE(ticks.count(), 1);
        QCOMPARE(clock.value(), 0.25);

        now += 475ms;
        clock.runWhile(false);
        QVERIFY(!redraws.isTicking());
        // Stopping brings the value up to the time run so far, 950 ms, or 0.5, without waiting for
        // a slot.
        QCOMPARE(clock.value(), 0.5);
        // Time that passes while the clock is stopped is not counted.
        now += 10min;
        Q_EMIT redraws.slotOpened();
        QCOMPARE(ticks.count(), 1); // a stopped clock does not tick
        QCOMPARE(clock.value(), 0.5);

        clock.runWhile(true);
        now += 950ms;
        Q_EMIT redraws.slotOpened();
        // 950 ms before the stop plus 950 ms after it make 1900, one full period, so the value
        // wraps to 0.
        QCOMPARE(clock.value(), 0.0); // 1900 ms run in all

        clock.reset();
        QVERIFY(!clock.isRunning());
        QCOMPARE(clock.value(), 0.0);
        clock.runWhile(true);
        now += 190ms;
        Q_EMIT redraws.slotOpened();
        // After reset the clock counts from zero again: 190 / 1900 = 0.1.
        QVERIFY(qAbs(clock.value() - 0.1) < 1e-9);
    }

    // The drawings of a window share its slots: they move in the same pass
    // (one frame for all), and the ticker runs only while one of them runs.
    void drawingsShareTheirWindowsSlots()
    {
        // The 1 ms interval uses the real timer, so the ticks come through the event loop while
        // wait() runs.
        RedrawSlots redraws(1ms);
        RepeatingClock rain(1900ms, RepeatingClock::Shape::Sawtooth);
        auto bars = std::make_unique<RepeatingClock>(850ms, RepeatingClock::Shape::BackAndForth);
        rain.setSlots(&redraws);
        bars->setSlots(&redraws);
        QSignalSpy rainTicks(&rain, &RepeatingClock::ticked);
        QSignalSpy barTicks(bars.get(), &RepeatingClock::ticked);
        rain.runWhile(true);
        bars->runWhile(true);
        QVERIFY(barTicks.wait());
        // Equal tick counts show that both clocks move in the same pass of the shared slots.
        QCOMPARE(rainTicks.count(), barTicks.count());

        rain.runWhile(false);
        // The ticker keeps running as long as any clock on the slots is still running.
        QVERIFY(redraws.isTicking());
        // Destroying the running bars clock detaches it, and with no running clock left the ticker
        // stops.
        bars.reset(); // a clock that goes away leaves its slots
        QVERIFY(!redraws.isTicking());
    }

    void redrawIntervalFollowsTheBackend()
    {
        // The software backend redraws every 50 ms. For OpenGL and Vulkan the interval is 0 ms.
        QCOMPARE(redrawInterval(QSGRendererInterface::Software), 50ms);
        QCOMPARE(redrawInterval(QSGRendererInterface::OpenGL), 0ms);
        QCOMPARE(redrawInterval(QSGRendererInterface::Vulkan), 0ms);
        // Without a GPU the near rain still falls less than its mean streak
        // length per frame in a window as high as the desktop.
        const RainLayer &near = rainLayers[1];
        qreal meanLength = 0;
        for (int i = 0; i < near.streaks; ++i)
            meanLength += RainPainter::streakLength(near, i) / near.streaks;
        const qreal fallPerMs = near.speed * (900 + 150) / 1900.0;
        // This compares the fall in one software frame against the mean near-streak length.
        QVERIFY(fallPerMs * redrawInterval(QSGRendererInterface::Software).count() < meanLength);
    }

    void activityBars_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<qreal>("clock");
        QTest::addColumn<QList<qreal>>("heights");
        QTest::addColumn<qreal>("alpha");
        QList<qreal> wave;
        for (int i = 0; i < 5; ++i)
            wave << (std::sin(2 * M_PI * 0.25 + i) * 0.5 + 0.5) * 13 + 5;
        QTest::newRow("moving") << true << false << 0.25 << wave << 1.0;
        QTest::newRow("playing under reduced motion: flat at 5")
            << true << true << 0.25 << QList<qreal>{5, 5, 5, 5, 5} << 1.0;
        // When playing stops, the bars flatten at 4 with alpha 0.48. Under reduced motion while
        // playing they flatten at 5 with full alpha.
        QTest::newRow("not playing: flat at 4, dim") << false << false << 0.25 << QList<qreal>{4, 4, 4, 4, 4} << 0.48;
    }
    void activityBars()
    {
        QFETCH(bool, playing);
        QFETCH(bool, reduced);
        QFETCH(qreal, clock);
        QFETCH(QList<qreal>, heights);
        QFETCH(qreal, alpha);
        const ActivityBars bars = mossgate::activityBars(playing, reduced, clock);
        for (int i = 0; i < 5; ++i)
            QVERIFY(qAbs(bars.heights[std::size_t(i)] - heights[i]) < 1e-9);
        QCOMPARE(bars.alpha, alpha);
    }

    void activityBarPlaces()
    {
        // The first bar starts at 0 and the first gap is 3.75. Bar 4's right edge equals the
        // group's whole width.
        QCOMPARE(activityBarLeft(0), 0.0);
        QCOMPARE(activityBarLeft(1) - activityBarLeft(0) - activityBarWidth, 3.75);
        QCOMPARE(activityBarLeft(4) + activityBarWidth, activityBarsWidth);
    }
};

// QTEST_GUILESS_MAIN runs the cases on a QCoreApplication. The timers, signals and background
// decode above use its event loop.
QTEST_GUILESS_MAIN(ScreenPartsTest)
#include "tst_screen_parts.moc"
