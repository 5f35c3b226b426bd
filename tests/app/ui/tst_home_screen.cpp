// The real home screen (the QML module as the application builds it) over
// the real controller and playback engine, on the scriptable test player and
// a catalog the test answers. Everything is checked by object name.
#include <QFont>
#include <QFontMetricsF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

#include "home_rig.h"
#include "screen_window.h"
#include "ui/motion_preferences.h"
#include "ui/rain_overlay.h"
#include "ui/redraw_slots.h"
#include "ui/root_screen.h"
#include "ui/screen_text.h"

// Imports the UI module's plugin into this binary, so that the engine created for each Screen can
// resolve the module's QML types without loading a plugin library at run time.
Q_IMPORT_QML_PLUGIN(Mossgate_UiPlugin)

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Motion settings the test turns.
class ScriptedMotion final : public SystemMotionSettings
{
public:
    // The answer animationsOff() gives; init() sets it back to false before every case, so reduced
    // motion never carries over from one case to the next.
    bool off = false;
    // The answer assistiveTechnologyActive() gives; either this or off being true is what the rain
    // case treats as a request for stillness.
    bool assistive = false;
    bool animationsOff() const override { return off; }
    bool assistiveTechnologyActive() const override { return assistive; }
    // Writes both answers before emitting changed once, so listeners never see a half-updated
    // pair; the rain and bar checks read their result straight after the call, with no waiting.
    void set(bool animationsOffNow, bool assistiveNow)
    {
        off = animationsOffNow;
        assistive = assistiveNow;
        Q_EMIT changed();
    }
};

// The error panel's text after any failed fetch: the cases fail with "offline" and expect this
// sentence, so the failure's own message is never shown.
const QString unreachable = QStringLiteral("Could not reach the Cloudflare music catalog.");

// The screen in a window of its own, on a fresh controller.
struct Screen {
    // Members are destroyed in reverse order (window, then engine, then rig), and the destructor
    // body runs before all of them, so root is deleted while its controller and engine still
    // exist.
    HomeRig rig;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;

    // Preferences are seeded before the screen is shown, so the controller finds them on its first
    // start; volumeIsRemembered relies on this to see "volume 0.7" as the very first player call.
    // Empty bytes leave the rig unseeded, which means the defaults apply.
    explicit Screen(QSize size = {1280, 720}, const QByteArray &preferences = {})
    {
        if (!preferences.isEmpty())
            rig.seed(preferences);
        // Returns the root item, or null if the screen could not be built; the first loading case
        // checks it for null.
        root = test::showHomeScreen(rig, window, engine, size);
    }
    // delete on a null root does nothing, so a screen that failed to build still tears down
    // cleanly.
    ~Screen()
    {
        // The screen goes before the controller it draws.
        delete root;
    }

    // Searches the whole tree under the window's content item by object name; a missing name gives
    // null plus a warning, and text() and shown() then dereference that null.
    QQuickItem *item(const char *name) const
    {
        auto *found = window.contentItem()->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qWarning("no item named %s", name);
        return found;
    }
    // Reads the generic "text" property, so it works on any item that has one, whatever its type.
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    bool shown(const char *name) const { return item(name)->isVisible(); }
    QQuickItem *page() const { return item("page"); }

    // Scrolls the page so the item is in the window, then clicks its middle.
    void click(const char *name)
    {
        // QVERIFY inside a void helper only returns from click(); the calling case goes on, and
        // the failure is still recorded.
        QQuickItem *target = item(name);
        QVERIFY(target);
        // The centre is mapped into the page's content item, whose coordinates do not change as
        // the page scrolls, so the value stays valid after contentY is set below.
        const QPointF inPage = target->mapToItem(page()->property("contentItem").value<QQuickItem *>(),
                                                 QPointF(target->width() / 2, target->height() / 2));
        // The furthest the page can scroll. For example, a content height of 1500 in a 720-high
        // view gives 780.
        const qreal maxY = page()->property("contentHeight").toReal() - page()->height();
        // Items outside the scrolling page, such as the sticky player, are clicked where they are,
        // with no scrolling.
        const bool inPageArea = page()->isAncestorOf(target);
        if (inPageArea)
            page()->setProperty("contentY", std::clamp(inPage.y() - page()->height() / 2, 0.0, std::max(0.0, maxY)));
        // Mapped to the scene only after scrolling, so the click lands on where the item is now.
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, at);
    }

    // Scrolls the page so the item's middle is in the middle of the view.
    void bringIntoView(QQuickItem *target)
    {
        const QPointF inPage = target->mapToItem(page()->property("contentItem").value<QQuickItem *>(),
                                                 QPointF(target->width() / 2, target->height() / 2));
        const qreal maxY = page()->property("contentHeight").toReal() - page()->height();
        // Same arithmetic as click(), with no ancestor check; the caller must pass an item inside
        // the page.
        page()->setProperty("contentY", std::clamp(inPage.y() - page()->height() / 2, 0.0, std::max(0.0, maxY)));
    }
    // The middle of a slider's handle, in the window.
    QPoint handleCentre(const char *slider) const
    {
        // Reads the slider's "handle" item, so the press lands on the handle itself rather than on
        // the track.
        auto *handle = item(slider)->property("handle").value<QQuickItem *>();
        return handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    }
    // The seek positions the player was asked for, in milliseconds.
    QList<qint64> seeks() const
    {
        QList<qint64> out;
        // Each seek call's text has the millisecond target as its second space-separated field;
        // "seek 0 #1" gives 0.
        for (const QString &call : rig.player->callTexts({Kind::Seek}))
            out << call.section(QLatin1Char(' '), 1, 1).toLongLong();
        return out;
    }

    // Loading ends with this catalog; the test player makes its first track current.
    void answer(const QStringList &ids)
    {
        // Exactly one fetch must be outstanding; answering while none is pending would leave
        // nothing to complete.
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(ids);
        // Waits until the controller has left its loading state, so callers see the page built
        // from this catalog.
        QTRY_VERIFY(!rig.state->catalogLoading());
    }
};

// Three ids; the cases then expect the titles "Song a" and "Artist a" and the position badge
// "1/3".
QStringList abc()
{
    return {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
}

} // namespace

// QTEST_MAIN runs the private slots in order; initTestCase runs once, init runs before every case
// and data row, and each case builds and destroys its own Screen.
class HomeScreenTest : public QObject
{
    Q_OBJECT

    ScriptedMotion *m_motion = nullptr;

private Q_SLOTS:
    // Installs the scriptable settings once for the whole run. The object is handed to the shared
    // preferences, and m_motion keeps only a non-owning pointer to it; moving the unique_ptr
    // leaves the object's address unchanged.
    void initTestCase()
    {
        auto motion = std::make_unique<ScriptedMotion>();
        m_motion = motion.get();
        MotionPreferences::shared().setSettings(std::move(motion));
    }
    // Resets both motion answers so a case that turned on reduced motion cannot leave it on for
    // the next one.
    void init()
    {
        m_motion->set(false, false);
        // A QML error (a binding or handler that throws) fails the case.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/")));
    }

    // Before any catalog arrives, the deck shows only its loading panel and the catalog-driven
    // sections stay hidden.
    void loadingShowsPlaceholdersAndNoCatalogSections()
    {
        Screen screen;
        QVERIFY(screen.root);
        QTRY_COMPARE(screen.rig.catalog.pending.size(), 1); // the screen started its controller
        // The three deck panels (loading, full, error) are checked together, since exactly one
        // should be visible at a time.
        QVERIFY(screen.shown("deckLoading"));
        QVERIFY(!screen.shown("deckFull"));
        QVERIFY(!screen.shown("deckError"));
        QCOMPARE(screen.text("loadingLabel"), QStringLiteral("TUNING THE WORKSHOP RADIO"));
        QCOMPARE(screen.text("nowPlayingLabel"), QStringLiteral("NOW PLAYING"));
        QCOMPARE(screen.text("nowPlayingTitle"), QStringLiteral("Loading your playlist\u2026"));
        QCOMPARE(screen.text("nowPlayingArtist"), QStringLiteral("Mossgate Radio"));
        QCOMPARE(screen.text("typeBadgeText"), QStringLiteral("LIVE"));
        QVERIFY(screen.shown("currentTrackArtPlaceholder"));
        QVERIFY(!screen.shown("currentTrackArtImage"));
        QCOMPARE(screen.text("statusLine"),
                 QStringLiteral("Your Mossgate Radio catalog refreshes automatically while the app is open."));
        QVERIFY(!screen.shown("newSongsCard"));
        QVERIFY(!screen.shown("playlistQueue"));
        QVERIFY(!screen.shown("stickyPlayer"));
        QCOMPARE(screen.text("noticeText"), ScreenText::notice());
        QCOMPARE(screen.item("peopleButton")->property("toolTipText").toString(),
                 QStringLiteral("Manage listener playlists"));
    }

    // A failed fetch shows the error panel; a retry click starts a new fetch, and the panel stays
    // until that fetch ends.
    void failedFetchShowsTheErrorAndRetryRefreshes()
    {
        Screen screen;
        QTRY_COMPARE(screen.rig.catalog.pending.size(), 1);
        screen.rig.catalog.fail(QStringLiteral("offline"));
        QTRY_VERIFY(screen.shown("deckError"));
        QVERIFY(!screen.shown("deckLoading"));
        QVERIFY(!screen.shown("deckFull"));
        QCOMPARE(screen.text("deckErrorText"), unreachable);
        QCOMPARE(screen.text("retryCatalogButton"), QStringLiteral("Retry catalog"));

        screen.click("retryCatalogButton");
        // Counts every fetch since start: the first failed one plus the retry makes 2.
        QTRY_COMPARE(screen.rig.catalog.calls, 2);
        // The panel changes only when that fetch has ended.
        QVERIFY(screen.shown("deckError"));
        // Answering the retry is what replaces the error panel with the full deck.
        screen.rig.catalog.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        QVERIFY(!screen.shown("deckError"));
    }

    // A failed refresh shows the error panel even while a track is current, but it leaves the
    // already-loaded page content in place.
    void errorWinsOverAPlayingTrack()
    {
        Screen screen;
        screen.answer(abc());
        // Waits for the player to report, so a track is current before the refresh starts.
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        // The first fetch was already answered, so this refresh is the only one pending and the
        // count returns to 1.
        screen.rig.state->requestRefresh();
        QTRY_COMPARE(screen.rig.catalog.pending.size(), 1);
        screen.rig.catalog.fail(QStringLiteral("offline"));
        QTRY_VERIFY(screen.shown("deckError"));
        QVERIFY(!screen.shown("deckFull"));
        // The rest of the page keeps the last catalog.
        QCOMPARE(screen.text("nowPlayingTitle"), QStringLiteral("Song a"));
        QVERIFY(screen.shown("playlistQueue"));
    }

    // With an empty catalog the deck shows station defaults, 0:00 for both times and a disabled
    // seek bar, while the now-playing card keeps its loading title.
    void emptyCatalogShowsTheBareDeck()
    {
        Screen screen;
        screen.answer({});
        QTRY_VERIFY(screen.shown("deckFull"));
        QCOMPARE(screen.text("deckHeader"), QStringLiteral("MOSSGATE RADIO"));
        QCOMPARE(screen.text("deckTitle"), QStringLiteral("Mossgate Radio"));
        QCOMPARE(screen.text("deckArtist"), QStringLiteral("Original music from Quorvel"));
        QCOMPARE(screen.text("deckModeLine"), QStringLiteral("FULL CATALOG MODE  \u2022  REPEAT MIX ON"));
        QCOMPARE(screen.text("positionText"), QStringLiteral("0:00"));
        QCOMPARE(screen.text("durationText"), QStringLiteral("0:00"));
        QVERIFY(!screen.item("seekBar")->isEnabled());
        QVERIFY(!screen.shown("playlistQueue"));
        QVERIFY(!screen.shown("newSongsCard"));
        QCOMPARE(screen.text("nowPlayingTitle"), QStringLiteral("Loading your playlist\u2026"));
    }

    // Once the first track is current, its title and artist fill the card and the deck. Play
    // switches the header and the tooltip, and the reported times are shown as m:ss.
    void playingTrackFillsThePage()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_COMPARE(screen.text("nowPlayingTitle"), QStringLiteral("Song a"));
        QCOMPARE(screen.text("nowPlayingArtist"), QStringLiteral("Artist a"));
        QCOMPARE(screen.text("typeBadgeText"), QStringLiteral("1/3"));
        QVERIFY(screen.shown("currentTrackArtImage"));
        QCOMPARE(screen.text("deckTitle"), QStringLiteral("Song a"));
        QCOMPARE(screen.text("deckArtist"), QStringLiteral("Artist a"));
        QCOMPARE(screen.text("deckModeLine"), QStringLiteral("TRACK 1 OF 3  \u2022  REPEAT MIX ON"));
        QCOMPARE(screen.text("deckHeader"), QStringLiteral("MOSSGATE RADIO"));
        QCOMPARE(screen.item("playPauseButton")->property("toolTipText").toString(), QStringLiteral("Play"));
        QVERIFY(screen.shown("playlistQueue"));

        // Clicking play/pause sends exactly one Play call, as checked below.
        screen.click("playPauseButton");
        QTRY_COMPARE(screen.text("deckHeader"), QStringLiteral("NOW PLAYING"));
        QCOMPARE(screen.item("playPauseButton")->property("toolTipText").toString(), QStringLiteral("Pause"));
        QVERIFY(screen.item("activityBars")->property("playing").toBool());
        QVERIFY(screen.rig.player->callTexts({Kind::Play}).size() == 1);

        // 185,000 ms is 185 s, shown as 3:05, and 62,400 ms is shown as 1:02, so the fraction of a
        // second is dropped rather than rounded.
        screen.rig.player->reportDuration(std::chrono::milliseconds(185'000));
        screen.rig.player->reportPosition(std::chrono::milliseconds(62'400));
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("1:02"));
        QCOMPARE(screen.text("durationText"), QStringLiteral("3:05"));
        QVERIFY(screen.item("seekBar")->isEnabled());
        // The seek bar works in milliseconds: its value is the position and its "to" is the
        // duration.
        QCOMPARE(screen.item("seekBar")->property("value").toDouble(), 62400.0);
        QCOMPARE(screen.item("seekBar")->property("to").toDouble(), 185000.0);
    }

    // Keys are stored as int because the column type is int; each row gives the exact call text
    // the player must receive. From the first of three tracks, the right arrow expects "#1" and
    // the left arrow "#2".
    void shortcutsWorkWithoutAClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("call");
        QTest::newRow("space plays") << int(Qt::Key_Space) << "play";
        QTest::newRow("right skips ahead") << int(Qt::Key_Right) << "seek 0 #1";
        QTest::newRow("left skips back") << int(Qt::Key_Left) << "seek 0 #2";
    }
    void shortcutsWorkWithoutAClick()
    {
        QFETCH(int, key);
        QFETCH(QString, call);
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        // Clears the calls made during start-up, so only what the key press causes is searched.
        screen.rig.player->clearCalls();
        // No click comes first, so the case proves the shortcuts have focus from the moment the
        // screen is shown.
        QTest::keyClick(&screen.window, Qt::Key(key));
        // On failure, every recorded call is printed, joined by commas.
        QTRY_VERIFY2(screen.rig.player->callTexts().contains(call),
                     qPrintable(screen.rig.player->callTexts().join(QLatin1String(", "))));
    }

    // After a button click, Space must still reach the shortcuts and pause the playback that Space
    // started.
    void spaceTogglesBackToPause()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(screen.rig.audioHandler->isPlaying());
        // A click on a button does not take the shortcuts' focus.
        screen.click("nextButton");
        // Waits for the next-track call, so the second Space acts on the new entry.
        QTRY_VERIFY(screen.rig.player->callTexts().contains(QStringLiteral("seek 0 #1")));
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(!screen.rig.audioHandler->isPlaying());
        // Exactly one Pause call, so Space toggled once rather than repeating.
        QCOMPARE(screen.rig.player->callTexts({Kind::Pause}).size(), 1);
    }

    // Rows give the window width, whether the large lockup shows, the column's x and width, and
    // the sticky player's side inset. At 720 the margins are 28 (720 − 56 = 664); at 719.5 they
    // are 16 (719.5 − 32 = 687.5); at 1600 the column is capped at 1320 and centred ((1600 − 1320)
    // / 2 + 28 = 168, and 1320 − 56 = 1264).
    void layoutModes_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<bool>("largeLockup");
        QTest::addColumn<qreal>("columnX");
        QTest::addColumn<qreal>("columnWidth");
        QTest::addColumn<qreal>("stickyInset");
        QTest::newRow("720 is wide") << 720.0 << true << 28.0 << 664.0 << 28.0;
        QTest::newRow("719.5 is compact") << 719.5 << false << 16.0 << 687.5 << 12.0;
        QTest::newRow("a wide window keeps a 1320 column, centred") << 1600.0 << true << 168.0 << 1264.0 << 28.0;
    }
    void layoutModes()
    {
        QFETCH(qreal, width);
        QFETCH(bool, largeLockup);
        QFETCH(qreal, columnX);
        QFETCH(qreal, columnWidth);
        QFETCH(qreal, stickyInset);
        // Starts wide, so each row narrows the layout from the widest state rather than from the
        // default size.
        Screen screen(QSize(1600, 720));
        screen.answer(abc());
        screen.root->setWidth(width);
        // Waits on the column's width, because the relayout after setWidth is not immediate.
        QTRY_COMPARE(screen.item("pageColumn")->width(), columnWidth);
        QCOMPARE(screen.shown("largeLockup"), largeLockup);
        QCOMPARE(screen.item("pageColumn")->x(), columnX);
        // The lockup's subtitle may show only in the large mode.
        QVERIFY(!screen.shown("lockupSubtitle") || largeLockup);
        QVERIFY(screen.shown("compactLockup"));
        // The compact lockup is always shown, and it sits on the same margin as the column: 28
        // when wide, 16 when compact.
        QCOMPARE(screen.item("compactLockup")->x(), largeLockup ? 28.0 : 16.0);
        QCOMPARE(screen.item("stickyPlayer")->x(), stickyInset);
        // The sticky player spans the width minus both insets; at 720, that is 720 − 56 = 664.
        QCOMPARE(screen.item("stickyPlayer")->width(), width - 2 * stickyInset);
        // The backdrop spans the window whatever the column.
        QCOMPARE(screen.item("backdrop")->width(), width);
    }

    // Line heights are multiples of the font size: the large lockup's title
    // takes 31 (its size) and the subtitle sits 5 below it; the closing
    // notice's lines are 1.45 of 11 apart.
    void lineHeightsFollowTheFontSize()
    {
        Screen screen;
        QQuickItem *large = screen.item("largeLockup");
        auto *title = large->findChild<QQuickItem *>(QStringLiteral("lockupTitleLine"));
        auto *subtitle = large->findChild<QQuickItem *>(QStringLiteral("lockupSubtitle"));
        QVERIFY(title && subtitle);
        // Waits until layout has given the title line its height of 31.
        QTRY_COMPARE(title->height(), 31.0);
        QTRY_COMPARE(subtitle->y() - title->y(), 31.0 + 5.0); // once the column is laid out
        // The compact lockup's title line takes 16.
        QCOMPARE(screen.item("compactLockupTitleLine")->height(), 16.0);
        // The glyphs stay in their line: the capitals' tops and the baseline.
        auto *glyphs = large->findChild<QQuickItem *>(QStringLiteral("lockupTitle"));
        // The metrics come from the font the text item actually uses, so the check follows any
        // font it resolves to.
        const QFontMetricsF metrics(glyphs->property("font").value<QFont>());
        const qreal baseline = glyphs->y() + metrics.ascent();
        // Baseline = y + ascent; the capitals' top (baseline − capHeight) must not go above the
        // line, and the baseline must not go below it at 31.
        QVERIFY2(baseline - metrics.capHeight() >= 0 && baseline <= 31, qPrintable(QString::number(baseline)));

        QQuickItem *notice = screen.item("noticeText");
        // At 600 wide the notice must wrap, which makes the height check below cover more than one
        // line.
        screen.root->setWidth(600); // the notice wraps
        QTRY_VERIFY(notice->property("lineCount").toInt() >= 2);
        // For example, 2 lines give 2 × 11 × 1.45 = 31.9.
        QCOMPARE(notice->height(), notice->property("lineCount").toInt() * 11 * 1.45);
    }

    // The sticky player appears only when the page is scrolled past 190: it shows at 191 and hides
    // again at 190.
    void stickyPlayerShowsPast190()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QQuickItem *page = screen.page();
        page->setProperty("contentY", 191.0);
        QTRY_VERIFY(screen.shown("stickyPlayer"));
        QCOMPARE(screen.text("stickyTitle"), QStringLiteral("Song a"));
        QCOMPARE(screen.item("stickyPlayPause")->property("toolTipText").toString(), QStringLiteral("Play (Space)"));
        QCOMPARE(screen.item("stickyPrevious")->property("toolTipText").toString(),
                 QStringLiteral("Previous track (Left Arrow)"));
        QCOMPARE(screen.item("stickyNext")->property("toolTipText").toString(),
                 QStringLiteral("Next track (Right Arrow)"));
        QCOMPARE(screen.item("backToPlayerButton")->property("toolTipText").toString(),
                 QStringLiteral("Back to player"));
        // Its presence does not change the page.
        QCOMPARE(page->property("contentHeight").toReal(), screen.item("pageColumn")->height() + 16 + 112);

        page->setProperty("contentY", 190.0);
        QTRY_VERIFY(!screen.shown("stickyPlayer"));
    }

    // The sticky button's tooltip tracks the play state, whether the change comes from its own
    // click or from Space.
    void stickyPlayerFollowsThePlayState()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        // 400 is well past the 190 threshold, so the sticky player is shown.
        screen.page()->setProperty("contentY", 400.0);
        QTRY_VERIFY(screen.shown("stickyPlayer"));
        screen.click("stickyPlayPause");
        QTRY_COMPARE(screen.item("stickyPlayPause")->property("toolTipText").toString(),
                     QStringLiteral("Pause (Space)"));
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_COMPARE(screen.item("stickyPlayPause")->property("toolTipText").toString(), QStringLiteral("Play (Space)"));
    }

    // Back to player scrolls from the bottom to the offset screen::revealOffset computes for the
    // deck, and the controller records the same offset.
    void backToPlayerScrollsTheDeckIntoPlace()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QQuickItem *page = screen.page();
        // The page is laid out again with the queue in it.
        QTRY_VERIFY(page->property("contentHeight").toReal() - page->height() > 600);
        // The furthest scroll position, measured after the queue has made the page taller.
        const qreal bottom = page->property("contentHeight").toReal() - page->height();
        page->setProperty("contentY", bottom);
        QTRY_VERIFY(screen.shown("stickyPlayer"));

        QQuickItem *deck = screen.item("playerDeck");
        // The deck's top in page coordinates is the column's y plus the deck's y within the
        // column.
        const qreal deckTop = screen.item("pageColumn")->y() + deck->y();
        // Computed from the deck's top and height, the view's height, the furthest scroll and the
        // factor 0.08; the click must land on exactly this value.
        const qreal expected = screen::revealOffset(deckTop, deck->height(), page->height(), bottom, 0.08);
        // Ensures the click really moves the page, neither to the top nor staying at the bottom.
        QVERIFY(expected > 0 && expected < bottom);
        screen.click("backToPlayerButton");
        QTRY_COMPARE(page->property("contentY").toReal(), expected);
        QCOMPARE(screen.rig.state->scrollOffset(), expected);
        // Whether the sticky player stays depends only on whether that offset is past 190.
        QCOMPARE(screen.shown("stickyPlayer"), expected > 190);
    }

    // Mute drops the level to 0 and restore brings back 0.7, not the earlier 100%. Seeking needs a
    // known duration, and a click on the bar's middle seeks to about half the track.
    void deckVolumeAndSeek()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QCOMPARE(screen.text("volumeText"), QStringLiteral("100%"));
        QCOMPARE(screen.item("muteButton")->property("toolTipText").toString(), QStringLiteral("Mute"));

        screen.click("muteButton");
        QTRY_COMPARE(screen.text("volumeText"), QStringLiteral("0%"));
        QCOMPARE(screen.item("muteButton")->property("toolTipText").toString(), QStringLiteral("Restore sound"));
        screen.click("muteButton");
        QTRY_COMPARE(screen.text("volumeText"), QStringLiteral("70%"));
        // The list holds exactly these two calls, so the default 100% at start sent no volume
        // call.
        QCOMPARE(screen.rig.player->callTexts({Kind::SetVolume}),
                 QStringList({QStringLiteral("volume 0"), QStringLiteral("volume 0.7")}));

        // Without a duration the bar ignores the listener.
        screen.rig.player->clearCalls();
        screen.click("seekBar");
        // A fixed wait, because an absent call cannot be polled for.
        QTest::qWait(50);
        QVERIFY(screen.rig.player->callTexts({Kind::Seek}).isEmpty());

        screen.rig.player->reportDuration(std::chrono::milliseconds(200'000));
        QTRY_VERIFY(screen.item("seekBar")->isEnabled());
        screen.click("seekBar");
        QTRY_COMPARE(screen.rig.player->callTexts({Kind::Seek}).size(), 1);
        const QString seek = screen.rig.player->callTexts({Kind::Seek}).constFirst();
        const qint64 target = seek.section(QLatin1Char(' '), 1, 1).toLongLong();
        // The bar's middle of 200,000 ms is about 100,000; the range allows for the handle's size
        // and the bar's padding.
        QVERIFY2(target > 80'000 && target < 120'000, qPrintable(seek));
    }

    // Whenever the listener wants sound and the player is still opening or
    // waiting for data (a switch during an outage, a reconnection, a slow
    // server), or no sound output can take it, the deck says so, bars
    // standing still, and the pause button stays; the mini player's label
    // says the same.
    void deckSaysBufferingWhileSoundIsOnItsWay_data()
    {
        // Rows give whether the listener wants sound, the player's processing state, whether an
        // output exists, and then the expected deck header, bar motion, tooltip and mini-player
        // label. A paused row keeps the station header and the "Play" tooltip whatever the state.
        QTest::addColumn<bool>("wanted");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("output");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("barsMove");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("miniLabel");
        using audio::ProcessingState;
        QTest::newRow("loading") << true << int(ProcessingState::Loading) << true << "BUFFERING" << false << "Pause"
                                 << "BUFFERING";
        QTest::newRow("buffering") << true << int(ProcessingState::Buffering) << true << "BUFFERING" << false << "Pause"
                                   << "BUFFERING";
        QTest::newRow("ready") << true << int(ProcessingState::Ready) << true << "NOW PLAYING" << true << "Pause"
                               << "NOW PLAYING";
        QTest::newRow("no sound output") << true << int(ProcessingState::Ready) << false << "NO SOUND OUTPUT" << false
                                         << "Pause"
                                         << "NO SOUND OUTPUT";
        QTest::newRow("paused, loading") << false << int(ProcessingState::Loading) << true << "MOSSGATE RADIO" << false
                                         << "Play"
                                         << "NOW PLAYING";
        QTest::newRow("paused, no sound output")
            << false << int(ProcessingState::Ready) << false << "MOSSGATE RADIO" << false << "Play"
            << "NOW PLAYING";
    }
    void deckSaysBufferingWhileSoundIsOnItsWay()
    {
        QFETCH(bool, wanted);
        QFETCH(int, state);
        QFETCH(bool, output);
        QFETCH(QString, header);
        QFETCH(bool, barsMove);
        QFETCH(QString, button);
        QFETCH(QString, miniLabel);
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        // Space and then Next leave the player wanted and opening the next entry, which is the
        // situation the reported state then describes.
        if (wanted) {
            QTest::keyClick(&screen.window, Qt::Key_Space);
            QTRY_COMPARE(screen.text("deckHeader"), QStringLiteral("NOW PLAYING"));
            // Next during an outage: the player opens the next entry and waits.
            screen.click("nextButton");
            QTRY_VERIFY(screen.rig.player->callTexts().contains(QStringLiteral("seek 0 #1")));
        }
        // Output availability is reported before the state, so the header is judged on both at
        // once.
        screen.rig.player->reportOutputAvailable(output);
        screen.rig.player->reportState(wanted, audio::ProcessingState(state));
        QTRY_COMPARE(screen.text("deckHeader"), header);
        QCOMPARE(screen.item("activityBars")->property("playing").toBool(), barsMove);
        QCOMPARE(screen.item("playPauseButton")->property("toolTipText").toString(), button);
        QCOMPARE(screen.text("stickyLabel"), miniLabel);
        // For rows without output, an output then appears: wanted rows switch to NOW PLAYING with
        // moving bars, and paused rows keep their header.
        if (!output) {
            // Sound flows once an output appears.
            screen.rig.player->reportOutputAvailable(true);
            QTRY_COMPARE(screen.text("deckHeader"), wanted ? QStringLiteral("NOW PLAYING") : header);
            QCOMPARE(screen.item("activityBars")->property("playing").toBool(), wanted);
        }
        if (wanted) {
            // The listener can still stop it.
            screen.click("playPauseButton");
            QTRY_COMPARE(screen.text("deckHeader"), QStringLiteral("MOSSGATE RADIO"));
            QVERIFY(!screen.rig.audioHandler->playbackWanted());
        }
    }

    // A held seek handle stays under the pointer whatever playback does; the
    // release seeks to where it is, in the track that was grabbed, and not
    // at all once that track has ended.
    void heldSeekHandleStaysUnderThePointer_data()
    {
        // Rows: drag distance, whether the player moves to the next track while held, and how many
        // seeks the release itself asks for. Only the row that is held still and keeps its track
        // seeks at release.
        QTest::addColumn<int>("dragBy");         // pixels to the right while held
        QTest::addColumn<bool>("trackEnds");     // the player moves on while held
        QTest::addColumn<int>("seeksAtRelease"); // seeks asked at the release
        QTest::newRow("held still") << 0 << false << 1;
        QTest::newRow("dragged, then held") << 120 << false << 0;
        QTest::newRow("the track ends while held") << 0 << true << 0;
        QTest::newRow("dragged, the track ends") << 120 << true << 0;
    }
    void heldSeekHandleStaysUnderThePointer()
    {
        QFETCH(int, dragBy);
        QFETCH(bool, trackEnds);
        QFETCH(int, seeksAtRelease);
        Screen screen;
        screen.answer(abc());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(screen.rig.audioHandler->isPlaying());
        // 50,000 of 200,000 ms puts the handle a quarter of the way along.
        screen.rig.player->reportDuration(std::chrono::milliseconds(200'000));
        screen.rig.player->reportPosition(std::chrono::milliseconds(50'000));
        QQuickItem *bar = screen.item("seekBar");
        QTRY_VERIFY(bar->isEnabled());
        QTRY_COMPARE(bar->property("value").toDouble(), 50'000.0);
        screen.bringIntoView(bar);
        // Waits until the scroll stops, so the handle's centre read next stays valid for the
        // press.
        QTRY_VERIFY(!screen.page()->property("moving").toBool());
        // From here on, only seeks caused by the grab are counted.
        screen.rig.player->clearCalls();

        const QPoint grabbed = screen.handleCentre("seekBar");
        QTest::mousePress(&screen.window, Qt::LeftButton, {}, grabbed);
        QPoint at = grabbed;
        // Four moves of a quarter each, so 120 px goes 30, 60, 90, 120; with dragBy 0 the loop
        // does not run.
        for (int step = 1; step <= 4 && dragBy; ++step) {
            at = grabbed + QPoint(dragBy * step / 4, 0);
            QTest::mouseMove(&screen.window, at);
        }
        // The value, text and seek count at this moment are the baseline that the playback reports
        // below must not disturb.
        const double held = bar->property("value").toDouble();
        const QString heldText = screen.text("positionText");
        const int seeksWhileHeld = int(screen.seeks().size());
        if (dragBy) { // a drag seeks at once, to where the handle goes
            QVERIFY2(held > 60'000, qPrintable(QString::number(held)));
            QVERIFY(seeksWhileHeld >= 1);
            // The latest seek during the drag must be within 1 ms of the handle's value.
            QVERIFY(std::abs(screen.seeks().constLast() - qint64(held)) <= 1);
        } else {
            QCOMPARE(seeksWhileHeld, 0);
        }

        // Playback goes on (or on to the next track) while the handle is held.
        if (trackEnds) {
            // Moves the player to the second entry with a new 180,000 ms duration, as if the
            // grabbed track had ended.
            screen.rig.player->reportIndex(1);
            screen.rig.player->reportDuration(std::chrono::milliseconds(180'000));
        }
        // Five reports, one second apart, after the held value; processEvents then delivers them
        // before the checks.
        for (int second = 1; second <= 5; ++second)
            screen.rig.player->reportPosition(std::chrono::milliseconds(qint64(held) + second * 1000));
        QCoreApplication::processEvents();
        QCOMPARE(bar->property("value").toDouble(), held);
        QCOMPARE(screen.handleCentre("seekBar"), at);
        QCOMPARE(screen.text("positionText"), heldText);

        QTest::mouseRelease(&screen.window, Qt::LeftButton, {}, at);
        const QList<qint64> seeks = screen.seeks();
        // The release adds exactly seeksAtRelease calls to those made while held.
        QCOMPARE(seeks.size(), seeksWhileHeld + seeksAtRelease);
        if (seeksAtRelease) // back to where the handle is, not where playback got to
            QVERIFY2(std::abs(seeks.constLast() - qint64(held)) <= 600, qPrintable(QString::number(seeks.constLast())));
        // Released, the bar follows playback again.
        screen.rig.player->reportPosition(std::chrono::milliseconds(90'000));
        // The bar follows reports again, reaching the 90,000 that was just reported.
        QTRY_COMPARE(bar->property("value").toDouble(), 90'000.0);
    }

    // The listener's volume survives a restart: stored once a drag ends (not
    // on every step), applied at start before anything plays; a stored value
    // that cannot be used means the default.
    void volumeIsRemembered()
    {
        // Carries the preferences file from the first screen into the second, as a restart would.
        QByteArray stored;
        {
            Screen screen;
            screen.answer(abc());
            QQuickItem *bar = screen.item("volumeBar");
            QTRY_VERIFY(bar->isVisible());
            screen.bringIntoView(bar);
            QTRY_VERIFY(!screen.page()->property("moving").toBool());
            const QPoint from = screen.handleCentre("volumeBar");
            QTest::mousePress(&screen.window, Qt::LeftButton, {}, from);
            // Five moves of 22 px to the left, 110 px in all, matching the release point below.
            for (int step = 1; step <= 5; ++step)
                QTest::mouseMove(&screen.window, from - QPoint(22 * step, 0));
            QTRY_VERIFY(screen.rig.audioHandler->volume() < 0.6);
            // At least two volume calls during the drag show that the level is applied live, step
            // by step.
            QVERIFY(screen.rig.player->callTexts({Kind::SetVolume}).size() >= 2);
            QCOMPARE(screen.rig.json().contains("player_volume"), false); // not while dragging
            QTest::mouseRelease(&screen.window, Qt::LeftButton, {}, from - QPoint(110, 0));
            const double chosen = screen.rig.audioHandler->volume();
            QTRY_VERIFY(screen.rig.json().contains("player_volume"));
            // The stored value equals the handler's level exactly.
            QCOMPARE(screen.rig.json()["player_volume"].get<double>(), chosen);
            // The mute button's levels are stored as well.
            screen.click("muteButton");
            QTRY_COMPARE(screen.rig.json()["player_volume"].get<double>(), 0.0);
            screen.click("muteButton");
            QTRY_COMPARE(screen.rig.json()["player_volume"].get<double>(), 0.7);
            stored = screen.rig.file();
        }
        {
            // The second screen starts on the saved file, as after a restart.
            Screen screen(QSize(1280, 720), stored);
            screen.answer(abc());
            QTRY_COMPARE(screen.text("volumeText"), QStringLiteral("70%"));
            // Play and queue calls are included, so index 0 proves the stored volume reached the
            // player before any queue or play call.
            const QStringList calls = screen.rig.player->callTexts({Kind::SetVolume, Kind::SetQueue, Kind::Play});
            QVERIFY2(calls.indexOf(QStringLiteral("volume 0.7")) == 0, qPrintable(calls.join(", ")));
        }
    }

    void unusableStoredVolumeMeansTheDefault_data()
    {
        QTest::addColumn<QByteArray>("preferences");
        QTest::addColumn<QString>("shown");
        // 0.48 is within [0, 1] and is shown as 48%; a text, a value above 1 or below 0, or null
        // all fall back to 100%.
        QTest::newRow("0.48") << QByteArray(R"({"player_volume":0.48})") << "48%";
        QTest::newRow("a text") << QByteArray(R"({"player_volume":"loud"})") << "100%";
        QTest::newRow("above 1") << QByteArray(R"({"player_volume":1.5})") << "100%";
        QTest::newRow("below 0") << QByteArray(R"({"player_volume":-0.1})") << "100%";
        QTest::newRow("null") << QByteArray(R"({"player_volume":null})") << "100%";
    }
    void unusableStoredVolumeMeansTheDefault()
    {
        QFETCH(QByteArray, preferences);
        QFETCH(QString, shown);
        Screen screen(QSize(1280, 720), preferences);
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        QTRY_COMPARE(screen.text("volumeText"), shown);
        // Nothing was written over what was stored.
        const auto before = nlohmann::ordered_json::parse(preferences.cbegin(), preferences.cend());
        // Comparing the serialised values shows the unusable entry is left as it was stored, for
        // example still "loud".
        QCOMPARE(QString::fromStdString(screen.rig.json()["player_volume"].dump()),
                 QString::fromStdString(before["player_volume"].dump()));
    }

    void rainStandsStillUnderReducedMotionAndWhileHidden()
    {
        Screen screen;
        auto *rain = qobject_cast<RainOverlay *>(screen.item("rainOverlay"));
        QVERIFY(rain);
        // Waits until the overlay runs and its progress has advanced past 0.
        QTRY_VERIFY(rain->isRunning());
        QTRY_VERIFY(rain->progress() > 0);

        m_motion->set(true, false);
        QVERIFY(rain->reducedMotion());
        // Checked without waiting: the changed signal stops the overlay at once.
        QVERIFY(!rain->isRunning());
        const qreal stoppedAt = rain->progress();
        // The painter draws the fixed still progress, while the overlay keeps the value it stopped
        // at.
        QCOMPARE(rain->painter().progress(), stillRainProgress);
        QTest::qWait(60);
        // After 60 ms, the progress has not moved.
        QCOMPARE(rain->progress(), stoppedAt);

        m_motion->set(false, false);
        // Switching the setting back restarts the overlay at once.
        QVERIFY(rain->isRunning());
        // An assistive technology also asks for stillness.
        m_motion->set(false, true);
        QVERIFY(!rain->isRunning());
        m_motion->set(false, false);

        // A hidden window ticks no clock and resumes where it stopped.
        screen.window.hide();
        QTRY_VERIFY(!rain->isRunning());
        QVERIFY(!RedrawSlots::of(&screen.window)->isTicking()); // no timer wakes the process
        // The progress at hiding time, which must hold while the window is hidden.
        const qreal hiddenAt = rain->progress();
        QTest::qWait(60);
        QCOMPARE(rain->progress(), hiddenAt);
        screen.window.show();
        // Showing the window again restarts the clock.
        QTRY_VERIFY(rain->isRunning());
    }

    // A position reported while the window is hidden is not drawn, and it appears once the window
    // is shown again.
    void deckCatchesUpAfterTheWindowWasHidden()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        screen.rig.player->reportDuration(std::chrono::milliseconds(185'000));
        screen.rig.player->reportPosition(std::chrono::milliseconds(3'000));
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("0:03"));
        screen.window.hide();
        // Waits until the window is really unexposed before reporting the new position.
        QTRY_VERIFY(!screen.item("activityBars")->window()->isExposed());
        screen.rig.player->reportPosition(std::chrono::milliseconds(64'000));
        QCoreApplication::processEvents();
        QCOMPARE(screen.text("positionText"), QStringLiteral("0:03")); // nothing to draw while hidden
        screen.window.show();
        // 64,000 ms is shown as 1:04.
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("1:04"));
    }

    // running stays false until playback starts, goes false under reduced motion while playing,
    // and goes false again on pause.
    void activityBarsFollowPlayback()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        QQuickItem *bars = screen.item("activityBars");
        // Before Space there is no playback, so the bars do not run.
        QVERIFY(!bars->property("running").toBool());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(bars->property("running").toBool());
        m_motion->set(true, false);
        QVERIFY(!bars->property("running").toBool()); // held flat: no frames needed
        m_motion->set(false, false);
        QVERIFY(bars->property("running").toBool());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        // After the second Space, playback stops and the bars stop running.
        QTRY_VERIFY(!bars->property("playing").toBool());
        QVERIFY(!bars->property("running").toBool());
    }
};

// Creates the application and runs every private slot of HomeScreenTest, including each data row.
QTEST_MAIN(HomeScreenTest)
#include "tst_home_screen.moc"
