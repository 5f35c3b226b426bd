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
#include "ui/root_screen.h"
#include "ui/screen_text.h"

Q_IMPORT_QML_PLUGIN(Mossgate_UiPlugin)

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Motion settings the test turns.
class ScriptedMotion final : public SystemMotionSettings
{
public:
    bool off = false;
    bool assistive = false;
    bool animationsOff() const override { return off; }
    bool assistiveTechnologyActive() const override { return assistive; }
    void set(bool animationsOffNow, bool assistiveNow)
    {
        off = animationsOffNow;
        assistive = assistiveNow;
        Q_EMIT changed();
    }
};

const QString unreachable = QStringLiteral("Could not reach the Cloudflare music catalog.");

// The screen in a window of its own, on a fresh controller.
struct Screen {
    HomeRig rig;
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;

    explicit Screen(QSize size = {1280, 720}) { root = test::showHomeScreen(rig, window, engine, size); }
    ~Screen()
    {
        // The screen goes before the controller it draws.
        delete root;
    }

    QQuickItem *item(const char *name) const
    {
        auto *found = window.contentItem()->findChild<QQuickItem *>(QLatin1String(name));
        if (!found)
            qWarning("no item named %s", name);
        return found;
    }
    QString text(const char *name) const { return item(name)->property("text").toString(); }
    bool shown(const char *name) const { return item(name)->isVisible(); }
    QQuickItem *page() const { return item("page"); }

    // Scrolls the page so the item is in the window, then clicks its middle.
    void click(const char *name)
    {
        QQuickItem *target = item(name);
        QVERIFY(target);
        const QPointF inPage = target->mapToItem(page()->property("contentItem").value<QQuickItem *>(),
                                                 QPointF(target->width() / 2, target->height() / 2));
        const qreal maxY = page()->property("contentHeight").toReal() - page()->height();
        const bool inPageArea = page()->isAncestorOf(target);
        if (inPageArea)
            page()->setProperty("contentY", std::clamp(inPage.y() - page()->height() / 2, 0.0, std::max(0.0, maxY)));
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, {}, at);
    }

    // Loading ends with this catalog; the test player makes its first track current.
    void answer(const QStringList &ids)
    {
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(ids);
        QTRY_VERIFY(!rig.state->catalogLoading());
    }
};

QStringList abc()
{
    return {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
}

} // namespace

class HomeScreenTest : public QObject
{
    Q_OBJECT

    ScriptedMotion *m_motion = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        auto motion = std::make_unique<ScriptedMotion>();
        m_motion = motion.get();
        MotionPreferences::shared().setSettings(std::move(motion));
    }
    void init()
    {
        m_motion->set(false, false);
        // A QML error (a binding or handler that throws) fails the case.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/")));
    }

    void loadingShowsPlaceholdersAndNoCatalogSections()
    {
        Screen screen;
        QVERIFY(screen.root);
        QTRY_COMPARE(screen.rig.catalog.pending.size(), 1); // the screen started its controller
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
        QTRY_COMPARE(screen.rig.catalog.calls, 2);
        // The panel changes only when that fetch has ended.
        QVERIFY(screen.shown("deckError"));
        screen.rig.catalog.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        QVERIFY(!screen.shown("deckError"));
    }

    void errorWinsOverAPlayingTrack()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        screen.rig.state->requestRefresh();
        QTRY_COMPARE(screen.rig.catalog.pending.size(), 1);
        screen.rig.catalog.fail(QStringLiteral("offline"));
        QTRY_VERIFY(screen.shown("deckError"));
        QVERIFY(!screen.shown("deckFull"));
        // The rest of the page keeps the last catalog.
        QCOMPARE(screen.text("nowPlayingTitle"), QStringLiteral("Song a"));
        QVERIFY(screen.shown("playlistQueue"));
    }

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

        screen.click("playPauseButton");
        QTRY_COMPARE(screen.text("deckHeader"), QStringLiteral("NOW PLAYING"));
        QCOMPARE(screen.item("playPauseButton")->property("toolTipText").toString(), QStringLiteral("Pause"));
        QVERIFY(screen.item("activityBars")->property("playing").toBool());
        QVERIFY(screen.rig.player->callTexts({Kind::Play}).size() == 1);

        screen.rig.player->reportDuration(std::chrono::milliseconds(185'000));
        screen.rig.player->reportPosition(std::chrono::milliseconds(62'400));
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("1:02"));
        QCOMPARE(screen.text("durationText"), QStringLiteral("3:05"));
        QVERIFY(screen.item("seekBar")->isEnabled());
        QCOMPARE(screen.item("seekBar")->property("value").toDouble(), 62400.0);
        QCOMPARE(screen.item("seekBar")->property("to").toDouble(), 185000.0);
    }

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
        screen.rig.player->clearCalls();
        QTest::keyClick(&screen.window, Qt::Key(key));
        QTRY_VERIFY2(screen.rig.player->callTexts().contains(call),
                     qPrintable(screen.rig.player->callTexts().join(QLatin1String(", "))));
    }

    void spaceTogglesBackToPause()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(screen.rig.audioHandler->isPlaying());
        // A click on a button does not take the shortcuts' focus.
        screen.click("nextButton");
        QTRY_VERIFY(screen.rig.player->callTexts().contains(QStringLiteral("seek 0 #1")));
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(!screen.rig.audioHandler->isPlaying());
        QCOMPARE(screen.rig.player->callTexts({Kind::Pause}).size(), 1);
    }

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
        Screen screen(QSize(1600, 720));
        screen.answer(abc());
        screen.root->setWidth(width);
        QTRY_COMPARE(screen.item("pageColumn")->width(), columnWidth);
        QCOMPARE(screen.shown("largeLockup"), largeLockup);
        QCOMPARE(screen.item("pageColumn")->x(), columnX);
        QVERIFY(!screen.shown("lockupSubtitle") || largeLockup);
        QVERIFY(screen.shown("compactLockup"));
        QCOMPARE(screen.item("compactLockup")->x(), largeLockup ? 28.0 : 16.0);
        QCOMPARE(screen.item("stickyPlayer")->x(), stickyInset);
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
        QTRY_COMPARE(title->height(), 31.0);
        QTRY_COMPARE(subtitle->y() - title->y(), 31.0 + 5.0); // once the column is laid out
        QCOMPARE(screen.item("compactLockupTitleLine")->height(), 16.0);
        // The glyphs stay in their line: the capitals' tops and the baseline.
        auto *glyphs = large->findChild<QQuickItem *>(QStringLiteral("lockupTitle"));
        const QFontMetricsF metrics(glyphs->property("font").value<QFont>());
        const qreal baseline = glyphs->y() + metrics.ascent();
        QVERIFY2(baseline - metrics.capHeight() >= 0 && baseline <= 31, qPrintable(QString::number(baseline)));

        QQuickItem *notice = screen.item("noticeText");
        screen.root->setWidth(600); // the notice wraps
        QTRY_VERIFY(notice->property("lineCount").toInt() >= 2);
        QCOMPARE(notice->height(), notice->property("lineCount").toInt() * 11 * 1.45);
    }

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

    void stickyPlayerFollowsThePlayState()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        screen.page()->setProperty("contentY", 400.0);
        QTRY_VERIFY(screen.shown("stickyPlayer"));
        screen.click("stickyPlayPause");
        QTRY_COMPARE(screen.item("stickyPlayPause")->property("toolTipText").toString(),
                     QStringLiteral("Pause (Space)"));
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_COMPARE(screen.item("stickyPlayPause")->property("toolTipText").toString(), QStringLiteral("Play (Space)"));
    }

    void backToPlayerScrollsTheDeckIntoPlace()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        QQuickItem *page = screen.page();
        // The page is laid out again with the queue in it.
        QTRY_VERIFY(page->property("contentHeight").toReal() - page->height() > 600);
        const qreal bottom = page->property("contentHeight").toReal() - page->height();
        page->setProperty("contentY", bottom);
        QTRY_VERIFY(screen.shown("stickyPlayer"));

        QQuickItem *deck = screen.item("playerDeck");
        const qreal deckTop = screen.item("pageColumn")->y() + deck->y();
        const qreal expected = screen::revealOffset(deckTop, deck->height(), page->height(), bottom, 0.08);
        QVERIFY(expected > 0 && expected < bottom);
        screen.click("backToPlayerButton");
        QTRY_COMPARE(page->property("contentY").toReal(), expected);
        QCOMPARE(screen.rig.state->scrollOffset(), expected);
        QCOMPARE(screen.shown("stickyPlayer"), expected > 190);
    }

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
        QCOMPARE(screen.rig.player->callTexts({Kind::SetVolume}),
                 QStringList({QStringLiteral("volume 0"), QStringLiteral("volume 0.7")}));

        // Without a duration the bar ignores the listener.
        screen.rig.player->clearCalls();
        screen.click("seekBar");
        QTest::qWait(50);
        QVERIFY(screen.rig.player->callTexts({Kind::Seek}).isEmpty());

        screen.rig.player->reportDuration(std::chrono::milliseconds(200'000));
        QTRY_VERIFY(screen.item("seekBar")->isEnabled());
        screen.click("seekBar");
        QTRY_COMPARE(screen.rig.player->callTexts({Kind::Seek}).size(), 1);
        const QString seek = screen.rig.player->callTexts({Kind::Seek}).constFirst();
        const qint64 target = seek.section(QLatin1Char(' '), 1, 1).toLongLong();
        QVERIFY2(target > 80'000 && target < 120'000, qPrintable(seek));
    }

    void rainStandsStillUnderReducedMotionAndWhileHidden()
    {
        Screen screen;
        auto *rain = qobject_cast<RainOverlay *>(screen.item("rainOverlay"));
        QVERIFY(rain);
        QTRY_VERIFY(rain->isRunning());
        QTRY_VERIFY(rain->progress() > 0);

        m_motion->set(true, false);
        QVERIFY(rain->reducedMotion());
        QVERIFY(!rain->isRunning());
        const qreal stoppedAt = rain->progress();
        QCOMPARE(rain->painter().progress(), stillRainProgress);
        QTest::qWait(60);
        QCOMPARE(rain->progress(), stoppedAt);

        m_motion->set(false, false);
        QVERIFY(rain->isRunning());
        // An assistive technology also asks for stillness.
        m_motion->set(false, true);
        QVERIFY(!rain->isRunning());
        m_motion->set(false, false);

        // A hidden window ticks no clock and resumes where it stopped.
        screen.window.hide();
        QTRY_VERIFY(!rain->isRunning());
        const qreal hiddenAt = rain->progress();
        QTest::qWait(60);
        QCOMPARE(rain->progress(), hiddenAt);
        screen.window.show();
        QTRY_VERIFY(rain->isRunning());
    }

    void deckCatchesUpAfterTheWindowWasHidden()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        screen.rig.player->reportDuration(std::chrono::milliseconds(185'000));
        screen.rig.player->reportPosition(std::chrono::milliseconds(3'000));
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("0:03"));
        screen.window.hide();
        QTRY_VERIFY(!screen.item("activityBars")->window()->isExposed());
        screen.rig.player->reportPosition(std::chrono::milliseconds(64'000));
        QCoreApplication::processEvents();
        QCOMPARE(screen.text("positionText"), QStringLiteral("0:03")); // nothing to draw while hidden
        screen.window.show();
        QTRY_COMPARE(screen.text("positionText"), QStringLiteral("1:04"));
    }

    void activityBarsFollowPlayback()
    {
        Screen screen;
        screen.answer(abc());
        QTRY_VERIFY(screen.shown("deckFull"));
        QQuickItem *bars = screen.item("activityBars");
        QVERIFY(!bars->property("running").toBool());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(bars->property("running").toBool());
        m_motion->set(true, false);
        QVERIFY(!bars->property("running").toBool()); // held flat: no frames needed
        m_motion->set(false, false);
        QVERIFY(bars->property("running").toBool());
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_VERIFY(!bars->property("playing").toBool());
        QVERIFY(!bars->property("running").toBool());
    }
};

QTEST_MAIN(HomeScreenTest)
#include "tst_home_screen.moc"
