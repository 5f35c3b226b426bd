// The home page's queue browser, new-songs card, people card and sheet,
// channel card and notices, on the real QML module over the real controller
// and playback engine (test player, scripted catalog and launcher). Items
// are found by object name.
#include <QAccessible>
#include <QFont>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWheelEvent>
#include <QtQml/qqmlextensionplugin.h>

#include <stdexcept>

#include "home_rig.h"
#include "screen_window.h"
#include "ui/channel_links.h"
#include "ui/palette.h"
#include "ui/root_screen.h"
#include "ui/screen_text.h"

Q_IMPORT_QML_PLUGIN(Mossgate_UiPlugin)

using namespace mossgate;
using namespace mossgate::test;

namespace {

// Notices stay long enough to be read; nothing here waits for them to end.
HomeScreenTimings readableNotices()
{
    HomeScreenTimings timings = quickTimings();
    timings.noticeDuration = 60s;
    return timings;
}

QList<RadioTrack> mixedCatalog()
{
    return {
        RadioTrack{QStringLiteral("a"), QStringLiteral("Rain Song"), QStringLiteral("quorvel"), QStringLiteral("a.mp3")},
        RadioTrack{QStringLiteral("b"), QStringLiteral("Night Drive"), QStringLiteral("pellick"),
                   QStringLiteral("b.mp3")},
        RadioTrack{QStringLiteral("c"), QStringLiteral("Rainfall"), QStringLiteral("quorvel"), QStringLiteral("c.mp3")},
    };
}

// A stored library of the shared profile and people p1 to p<count>
// ("Person 1"...), person i with the first i of the tracks a, b, c saved;
// p<active> is active (the shared profile for 0).
QByteArray storedPeople(int count, int active)
{
    using Json = nlohmann::ordered_json;
    Json profiles = Json::array();
    profiles.push_back({{"id", "shared-listening"}, {"name", "Shared playlist"}, {"savedTrackIds", Json::array()}});
    for (int person = 1; person <= count; ++person) {
        Json saved = Json::array();
        for (const char *id : {"a", "b", "c"})
            if (int(saved.size()) < person)
                saved.push_back(id);
        profiles.push_back({{"id", "p" + std::to_string(person)},
                            {"name", "Person " + std::to_string(person)},
                            {"savedTrackIds", saved}});
    }
    const Json library = {{"profiles", profiles},
                          {"activeProfileId", active ? "p" + std::to_string(active) : "shared-listening"}};
    return QByteArray::fromStdString(Json{{"listener_profiles_v1", library.dump()}}.dump());
}

QStringList numbered(int count, const QString &prefix = QStringLiteral("t"))
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << prefix + QString::number(i);
    return ids;
}

// Key presses for each character (QTest types into windows one key at a time).
void typeText(QWindow &window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(&window, c.toLatin1());
}

// A store whose writes wait while the test holds them; reads go through.
class HeldWrites final : public PreferencesStore
{
public:
    explicit HeldWrites(PreferencesStore &inner) : m_inner(inner) {}

    bool holding = false;
    bool failHeldWrites = false; // the writes held until now fail when released
    int waitingWrites = 0;
    void release()
    {
        holding = false;
        std::exchange(m_gate, std::make_shared<SharedCompletion>())->finish();
    }

    QCoro::Task<std::optional<QString>> getString(QString key) override { return m_inner.getString(key); }
    QCoro::Task<std::optional<QStringList>> getStringList(QString key) override { return m_inner.getStringList(key); }
    QCoro::Task<std::optional<bool>> getBool(QString key) override { return m_inner.getBool(key); }
    QCoro::Task<std::optional<double>> getDouble(QString key) override { return m_inner.getDouble(key); }
    QCoro::Task<> setString(QString key, QString value) override
    {
        auto wait = held();
        co_await wait;
        auto write = m_inner.setString(key, value);
        co_await write;
    }
    QCoro::Task<> setStringList(QString key, QStringList value) override
    {
        auto wait = held();
        co_await wait;
        auto write = m_inner.setStringList(key, value);
        co_await write;
    }
    QCoro::Task<> setBool(QString key, bool value) override
    {
        auto wait = held();
        co_await wait;
        auto write = m_inner.setBool(key, value);
        co_await write;
    }
    QCoro::Task<> setDouble(QString key, double value) override
    {
        auto wait = held();
        co_await wait;
        auto write = m_inner.setDouble(key, value);
        co_await write;
    }
    void keepBeforeReplacing(QString key) override { m_inner.keepBeforeReplacing(key); }

private:
    QCoro::Task<> held()
    {
        if (!holding)
            co_return;
        ++waitingWrites;
        auto opened = SharedCompletion::wait(m_gate);
        co_await opened;
        --waitingWrites;
        if (failHeldWrites)
            throw std::runtime_error("disk full");
    }
    PreferencesStore &m_inner;
    std::shared_ptr<SharedCompletion> m_gate = std::make_shared<SharedCompletion>();
};

struct Screen {
    // Outlives the controller, which writes through it to the end.
    std::unique_ptr<HeldWrites> heldStore;
    HomeRig rig{readableNotices()};
    QQmlEngine engine;
    QQuickWindow window;
    QQuickItem *root = nullptr;

    explicit Screen(QSize size = {1280, 800}, const QByteArray &preferences = {}, bool holdableWrites = false)
    {
        if (!preferences.isEmpty())
            rig.seed(preferences);
        if (holdableWrites) {
            heldStore = std::make_unique<HeldWrites>(rig.fileStore);
            rig.store = heldStore.get();
        }
        root = test::showHomeScreen(rig, window, engine, size);
    }
    ~Screen() { delete root; }

    // By the object tree, then by the item tree: rows a view creates have
    // no object parent.
    QQuickItem *find(const QString &name) const
    {
        if (auto *found = window.contentItem()->findChild<QQuickItem *>(name))
            return found;
        return findVisual(window.contentItem(), name);
    }
    static QQuickItem *findVisual(QQuickItem *from, const QString &name)
    {
        for (QQuickItem *child : from->childItems()) {
            if (child->objectName() == name)
                return child;
            if (auto *found = child->findChild<QQuickItem *>(name))
                return found;
            if (auto *found = findVisual(child, name))
                return found;
        }
        return nullptr;
    }
    QQuickItem *item(const QString &name) const
    {
        QQuickItem *found = find(name);
        if (!found)
            qWarning("no item named %s", qPrintable(name));
        return found;
    }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // Not shown while the item is not built yet (a popup's rows are built
    // after it opens), so that QTRY_VERIFY(shown(...)) waits for it.
    bool shown(const QString &name) const
    {
        const QQuickItem *found = find(name);
        return found && found->isVisible();
    }
    QQuickItem *page() const { return item(QStringLiteral("page")); }
    // The people sheet is a popup, not an item.
    QObject *sheet() const { return root->findChild<QObject *>(QStringLiteral("profilesSheet")); }
    // Opens the people sheet with the people button; the sheet's name field
    // once it has the focus (with one person only), else null.
    QQuickItem *openSheetAtTheNameField()
    {
        click(QStringLiteral("peopleButton"));
        QQuickItem *field = item(QStringLiteral("sheetNameField"));
        return field && QTest::qWaitFor([field] { return field->hasActiveFocus(); }) ? field : nullptr;
    }

    // Brings the item into the page's view (when it is on the page), then
    // clicks its middle.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        QVERIFY(target);
        bringIntoView(target);
        QTest::mouseClick(&window, Qt::LeftButton, {}, middle(target).toPoint());
    }
    // Scrolls the page so that the item's middle is in the middle of the
    // page's view (as far as the page goes), when the item is on the page.
    void bringIntoView(QQuickItem *target)
    {
        if (!page()->isAncestorOf(target))
            return;
        auto *content = page()->property("contentItem").value<QQuickItem *>();
        const QPointF inPage = target->mapToItem(content, QPointF(target->width() / 2, target->height() / 2));
        const qreal maxY = page()->property("contentHeight").toReal() - page()->height();
        page()->setProperty("contentY", std::clamp(inPage.y() - page()->height() / 2, 0.0, std::max(0.0, maxY)));
    }
    static QPointF middle(QQuickItem *target)
    {
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    }
    // A wheel turn (eighths of a degree; 120 is one notch) over the item's
    // middle, delivered to the window as the platform delivers it.
    void wheel(QQuickItem *over, QPoint angleDelta)
    {
        const QPointF at = middle(over);
        QWheelEvent event(at, window.mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&window, &event);
    }
    // A wheel turn at a point of the window.
    void wheelAt(QPointF at, QPoint angleDelta)
    {
        QWheelEvent event(at, window.mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(&window, &event);
    }
    // The middle of the part of `target` that `clip` shows, in the window.
    static QPointF middleOfShownPart(QQuickItem *target, QQuickItem *clip)
    {
        const QRectF shown = target->mapRectToScene(target->boundingRect())
                                 .intersected(clip->mapRectToScene(clip->boundingRect()));
        return shown.center();
    }
    // Lets the window run its next frame, with the layout pass before it.
    void nextFrame()
    {
        QSignalSpy frames(&window, &QQuickWindow::frameSwapped);
        window.requestUpdate();
        QVERIFY(frames.wait(10000));
    }
    void answer(const QList<RadioTrack> &catalog)
    {
        QTRY_COMPARE(rig.catalog.pending.size(), 1);
        rig.catalog.answer(catalog);
        QTRY_VERIFY(!rig.state->catalogLoading());
        QTRY_VERIFY(rig.state->hasPlayerStatus());
        // What the test looks at next is what the listener would see: the
        // page laid out and the list's rows built.
        nextFrame();
    }

    // Types into the queue's search field as the listener does.
    void search(const QString &text)
    {
        click(QStringLiteral("queueSearchField"));
        QTRY_VERIFY(item(QStringLiteral("queueSearchField"))->hasActiveFocus());
        QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&window, Qt::Key_Backspace);
        typeText(window, text);
    }

    QQuickItem *queueList() const { return item(QStringLiteral("queueList")); }
    // A flag of the queue's row for the track; false while the row is not built.
    bool rowFlag(const QString &trackId, const char *flag) const
    {
        QQuickItem *tile = find(QStringLiteral("queueTile_") + trackId);
        return tile && tile->property(flag).toBool();
    }
    qreal queueOffset() const { return queueList()->property("contentY").toReal(); }
    // The list's offset at its end (its origin when everything fits).
    qreal queueEndOffset() const
    {
        QQuickItem *list = queueList();
        QMetaObject::invokeMethod(list, "forceLayout");
        const qreal origin = list->property("originY").toReal();
        return std::max(origin, origin + list->property("contentHeight").toReal() - list->height());
    }
    bool queueSettled() const
    {
        return !queueList()->property("moving").toBool() && !queueList()->property("flicking").toBool();
    }
};

} // namespace

class HomeSectionsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A QML error (a binding or handler that throws) fails the case.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("^qrc:/"))); }

    // ---------------------------------------------------------------- queue

    void searchNarrowsTheQueue_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("nothing") << QString() << "3 VIDEOS" << QStringList{"a", "b", "c"};
        QTest::newRow("spaces only") << "   "
                                     << "3 VIDEOS" << QStringList{"a", "b", "c"};
        QTest::newRow("no match") << "zzz"
                                  << "0 OF 3" << QStringList{};
        QTest::newRow("capitals find a lower-case artist") << "QUORVEL"
                                                           << "2 OF 3" << QStringList{"a", "c"};
        QTest::newRow("part of a word") << "rain"
                                        << "2 OF 3" << QStringList{"a", "c"};
        QTest::newRow("artist only") << "pell"
                                     << "1 OF 3" << QStringList{"b"};
    }
    void searchNarrowsTheQueue()
    {
        QFETCH(QString, typed);
        QFETCH(QString, count);
        QFETCH(QStringList, rows);

        Screen screen;
        screen.answer(mixedCatalog());
        screen.search(typed);
        QVERIFY(screen.rig.state->searchFieldFocused()); // the shortcuts pause
        QTRY_COMPARE(screen.text("queueCount"), count);
        QCOMPARE(screen.rig.state->searchQuery(), typed);
        QVERIFY(screen.shown("queueHintText"));
        QCOMPARE(screen.text("queueHintText"), QStringLiteral("DRAG UP OR DOWN TO BROWSE THE QUEUE"));
        QCOMPARE(screen.shown("queueEmptyText"), rows.isEmpty());
        QCOMPARE(screen.text("queueEmptyText"), QStringLiteral("No matching track. Try another search."));
        QCOMPARE(screen.shown("queueList"), !rows.isEmpty());
        for (const QString &id : QStringList{"a", "b", "c"}) {
            const auto shownRow = [&] {
                QQuickItem *tile = screen.find(QStringLiteral("queueTile_") + id);
                return tile != nullptr && tile->isVisible() && tile->parentItem() != nullptr;
            };
            QTRY_COMPARE(shownRow(), rows.contains(id));
        }
        QVERIFY(!screen.shown("queueSavedCount")); // nothing saved
    }

    void savingFollowsTheFilterAndTheEngine()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        QQuickItem *tileA = screen.item(QStringLiteral("queueTile_a"));
        QVERIFY(tileA->property("current").toBool()); // the test player starts at the first track
        QCOMPARE(screen.item(QStringLiteral("queueSave_a"))->property("toolTipText").toString(),
                 QStringLiteral("Save to ") + screen.rig.state->activeProfileName() + QStringLiteral("'s playlist"));

        screen.click(QStringLiteral("queueSave_a"));
        QTRY_VERIFY(screen.rig.state->library().savedTrackIds().contains(QStringLiteral("a")));
        QTRY_COMPARE(screen.rig.player->queue().size(), 1); // the saved playlist is what plays now
        QTRY_COMPARE(screen.text("queueSavedCount"), QStringLiteral("1 SAVED"));
        QVERIFY(screen.item(QStringLiteral("queueTile_a"))->property("saved").toBool());
        QCOMPARE(screen.item(QStringLiteral("queueSave_a"))->property("toolTipText").toString(),
                 QStringLiteral("Remove from ") + screen.rig.state->activeProfileName()
                     + QStringLiteral("'s saved playlist"));

        // A row outside the saved playlist cannot play now.
        screen.click(QStringLiteral("queueTile_b"));
        QTRY_COMPARE(screen.rig.noticeTexts(),
                     QStringList{"Save this track to the active playlist first to add it to playback."});
        QTRY_COMPARE(screen.text("noticeBarText"),
                     QStringLiteral("Save this track to the active playlist first to add it to playback."));

        // The saved row filtered out: 0 SAVED, and no row is highlighted.
        screen.search(QStringLiteral("night"));
        QTRY_COMPARE(screen.text("queueCount"), QStringLiteral("1 OF 3"));
        QCOMPARE(screen.text("queueSavedCount"), QStringLiteral("0 SAVED"));
        QQuickItem *tileB = screen.item(QStringLiteral("queueTile_b"));
        QVERIFY(!tileB->property("current").toBool());
        QCOMPARE(tileB->property("tileTitle").toString(), QStringLiteral("Night Drive"));

        screen.search(QString());
        QTRY_COMPARE(screen.text("queueCount"), QStringLiteral("3 VIDEOS"));
        QTRY_VERIFY(screen.rowFlag(QStringLiteral("a"), "current")); // the row is built again first

        // Unsaving: the heart asks for the opposite of what the row shows.
        screen.click(QStringLiteral("queueSave_a"));
        QTRY_VERIFY(screen.rig.state->library().savedTrackIds().isEmpty());
        QTRY_COMPARE(screen.rig.player->queue().size(), 3);
        QTRY_VERIFY(!screen.shown("queueSavedCount"));
    }

    // The list's own wheel handler moves it by the vertical turn, or by the
    // sideways turn when there is no vertical part; never past its ends.
    void wheelMovesTheQueueWithinItsEnds_data()
    {
        QTest::addColumn<bool>("fromEnd");
        QTest::addColumn<QPoint>("turn");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("down from the top") << false << QPoint(0, -120) << "down";
        QTest::newRow("sideways only") << false << QPoint(-120, 0) << "down by 48";
        QTest::newRow("up at the top") << false << QPoint(0, 120) << "still";
        QTest::newRow("down at the end") << true << QPoint(0, -120) << "still";
        QTest::newRow("sideways at the end") << true << QPoint(-120, 0) << "still";
        QTest::newRow("up from the end") << true << QPoint(0, 120) << "up";
    }
    void wheelMovesTheQueueWithinItsEnds()
    {
        QFETCH(bool, fromEnd);
        QFETCH(QPoint, turn);
        QFETCH(QString, outcome);
        Screen screen;
        screen.answer(tracks(numbered(30)));
        QQuickItem *list = screen.queueList();
        screen.bringIntoView(list);
        if (fromEnd)
            list->setProperty("contentY", screen.queueEndOffset());
        screen.nextFrame();
        const qreal start = screen.queueOffset();
        QCOMPARE(start, fromEnd ? screen.queueEndOffset() : list->property("originY").toReal());

        screen.wheel(list, turn);
        if (outcome == QLatin1String("down")) {
            QTRY_VERIFY(screen.queueOffset() >= start + 48);
        } else if (outcome == QLatin1String("up")) {
            QTRY_VERIFY(screen.queueOffset() <= start - 48);
        } else if (outcome == QLatin1String("down by 48")) {
            QTRY_COMPARE(screen.queueOffset(), start + 48);
        }
        QTRY_VERIFY(screen.queueSettled());
        screen.nextFrame();
        if (outcome == QLatin1String("still"))
            QCOMPARE(screen.queueOffset(), start);
        if (outcome == QLatin1String("down by 48"))
            QCOMPARE(screen.queueOffset(), start + 48); // the built-in scrolling has no sideways part
        QVERIFY(screen.queueOffset() >= list->property("originY").toReal());
        QVERIFY(screen.queueOffset() <= screen.queueEndOffset());
    }

    // At either end of the queue the wheel goes on to the page: the deck can
    // be reached without moving the pointer off the queue.
    void wheelAtTheQueuesEndsScrollsThePage_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<QPoint>("turn");
        QTest::newRow("up at the top") << false << QPoint(0, 120);
        QTest::newRow("down at the end") << true << QPoint(0, -120);
    }
    void wheelAtTheQueuesEndsScrollsThePage()
    {
        QFETCH(bool, atEnd);
        QFETCH(QPoint, turn);
        Screen screen(QSize(400, 700));
        screen.answer(tracks(numbered(30)));
        QQuickItem *list = screen.queueList();
        QQuickItem *page = screen.page();
        screen.bringIntoView(list);
        // Room for the page to move in the turn's direction.
        const qreal maxY = page->property("contentHeight").toReal() - page->height();
        page->setProperty("contentY",
                          std::clamp(page->property("contentY").toReal() + (atEnd ? -120.0 : 0.0), 0.0, maxY));
        if (atEnd)
            list->setProperty("contentY", screen.queueEndOffset());
        screen.nextFrame();
        const qreal listBefore = screen.queueOffset();
        const qreal pageBefore = page->property("contentY").toReal();
        QVERIFY(atEnd ? pageBefore < maxY : pageBefore > 0);

        screen.wheelAt(Screen::middleOfShownPart(list, page), turn);
        if (atEnd)
            QTRY_VERIFY(page->property("contentY").toReal() > pageBefore);
        else
            QTRY_VERIFY(page->property("contentY").toReal() < pageBefore);
        QTRY_VERIFY(!page->property("moving").toBool());
        QCOMPARE(screen.queueOffset(), listBefore);
    }

    // The list keeps its offset when the catalog is fetched again, within
    // the new catalog's extent.
    void queueKeepsItsOffsetAcrossRefreshes_data()
    {
        QTest::addColumn<int>("nextCount");
        QTest::addColumn<bool>("clamped");
        QTest::newRow("same catalog") << 30 << false;
        QTest::newRow("longer catalog") << 40 << false;
        QTest::newRow("other tracks") << -30 << false;
        QTest::newRow("shorter catalog") << 6 << true;
    }
    void queueKeepsItsOffsetAcrossRefreshes()
    {
        QFETCH(int, nextCount);
        QFETCH(bool, clamped);
        Screen screen;
        screen.answer(tracks(numbered(30)));
        QQuickItem *list = screen.queueList();
        screen.bringIntoView(list);
        screen.nextFrame();
        const qreal kept = list->property("originY").toReal() + 500;
        list->setProperty("contentY", kept);
        screen.nextFrame();
        QCOMPARE(screen.queueOffset(), kept);

        // Negative counts: as many tracks, all of them new.
        const QStringList next = numbered(std::abs(nextCount),
                                          nextCount < 0 ? QStringLiteral("u") : QStringLiteral("t"));
        QSignalSpy resets(screen.rig.state->queueModel(), &QAbstractItemModel::modelReset);
        screen.rig.refreshWith(next);
        QTRY_VERIFY(screen.rig.catalog.pending.isEmpty());
        QTRY_COMPARE(screen.rig.state->totalTrackCount(), next.size());
        QTRY_COMPARE(resets.size(), next == numbered(30) ? 0 : 1); // the same ids change nothing
        screen.nextFrame();
        screen.nextFrame();
        if (clamped)
            QTRY_COMPARE(screen.queueOffset(), screen.queueEndOffset());
        else
            QCOMPARE(screen.queueOffset(), kept);
        QVERIFY(screen.find(QStringLiteral("queueTile_") + next.at(clamped ? next.size() - 1 : 6)));

        // A redraw of the rows (the current track's title) keeps it too.
        const qreal now = screen.queueOffset();
        screen.rig.state->toggleFavorite(QStringLiteral("t1"), true);
        QTRY_VERIFY(screen.rig.state->library().savedTrackIds().contains(QStringLiteral("t1")));
        screen.nextFrame();
        QCOMPARE(screen.queueOffset(), now);
    }

    // An empty catalog takes the section, and its offset, off the page: the
    // next catalog starts a fresh list at the top.
    void queueStartsAtTheTopAfterAnEmptyCatalog()
    {
        Screen screen;
        screen.answer(tracks(numbered(30)));
        QQuickItem *list = screen.queueList();
        screen.bringIntoView(list);
        list->setProperty("contentY", list->property("originY").toReal() + 500);
        screen.rig.refreshWith(QStringList{});
        QTRY_COMPARE(screen.rig.state->totalTrackCount(), 0);
        QTRY_VERIFY(!screen.shown("playlistQueue"));
        screen.rig.refreshWith(numbered(30));
        QTRY_VERIFY(screen.shown("playlistQueue"));
        screen.nextFrame();
        QCOMPARE(screen.queueOffset(), list->property("originY").toReal());
        QVERIFY(screen.find(QStringLiteral("queueTile_t0")));
    }

    // Tab walks the page's controls in reading order, through every row of
    // the queue (also those not built yet), and Shift+Tab walks back; each
    // names itself to assistive technology.
    void tabWalksTheControlsInReadingOrder()
    {
        const QStringList known = numbered(2, QStringLiteral("k"));
        const QStringList added = numbered(7, QStringLiteral("n"));
        const QByteArray preferences = QStringLiteral(
                                           "{\"known_playlist_video_ids\":[\"%1\"],\"new_playlist_video_ids\":[\"%2\"],"
                                           "\"playlist_baseline_ready\":true}")
                                           .arg((known + added).join(QStringLiteral("\",\"")),
                                                added.join(QStringLiteral("\",\"")))
                                           .toUtf8();
        Screen screen({1280, 800}, preferences);
        screen.answer(tracks(known + added));
        QTRY_COMPARE(screen.rig.state->newSongCount(), 7);
        screen.nextFrame();

        // The controls of these sections; the deck's controls come between
        // the profile card and the new songs.
        static const QRegularExpression ours(QStringLiteral(
            "^(peopleButton|channelAvatar|followButton|subscribeButton|supportButton|manageProfilesButton|"
            "seekBar|previousButton|playPauseButton|nextButton|muteButton|volumeBar|"
            "markSeenButton|newSongChip_.*|queueSearchField|queueTile_.*|queueSave_.*)$"));
        // The seek bar is no stop while the track has no duration.
        QStringList expected{"peopleButton",  "channelAvatar",        "followButton",   "subscribeButton",
                             "supportButton", "manageProfilesButton", "previousButton", "playPauseButton",
                             "nextButton",    "muteButton",           "volumeBar",      "markSeenButton"};
        for (const QString &id : added.mid(0, 6))
            expected << QStringLiteral("newSongChip_") + id;
        expected << QStringLiteral("queueSearchField");
        for (const QString &id : known + added)
            expected << QStringLiteral("queueTile_") + id << QStringLiteral("queueSave_") + id;

        QQuickItem *page = screen.item(QStringLiteral("page"));
        const auto focused = [&] {
            QQuickItem *item = screen.window.activeFocusItem();
            return item ? item->objectName() : QString();
        };
        QStringList walked;
        for (int press = 0; press < 120; ++press) {
            QTest::keyClick(&screen.window, Qt::Key_Tab);
            const QString name = focused();
            if (name == QLatin1String("peopleButton") && !walked.isEmpty())
                break; // round the window once
            if (!ours.match(name).hasMatch())
                continue;
            walked << name;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(screen.window.activeFocusItem());
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(name));
            // The page brings the control into view, clear of the sticky player.
            if (name != QLatin1String("peopleButton")) {
                const QRectF place = screen.window.activeFocusItem()->mapRectToItem(
                    page, QRectF(QPointF(), screen.window.activeFocusItem()->size()));
                QVERIFY2(place.top() >= 0 && place.bottom() <= page->height() - 80,
                         qPrintable(name + QStringLiteral(" at ") + QString::number(place.top())));
            }
        }
        QCOMPARE(walked, expected);

        // Back from the first control after the queue, to the search field.
        QStringList back;
        // From the people button Shift+Tab comes round through the sticky
        // player to the end of the page: the last row's heart, whichever rows
        // the view has built (here the first ones: the list is back at its
        // top).
        QQuickItem *list = screen.item(QStringLiteral("queueList"));
        list->setProperty("contentY", list->property("originY"));
        screen.nextFrame();
        const QStringList sticky{"backToPlayerButton", "stickyNext", "stickyPlayPause", "stickyPrevious"};
        QStringList fromTheTop;
        for (int press = 0; press < 5; ++press) {
            QTest::keyClick(&screen.window, Qt::Key_Backtab);
            fromTheTop << focused();
        }
        QCOMPARE(fromTheTop, sticky + QStringList{"queueSave_n6"});
        while (back.size() < 60) {
            back << focused();
            if (back.last() == QLatin1String("queueSearchField"))
                break;
            QTest::keyClick(&screen.window, Qt::Key_Backtab);
        }
        QStringList reversed = expected.mid(expected.indexOf(QStringLiteral("queueSearchField")));
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(back, reversed);
    }

    void rowsNameThemselves()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        QQuickItem *tileA = screen.item(QStringLiteral("queueTile_a"));
        QQuickItem *tileB = screen.item(QStringLiteral("queueTile_b"));
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(tileA);
        QAccessibleInterface *b = QAccessible::queryAccessibleInterface(tileB);
        QVERIFY(a && b);
        QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Play Rain Song"));
        QCOMPARE(a->role(), QAccessible::Button);
        QVERIFY(a->state().selected);
        QCOMPARE(b->text(QAccessible::Name), QStringLiteral("Play Night Drive"));
        QVERIFY(!b->state().selected);
        QAccessibleInterface *avatar = QAccessible::queryAccessibleInterface(
            screen.item(QStringLiteral("channelAvatar")));
        QCOMPARE(avatar->text(QAccessible::Name), QStringLiteral("Open Quorvel on YouTube"));
        QCOMPARE(Screen::findVisual(tileA, QStringLiteral("tileBadge"))->property("text").toString(),
                 QStringLiteral("PLAYING"));
        QCOMPARE(Screen::findVisual(tileB, QStringLiteral("tileBadge"))->property("text").toString(),
                 QStringLiteral("2"));
        // The current row stands out (its colour settles after a short fade).
        QQuickItem *surfaceA = Screen::findVisual(tileA, QStringLiteral("tileSurface"));
        QQuickItem *surfaceB = Screen::findVisual(tileB, QStringLiteral("tileSurface"));
        QTRY_COMPARE(surfaceA->property("color").value<QColor>(), QColor::fromRgba(palette::raisedPanel));
        QCOMPARE(surfaceB->property("color").value<QColor>(), withAlpha(palette::ink, 0.66));
        QCOMPARE(surfaceA->property("border").value<QObject *>()->property("color").value<QColor>(),
                 withAlpha(palette::accent, 0.85));
        QCOMPARE(Screen::findVisual(tileA, QStringLiteral("tileCaption"))->property("text").toString(),
                 QStringLiteral("NOW PLAYING"));
        QCOMPARE(Screen::findVisual(tileB, QStringLiteral("tileCaption"))->property("text").toString(),
                 QStringLiteral("Tap to play"));
    }

    void listBoxHeightFollowsTheWindow_data()
    {
        QTest::addColumn<int>("windowHeight");
        QTest::addColumn<qreal>("listHeight");
        QTest::newRow("699") << 699 << 292.0;
        QTest::newRow("700") << 700 << 360.0;
    }
    void listBoxHeightFollowsTheWindow()
    {
        QFETCH(int, windowHeight);
        QFETCH(qreal, listHeight);
        Screen screen({1280, windowHeight});
        screen.answer(mixedCatalog());
        QTRY_COMPARE(screen.window.height(), windowHeight);
        QTRY_COMPARE(screen.item(QStringLiteral("queueListBox"))->height(), listHeight);
    }

    // Each card's arrangement switches at its width threshold (of the room
    // inside the card).
    void cardArrangements_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("content");
        QTest::addColumn<qreal>("threshold");
        QTest::newRow("queue header") << "playlistQueue"
                                      << "queueHeader" << 620.0;
        QTest::newRow("profile card") << "profileCard"
                                      << "profileCardContent" << 670.0;
        QTest::newRow("channel card") << "channelCard"
                                      << "channelCardContent" << 1100.0;
    }
    void cardArrangements()
    {
        QFETCH(QString, card);
        QFETCH(QString, content);
        QFETCH(qreal, threshold);
        Screen screen({1600, 800});
        screen.answer(mixedCatalog());
        QQuickItem *cardItem = screen.item(card);
        QQuickItem *inner = screen.item(content);
        const qreal padding = cardItem->width() - inner->width();
        cardItem->setWidth(threshold + padding);
        QTRY_COMPARE(inner->width(), threshold);
        QVERIFY(inner->property("wide").toBool());
        const qreal wideHeight = inner->height();
        cardItem->setWidth(threshold - 1 + padding);
        QTRY_VERIFY(!inner->property("wide").toBool());
        QVERIFY(inner->height() > wideHeight); // a second line (or column) below
    }

    // ------------------------------------------------------------ new songs

    void newSongsCard_data()
    {
        QTest::addColumn<int>("fresh");
        QTest::addColumn<QString>("countLine");
        QTest::addColumn<QString>("overflow");
        QTest::newRow("1") << 1 << "1 new song added since your last visit. Tap one to play it." << QString();
        QTest::newRow("6") << 6 << "6 new songs added since your last visit. Tap one to play it." << QString();
        QTest::newRow("7") << 7 << "7 new songs added since your last visit. Tap one to play it."
                           << "+ 1 more waiting in the queue";
        QTest::newRow("300") << 300 << "300 new songs added since your last visit. Tap one to play it."
                             << "+ 294 more waiting in the queue";
    }
    void newSongsCard()
    {
        QFETCH(int, fresh);
        QFETCH(QString, countLine);
        QFETCH(QString, overflow);

        const QStringList known{"k0", "k1"};
        const QStringList added = numbered(fresh, QStringLiteral("n"));
        const auto quoted = [](const QStringList &ids) {
            return ids.isEmpty() ? QString()
                                 : QStringLiteral("\"") + ids.join(QStringLiteral("\",\"")) + QStringLiteral("\"");
        };
        const QByteArray preferences = QStringLiteral(
                                           "{\"known_playlist_video_ids\":[%1],\"new_playlist_video_ids\":[%2],"
                                           "\"playlist_baseline_ready\":true}")
                                           .arg(quoted(known + added), quoted(added))
                                           .toUtf8();
        Screen screen({1280, 800}, preferences);
        screen.answer(tracks(known + added));
        QTRY_COMPARE(screen.rig.state->newSongCount(), fresh);
        QTRY_VERIFY(screen.shown("newSongsCard"));
        QCOMPARE(screen.text("newSongsCountLine"), countLine);
        // The first six are chips; no more are built, however many are new.
        for (qsizetype i = 0; i < added.size(); ++i) {
            QQuickItem *chip = screen.find(QStringLiteral("newSongChip_") + added.at(i));
            QVERIFY2(i < 6 ? chip && chip->isVisible() : !chip, qPrintable(added.at(i)));
        }
        int built = 0;
        for (QQuickItem *child : screen.item(QStringLiteral("newSongsChips"))->childItems())
            built += child->objectName().startsWith(QLatin1String("newSongChip_")) ? 1 : 0;
        QCOMPARE(built, std::min(fresh, 6));
        QCOMPARE(screen.shown("newSongsOverflow"), !overflow.isEmpty());
        if (!overflow.isEmpty())
            QCOMPARE(screen.text("newSongsOverflow"), overflow);

        screen.click(QStringLiteral("markSeenButton"));
        QTRY_COMPARE(screen.rig.state->newSongCount(), 0);
        QTRY_VERIFY(!screen.shown("newSongsCard"));
    }

    // A press anywhere outside the search field (a row, a card, a button,
    // the deck, the backdrop, the top bar) or Escape in it takes the focus
    // from the field: Space and the arrows act on playback again at once,
    // and nothing more is typed into the search.
    void shortcutsReturnWhenTheSearchFieldIsLeft_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::newRow("a row") << "queueTile_c";
        QTest::newRow("a card") << "nowPlayingCard";
        QTest::newRow("a button") << "nextButton";
        QTest::newRow("the deck") << "deckTitle";
        QTest::newRow("the status line") << "statusLine";
        QTest::newRow("the backdrop") << "@backdrop";
        QTest::newRow("the top bar") << "compactLockup";
        QTest::newRow("Escape") << "@escape";
    }
    void shortcutsReturnWhenTheSearchFieldIsLeft()
    {
        QFETCH(QString, leave);
        Screen screen({1600, 800});
        screen.answer(mixedCatalog());
        screen.search(QStringLiteral("rain"));
        QTRY_COMPARE(screen.text("queueCount"), QStringLiteral("2 OF 3"));
        QQuickItem *field = screen.item(QStringLiteral("queueSearchField"));
        QVERIFY(field->hasActiveFocus());

        if (leave == QLatin1String("@escape")) {
            QTest::keyClick(&screen.window, Qt::Key_Escape);
        } else if (leave == QLatin1String("@backdrop")) {
            // Beside the page's column, where only the backdrop shows.
            QTest::mouseClick(&screen.window, Qt::LeftButton, {}, QPoint(20, screen.window.height() / 2));
        } else {
            screen.click(leave);
        }
        QTRY_VERIFY(!field->hasActiveFocus());
        QVERIFY(!screen.rig.state->searchFieldFocused());
        QTRY_VERIFY(screen.rig.state->hasPlayerStatus());
        // What the press itself did has reached the player.
        if (leave == QLatin1String("queueTile_c"))
            QTRY_VERIFY(screen.rig.state->currentTrackId() == QLatin1String("c")
                        && screen.rig.audioHandler->isPlaying());
        if (leave == QLatin1String("nextButton"))
            QTRY_COMPARE(screen.rig.player->callTexts({Kind::Seek}).size(), 1);

        const bool playing = screen.rig.audioHandler->isPlaying();
        screen.rig.player->clearCalls();
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QTRY_COMPARE(screen.rig.audioHandler->isPlaying(), !playing);
        QTest::keyClick(&screen.window, Qt::Key_Right);
        QTRY_VERIFY2(screen.rig.player->callTexts({Kind::Seek}).size() == 1,
                     qPrintable(screen.rig.player->callTexts().join(QStringLiteral(", "))));
        QCOMPARE(screen.rig.state->searchQuery(), QStringLiteral("rain"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("rain"));

        // A click on the field takes the focus back; Space types again.
        screen.click(QStringLiteral("queueSearchField"));
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(&screen.window, Qt::Key_End);
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QCOMPARE(screen.rig.state->searchQuery(), QStringLiteral("rain "));
        QCOMPARE(screen.rig.audioHandler->isPlaying(), !playing);
    }

    // ---------------------------------------------------------------- notices

    // The bar floats above the page: a press on its text or its padding
    // never reaches the queue row beneath it.
    void noticeBarTakesEveryPressOnIt()
    {
        Screen screen;
        screen.answer(tracks(numbered(30)));
        screen.rig.state->showListenerNotice(QStringLiteral("A notice over the queue"));
        QQuickItem *surface = screen.item(QStringLiteral("noticeSurface"));
        QTRY_COMPARE(surface->opacity(), 1.0);
        QQuickItem *text = screen.item(QStringLiteral("noticeBarText"));
        const QPointF onText = Screen::middle(text);
        const QPointF onPadding = surface->mapToScene(QPointF(surface->width() / 2, 3));

        // The page moved so that the queue's list lies beneath the bar.
        QQuickItem *list = screen.queueList();
        QQuickItem *page = screen.page();
        page->setProperty("contentY", page->property("contentY").toReal() + Screen::middle(list).y() - onText.y());
        screen.nextFrame();
        auto *rows = list->property("contentItem").value<QQuickItem *>();
        for (const QPointF &at : {onText, onPadding}) {
            QVERIFY2(list->contains(list->mapFromScene(at)), "the list is not beneath the notice");
            const QPointF inRows = rows->mapFromScene(at);
            QQuickItem *row = rows->childAt(inRows.x(), inRows.y());
            QVERIFY2(row && row->objectName().startsWith(QLatin1String("queueTile_")), "no row beneath the notice");
        }
        const QString current = screen.rig.state->currentTrackId();
        screen.rig.player->clearCalls();
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, onText.toPoint());
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, onPadding.toPoint());
        QTest::mouseDClick(&screen.window, Qt::LeftButton, {}, onText.toPoint());
        screen.nextFrame();
        QCoreApplication::processEvents();
        QCOMPARE(screen.rig.player->callTexts(), QStringList());
        QCOMPARE(screen.rig.state->currentTrackId(), current);
        QVERIFY(screen.rig.state->library().savedTrackIds().isEmpty());
        QCOMPARE(screen.rig.noticeTexts(), QStringList{"A notice over the queue"});
    }

    // A notice that replaces another appears only once the first one's exit
    // animation has run to its end.
    void nextNoticeFollowsTheExitAnimation()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        screen.rig.state->showListenerNotice(QStringLiteral("first"), NoticeAction{QStringLiteral("OK"), [] {}});
        QTRY_COMPARE(screen.text("noticeBarText"), QStringLiteral("first"));
        const QPointer<QQuickItem> first = screen.item(QStringLiteral("noticeSurface"));
        QTRY_COMPARE(first->opacity(), 1.0);

        // When the first leaves the queue, its exit has ended.
        qreal opacityWhenGone = -1;
        QObject::connect(screen.rig.state->notices(), &QAbstractItemModel::rowsAboutToBeRemoved, first,
                         [&] { opacityWhenGone = first->opacity(); });
        screen.rig.state->showListenerNotice(QStringLiteral("second"));
        QCOMPARE(screen.rig.state->notices()->count(), 2);
        QVERIFY(screen.rig.state->notices()->shown()->hiding); // leaving, not gone
        QTRY_COMPARE(screen.rig.noticeTexts(), QStringList{"second"});
        QCOMPARE(opacityWhenGone, 0.0);
        QTRY_COMPARE(screen.text("noticeBarText"), QStringLiteral("second"));
        QQuickItem *second = screen.item(QStringLiteral("noticeSurface"));
        QTRY_COMPARE(second->opacity(), 1.0);
        QVERIFY(second->isVisible());
        QVERIFY(!screen.shown("noticeAction")); // a plain notice
    }

    // The announcement of new songs: SHOW scrolls the page to the new-songs
    // card; the close button only dismisses.
    void newSongsNoticeShowsOrDismisses_data()
    {
        QTest::addColumn<QString>("control");
        QTest::newRow("SHOW") << "noticeAction";
        QTest::newRow("close") << "noticeDismiss";
    }
    void newSongsNoticeShowsOrDismisses()
    {
        QFETCH(QString, control);
        const QStringList known = numbered(12, QStringLiteral("k"));
        const QByteArray preferences = QStringLiteral(
                                           "{\"known_playlist_video_ids\":[\"%1\"],\"playlist_baseline_ready\":true}")
                                           .arg(known.join(QStringLiteral("\",\"")))
                                           .toUtf8();
        Screen screen({1280, 720}, preferences);
        screen.answer(tracks(known + QStringList{"n0", "n1"}));
        QTRY_COMPARE(screen.rig.noticeTexts(), QStringList{"2 new songs added to your playlists. [SHOW]"});
        QTRY_COMPARE(screen.text("noticeBarText"), QStringLiteral("2 new songs added to your playlists."));
        QCOMPARE(screen.text("noticeAction"), QStringLiteral("SHOW"));
        QTRY_COMPARE(screen.item(QStringLiteral("noticeSurface"))->opacity(), 1.0);
        QQuickItem *page = screen.page();
        QCOMPARE(page->property("contentY").toReal(), 0.0);

        QQuickItem *card = screen.item(QStringLiteral("newSongsCard"));
        QQuickItem *column = screen.item(QStringLiteral("pageColumn"));
        const qreal cardTop = column->y() + card->mapToItem(column, QPointF(0, 0)).y();
        const qreal maxY = page->property("contentHeight").toReal() - page->height();
        const qreal target = screen::revealOffset(cardTop, card->height(), page->height(), maxY, 0.08);
        QVERIFY(target > 100); // the card is out of view at first

        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, Screen::middle(screen.item(control)).toPoint());
        QTRY_COMPARE(screen.rig.state->notices()->count(), 0);
        QTRY_VERIFY(!screen.find(QStringLiteral("noticeSurface")));
        if (control == QLatin1String("noticeAction")) {
            QTRY_COMPARE(page->property("contentY").toReal(), target);
            const QRectF shown = card->mapRectToItem(page, QRectF(QPointF(), card->size()));
            QVERIFY(shown.top() >= 0 && shown.top() < page->height());
        } else {
            screen.nextFrame();
            QCOMPARE(page->property("contentY").toReal(), 0.0);
        }
        QCOMPARE(screen.rig.state->newSongCount(), 2); // still new until marked seen
    }

    // ------------------------------------------------------------------ looks

    // The new-songs card's glow and the channel card's shadow are blurred
    // pictures around their cards; the social button shows the logo in the
    // label's colour.
    void glowShadowAndLogo()
    {
        const QByteArray preferences = R"({"known_playlist_video_ids":["a"],"playlist_baseline_ready":true})";
        Screen screen({1280, 800}, preferences);
        screen.answer(mixedCatalog());
        QTRY_VERIFY(screen.shown("newSongsCard"));
        const auto sceneRect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(QPointF(), item->size())); };

        struct Halo {
            const char *card;
            const char *picture;
            QMarginsF beyond; // how far the picture reaches past the card
        };
        for (const Halo &halo : {Halo{"newSongsCard", "newSongsGlow", {34, 34, 34, 34}},
                                 Halo{"channelCard", "channelCardShadow", {44, 32, 44, 56}}}) {
            QQuickItem *picture = screen.item(QLatin1String(halo.picture));
            QVERIFY(picture);
            QTRY_COMPARE(picture->property("status").toInt(), 1); // Image.Ready
            QVERIFY(picture->z() < 0);                            // beneath the card
            QCOMPARE(sceneRect(picture), sceneRect(screen.item(QLatin1String(halo.card))) + halo.beyond);
        }

        QQuickItem *logo = screen.item(QStringLiteral("followButtonPicture"));
        QVERIFY(logo->property("loaded").toBool());
        QVERIFY(logo->isVisible());
        QCOMPARE(logo->size(), QSizeF(18, 18));
        QCOMPARE(logo->property("color").value<QColor>(), QColor::fromRgba(palette::textPrimary));
        // Drawn: the logo's circle covers the middle of its left half.
        screen.nextFrame();
        const QImage frame = screen.window.grabWindow();
        const QPointF inside = logo->mapToScene(QPointF(4, 9));
        const QColor drawn = frame.pixelColor((inside * frame.devicePixelRatio()).toPoint());
        QVERIFY2(qAbs(drawn.red() - 0xF3) < 24 && qAbs(drawn.green() - 0xEE) < 24 && qAbs(drawn.blue() - 0xE2) < 24,
                 qPrintable(drawn.name()));
    }

    // ---------------------------------------------------------- people sheet

    void sheetFocusesTheNameFieldOnlyForTheFirstPerson_data()
    {
        QTest::addColumn<bool>("second");
        QTest::newRow("one profile") << false;
        QTest::newRow("two profiles") << true;
    }
    void sheetFocusesTheNameFieldOnlyForTheFirstPerson()
    {
        QFETCH(bool, second);
        Screen screen;
        screen.answer(mixedCatalog());
        if (second)
            QVERIFY(finishTask(screen.rig.state->createListenerProfile(QStringLiteral("Jamie")))->value);
        screen.click(QStringLiteral("peopleButton"));
        QVERIFY(screen.sheet());
        QTRY_VERIFY(screen.sheet()->property("opened").toBool());
        // The sheet stands whole on the window's bottom edge.
        QTRY_COMPARE(screen.sheet()->property("height").toReal(), screen.sheet()->property("implicitHeight").toReal());
        QCOMPARE(screen.sheet()->property("y").toReal() + screen.sheet()->property("height").toReal(),
                 qreal(screen.window.height()));
        QCOMPARE(screen.item(QStringLiteral("sheetNameField"))->hasActiveFocus(), !second);
    }

    // The name field: a filled surface without an outline, focused or not;
    // its label rests inside it and floats up once the field has the focus
    // or a name; the hint shows only while the field is focused and empty.
    // Typed on an on-screen keyboard, each word gets its capital.
    void sheetNameFieldHasAFloatingLabel()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        QVERIFY(finishTask(screen.rig.state->createListenerProfile(QStringLiteral("Jamie")))->value);
        screen.click(QStringLiteral("peopleButton"));
        QTRY_VERIFY(screen.sheet()->property("opened").toBool());
        QQuickItem *box = screen.item(QStringLiteral("sheetNameFieldBox"));
        QQuickItem *label = screen.item(QStringLiteral("sheetNameLabel"));
        QQuickItem *field = screen.item(QStringLiteral("sheetNameField"));
        const auto outline = [&] { return box->property("border").value<QObject *>()->property("width").toReal(); };
        QCOMPARE(box->property("color").value<QColor>(), QColor::fromRgba(palette::raisedPanel));
        QVERIFY(!field->hasActiveFocus());
        QCOMPARE(label->property("text").toString(), QStringLiteral("Name"));
        QTRY_COMPARE(label->y(), (box->height() - label->height()) / 2); // resting inside
        QCOMPARE(label->property("font").value<QFont>().pixelSize(), 15);
        QVERIFY(!screen.shown("sheetNameHint"));
        QCOMPARE(outline(), 0.0);

        screen.click(QStringLiteral("sheetNameFieldBox"));
        QTRY_VERIFY(field->hasActiveFocus());
        QTRY_COMPARE(label->y(), 7.0); // floated up
        QTRY_COMPARE(label->property("font").value<QFont>().pixelSize(), 11);
        QVERIFY(screen.shown("sheetNameHint"));
        QCOMPARE(screen.text("sheetNameHint"), QStringLiteral("e.g. Jamie"));
        QCOMPARE(outline(), 0.0);

        typeText(screen.window, QStringLiteral("ann lee"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("ann lee")); // a physical keyboard
        QVERIFY(!screen.shown("sheetNameHint"));
        QTest::keyClick(&screen.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&screen.window, Qt::Key_Backspace);
        field->setProperty("capitaliseWords", true); // as with an on-screen keyboard shown
        typeText(screen.window, QStringLiteral("ann  de lee"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Ann  De Lee"));
    }

    void sheetCreatesOnePersonAndSwitches()
    {
        Screen screen({1280, 800}, {}, true);
        screen.answer(mixedCatalog());
        const QString firstId = screen.rig.state->activeProfileId();
        QQuickItem *field = screen.openSheetAtTheNameField();
        QVERIFY(field);

        // A blank name never reaches the controller.
        typeText(screen.window, QStringLiteral("   "));
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QCOMPARE(screen.text("sheetErrorText"), QStringLiteral("Enter a name for the saved playlist."));
        QVERIFY(screen.shown("sheetErrorText"));
        QCOMPARE(screen.rig.state->library().profiles().size(), 1);

        // Enter, and Enter and the button again while the new person is
        // being stored: one new person.
        field->setProperty("text", QStringLiteral("Jamie"));
        screen.heldStore->holding = true;
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_VERIFY(screen.heldStore->waitingWrites > 0);
        QVERIFY(screen.sheet()->property("busy").toBool());
        QVERIFY(screen.shown("sheetSpinner"));
        QVERIFY(!screen.item(QStringLiteral("sheetCreateButton"))->isEnabled());
        QVERIFY(!screen.shown("sheetErrorText")); // a new attempt clears the message
        QTest::keyClick(&screen.window, Qt::Key_Return);
        screen.click(QStringLiteral("sheetCreateButton"));
        screen.heldStore->release();
        QTRY_VERIFY(!screen.sheet()->property("busy").toBool());
        QVERIFY(!screen.shown("sheetSpinner"));
        QTRY_COMPARE(screen.heldStore->waitingWrites, 0);
        QCOMPARE(screen.rig.state->library().profiles().size(), 2);
        QVERIFY(!screen.shown("sheetErrorText"));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(screen.item(QStringLiteral("sheetCreateButton"))->isEnabled());
        const QString jamieId = screen.rig.state->activeProfileId();
        QVERIFY(jamieId != firstId);
        QCOMPARE(screen.sheet()->property("activeProfileId").toString(), jamieId);
        // The list builds the new row on its next layout pass.
        QTRY_VERIFY(screen.find(QStringLiteral("sheetRow_") + jamieId));
        // The card behind already shows the new person; the sheet stays.
        QCOMPARE(screen.text("profileName"), QStringLiteral("Jamie"));
        QCOMPARE(screen.text("profileSummary"), QStringLiteral("No saved tracks yet \u2014 the full mix will play."));
        QVERIFY(screen.shown("sheetTitle"));

        // Tab walks the sheet's rows in order, the field and the button, and
        // comes round to the first row; all name themselves.
        const QStringList sheetOrder{QStringLiteral("sheetRow_") + firstId, QStringLiteral("sheetRow_") + jamieId,
                                     QStringLiteral("sheetNameField"), QStringLiteral("sheetCreateButton"),
                                     QStringLiteral("sheetRow_") + firstId};
        QStringList walked;
        field->forceActiveFocus(Qt::OtherFocusReason);
        QTest::keyClick(&screen.window, Qt::Key_Backtab);
        QTest::keyClick(&screen.window, Qt::Key_Backtab);
        for (int press = 0; press < sheetOrder.size(); ++press) {
            QQuickItem *focused = screen.window.activeFocusItem();
            QVERIFY(focused);
            walked << focused->objectName();
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(focused);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(), qPrintable(walked.last()));
            QTest::keyClick(&screen.window, Qt::Key_Tab);
        }
        QCOMPARE(walked, sheetOrder);

        // Switching back by its row.
        screen.click(QStringLiteral("sheetRow_") + firstId);
        QTRY_COMPARE(screen.rig.state->activeProfileId(), firstId);
        QTRY_COMPARE(screen.sheet()->property("activeProfileId").toString(), firstId);
        QVERIFY(screen.shown("sheetTitle"));
    }

    // A creation that ends with an error (of the engine or the store) ends
    // the busy state with the sheet's message; the button works again.
    void sheetLeavesBusyWhenCreationFails()
    {
        Screen screen({1280, 800}, {}, true);
        screen.answer(mixedCatalog());
        const QString firstId = screen.rig.state->activeProfileId();
        QQuickItem *field = screen.openSheetAtTheNameField();
        QVERIFY(field);
        field->setProperty("text", QStringLiteral("Jamie"));
        screen.heldStore->holding = true;
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_VERIFY(screen.heldStore->waitingWrites > 0);
        QVERIFY(screen.sheet()->property("busy").toBool());

        // The store fails the new person's write.
        screen.heldStore->failHeldWrites = true;
        screen.heldStore->release();
        QTRY_VERIFY(!screen.sheet()->property("busy").toBool());
        QTRY_VERIFY(screen.shown("sheetErrorText"));
        QCOMPARE(screen.text("sheetErrorText"), QStringLiteral("Could not create that playlist."));
        QVERIFY(screen.item(QStringLiteral("sheetCreateButton"))->isEnabled());
        QVERIFY(!screen.shown("sheetSpinner"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Jamie")); // kept for another try
        QCOMPARE(screen.sheet()->property("activeProfileId").toString(), firstId);
        QTRY_COMPARE(screen.heldStore->waitingWrites, 0);
    }

    // In a window too low for the whole sheet, the sheet's content scrolls,
    // and a wheel turn at the end of the people list goes on to it.
    void sheetScrollsInALowWindow()
    {
        Screen screen(QSize(640, 480), storedPeople(7, 0));
        screen.answer(mixedCatalog());
        screen.click(QStringLiteral("peopleButton"));
        QTRY_VERIFY(screen.sheet()->property("opened").toBool());
        QQuickItem *content = screen.item(QStringLiteral("sheetContent"));
        QQuickItem *list = screen.item(QStringLiteral("sheetProfileList"));
        QVERIFY(content && list);
        // "opened" comes at once (the sheet has no enter transition), before
        // the list has made its rows; the heights are settled in the polish
        // before a frame, so both are waited for together.
        QTRY_VERIFY(content->property("contentHeight").toReal() > content->height());
        // The sheet stays within the window.
        QVERIFY(screen.sheet()->property("y").toReal() >= 0);
        QCOMPARE(content->property("contentY").toReal(), 0.0);
        // The list at its end: the turn moves the sheet instead.
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        screen.nextFrame();
        const qreal listAtEnd = list->property("contentY").toReal();
        screen.wheelAt(Screen::middleOfShownPart(list, content), QPoint(0, -120));
        QTRY_VERIFY(content->property("contentY").toReal() > 0);
        QTRY_VERIFY(!content->property("moving").toBool());
        QCOMPARE(list->property("contentY").toReal(), listAtEnd);
        // Scrolled down, the create button is in the window.
        QQuickItem *create = screen.item(QStringLiteral("sheetCreateButton"));
        QTRY_VERIFY(create->mapToScene(QPointF(0, create->height())).y() <= screen.window.height());
    }

    // Opening the sheet shows the active person's row, however far down.
    void sheetOpensAtTheActivePerson()
    {
        Screen screen(QSize(1280, 800), storedPeople(8, 8));
        screen.answer(mixedCatalog());
        screen.click(QStringLiteral("peopleButton"));
        QTRY_VERIFY(screen.sheet()->property("opened").toBool());
        const QString row = QStringLiteral("sheetRow_") + screen.rig.state->activeProfileId();
        QTRY_VERIFY(screen.shown(row));
        QQuickItem *list = screen.item(QStringLiteral("sheetProfileList"));
        QQuickItem *active = screen.item(row);
        const QRectF inList = active->mapRectToItem(list, active->boundingRect());
        QVERIFY2(inList.top() >= 0 && inList.bottom() <= list->height(),
                 qPrintable(QStringLiteral("%1..%2 of %3").arg(inList.top()).arg(inList.bottom()).arg(list->height())));
    }

    // "Enter a name" goes as soon as the field holds a name (not for spaces).
    void blankNameMessageGoesOnceANameIsTyped()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        QQuickItem *field = screen.openSheetAtTheNameField();
        QVERIFY(field);
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_COMPARE(screen.text(QStringLiteral("sheetErrorText")),
                     QStringLiteral("Enter a name for the saved playlist."));
        QTest::keyClick(&screen.window, Qt::Key_Space);
        QVERIFY(screen.shown(QStringLiteral("sheetErrorText")));
        QTest::keyClick(&screen.window, Qt::Key_J);
        QTRY_VERIFY(!screen.shown(QStringLiteral("sheetErrorText")));
        QCOMPARE(screen.rig.state->library().profiles().size(), 1); // nothing was created
    }

    // The focused save heart toggles with Return and Enter as with Space.
    void focusedHeartTogglesWithReturnEnterAndSpace()
    {
        Screen screen;
        screen.answer(mixedCatalog());
        QQuickItem *tile = screen.item(QStringLiteral("queueTile_b"));
        screen.bringIntoView(tile);
        QMetaObject::invokeMethod(tile, "focusSaveButton", Q_ARG(QVariant, int(Qt::TabFocusReason)));
        QTRY_VERIFY(screen.item(QStringLiteral("queueSave_b"))->hasActiveFocus());
        const QList<std::pair<Qt::Key, bool>> presses = {
            {Qt::Key_Return, true}, {Qt::Key_Space, false}, {Qt::Key_Enter, true}, {Qt::Key_Return, false}};
        for (const auto &[key, saved] : presses) {
            QTest::keyClick(&screen.window, key);
            QTRY_COMPARE(screen.rowFlag(QStringLiteral("b"), "saved"), saved);
            QCOMPARE(screen.rig.state->library().savedTrackIds().contains(QStringLiteral("b")), saved);
        }
        QVERIFY(screen.rig.player->callTexts({Kind::Play}).isEmpty()); // the keys played nothing
    }

    // Every person but the shared one can be renamed (a blank name refused
    // as when creating; Escape keeps the old one) and removed after a
    // question naming them and their saved tracks; removing the active
    // person makes the shared profile active. Both are stored at once, in
    // the stored form as ever.
    void peopleCanBeRenamedAndRemoved()
    {
        Screen screen(QSize(1280, 800), storedPeople(2, 2));
        screen.answer(mixedCatalog());
        QTRY_COMPARE(screen.rig.player->queueTags(), QStringList({"a", "b"})); // Person 2's saved tracks
        screen.click(QStringLiteral("peopleButton"));
        QTRY_VERIFY(screen.shown(QStringLiteral("sheetRow_p2")));
        // Every click below waits for the frame that shows its target where
        // it is: the sheet grows and moves as its content changes.
        screen.nextFrame();
        QVERIFY(!screen.find(QStringLiteral("sheetRename_shared-listening"))
                || !screen.find(QStringLiteral("sheetRename_shared-listening"))->isVisible());
        QVERIFY(!screen.find(QStringLiteral("sheetRemove_shared-listening"))
                || !screen.find(QStringLiteral("sheetRemove_shared-listening"))->isVisible());
        const auto storedProfiles = [&] {
            const auto library = nlohmann::ordered_json::parse(
                screen.rig.json()["listener_profiles_v1"].get<std::string>());
            QStringList out;
            for (const auto &profile : library["profiles"]) {
                QStringList keys;
                for (const auto &[key, value] : profile.items())
                    keys << QString::fromStdString(key);
                out << QString::fromStdString(profile["id"].get<std::string>() + "="
                                              + profile["name"].get<std::string>())
                        + QLatin1Char('(') + keys.join(QLatin1Char(',')) + QLatin1Char(')');
            }
            return out.join(QLatin1String("; ")) + QLatin1String(" active=")
                + QString::fromStdString(library["activeProfileId"].get<std::string>());
        };
        const auto rowName = [&](const char *id) {
            return Screen::findVisual(screen.item(QStringLiteral("sheetRow_") + QLatin1String(id)),
                                      QStringLiteral("sheetRowName"))
                ->property("text")
                .toString();
        };

        // Rename Person 1; a blank name is refused, then a new one kept.
        screen.click(QStringLiteral("sheetRename_p1"));
        // Each row has its field; the one of the row being renamed.
        const auto renameField = [&](const char *id) {
            return Screen::findVisual(screen.item(QStringLiteral("sheetRow_") + QLatin1String(id)),
                                      QStringLiteral("sheetRenameField"));
        };
        QQuickItem *field = renameField("p1");
        QTRY_VERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("text").toString(), QStringLiteral("Person 1"));
        QCOMPARE(field->property("selectedText").toString(), QStringLiteral("Person 1")); // typing replaces it
        QTest::keyClick(&screen.window, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&screen.window, Qt::Key_Backspace);
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_COMPARE(screen.text(QStringLiteral("sheetRenameError")),
                     QStringLiteral("Enter a name for the saved playlist."));
        typeText(screen.window, QStringLiteral("Ann  "));
        QTRY_VERIFY(!screen.shown(QStringLiteral("sheetRenameError")));
        QTest::keyClick(&screen.window, Qt::Key_Return);
        QTRY_COMPARE(rowName("p1"), QStringLiteral("Ann"));
        screen.nextFrame();
        QTRY_COMPARE(storedProfiles(),
                     QStringLiteral("shared-listening=Shared playlist(id,name,savedTrackIds); "
                                    "p1=Ann(id,name,savedTrackIds); p2=Person 2(id,name,savedTrackIds) active=p2"));

        // Escape leaves a rename with the old name.
        screen.click(QStringLiteral("sheetRename_p2"));
        QTRY_VERIFY(renameField("p2")->hasActiveFocus());
        typeText(screen.window, QStringLiteral("Zed"));
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(screen.shown(QStringLiteral("sheetRename_p2")));
        QCOMPARE(rowName("p2"), QStringLiteral("Person 2"));
        QVERIFY(screen.sheet()->property("opened").toBool());
        screen.nextFrame();

        // Remove the active Person 2 with their two saved tracks.
        screen.click(QStringLiteral("sheetRemove_p2"));
        QTRY_VERIFY(screen.shown(QStringLiteral("sheetRemoveConfirmation")));
        QCOMPARE(screen.text(QStringLiteral("sheetRemoveQuestion")),
                 QStringLiteral("Remove Person 2 and their playlist (2 saved tracks)?"));
        screen.nextFrame();
        screen.click(QStringLiteral("sheetRemoveCancel"));
        QTRY_VERIFY(!screen.shown(QStringLiteral("sheetRemoveConfirmation")));
        QVERIFY(screen.shown(QStringLiteral("sheetRow_p2")));
        screen.nextFrame();
        screen.click(QStringLiteral("sheetRemove_p2"));
        QTRY_VERIFY(screen.shown(QStringLiteral("sheetRemoveConfirm")));
        screen.nextFrame();
        screen.click(QStringLiteral("sheetRemoveConfirm"));
        QTRY_VERIFY(!screen.find(QStringLiteral("sheetRow_p2")));
        QTRY_COMPARE(screen.sheet()->property("activeProfileId").toString(), QStringLiteral("shared-listening"));
        QCOMPARE(screen.rig.state->activeProfileId(), QStringLiteral("shared-listening"));
        QTRY_COMPARE(screen.text("profileName"), QStringLiteral("Shared playlist"));
        QTRY_COMPARE(screen.rig.player->queueTags(), QStringList({"a", "b", "c"})); // the full mix
        QTRY_COMPARE(storedProfiles(),
                     QStringLiteral("shared-listening=Shared playlist(id,name,savedTrackIds); "
                                    "p1=Ann(id,name,savedTrackIds) active=shared-listening"));
    }

    void savedCountsAreSummedUp_data()
    {
        QTest::addColumn<int>("saved");
        QTest::addColumn<QString>("summary");
        QTest::newRow("1") << 1 << "1 saved track in this playlist.";
        QTest::newRow("2") << 2 << "2 saved tracks in this playlist.";
    }
    void savedCountsAreSummedUp()
    {
        QFETCH(int, saved);
        QFETCH(QString, summary);
        Screen screen;
        screen.answer(mixedCatalog());
        for (const QString &id : QStringList{"a", "b"}.mid(0, saved))
            screen.rig.state->toggleFavorite(id, true);
        QTRY_COMPARE(screen.text("profileSummary"), summary);
        screen.click(QStringLiteral("peopleButton"));
        const QString row = QStringLiteral("sheetRow_") + screen.rig.state->activeProfileId();
        QTRY_VERIFY(screen.shown(row));
        QCOMPARE(Screen::findVisual(screen.item(row), QStringLiteral("sheetRowSubtitle"))->property("text").toString(),
                 summary.section(QLatin1Char(' '), 0, 2));
    }

    // ----------------------------------------------------------- channel card

    void linksOpenTheirPagesOrSayWhyNot_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("notice");
        QTest::newRow("avatar") << "channelAvatar"
                                << "/channel/" << QString() << "Could not open the channel page.";
        QTest::newRow("subscribe") << "subscribeButton"
                                   << "/channel/"
                                   << "sub_confirmation=1"
                                   << "Could not open the channel subscription page.";
        QTest::newRow("follow") << "followButton"
                                << "/profile.php"
                                << "id="
                                << "Could not open the Facebook page.";
        QTest::newRow("support") << "supportButton"
                                 << "/donate/"
                                 << "business="
                                 << "Could not open PayPal in your browser.";
    }
    void linksOpenTheirPagesOrSayWhyNot()
    {
        QFETCH(QString, control);
        QFETCH(QString, path);
        QFETCH(QString, query);
        QFETCH(QString, notice);
        Screen screen;
        screen.answer(mixedCatalog());
        screen.rig.launcher.answer = TestUrlLauncher::Answer::NotOpened;
        screen.click(control);
        QTRY_COMPARE(screen.rig.launcher.launched.size(), 1);
        const QUrl opened(screen.rig.launcher.launched.first());
        QVERIFY(opened.path().startsWith(path));
        QVERIFY(opened.query().startsWith(query));
        QTRY_COMPARE(screen.rig.noticeTexts(), QStringList{notice});
        QTRY_COMPARE(screen.text("noticeBarText"), notice);

        // The bar floats 16 from the sides and 104 above the bottom, once in.
        QQuickItem *bar = screen.item(QStringLiteral("noticeSurface"));
        const auto barRect = [&] { return bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())); };
        QTRY_COMPARE(bar->opacity(), 1.0);
        QTRY_COMPARE(barRect().bottom(), qreal(screen.window.height() - 104));
        QCOMPARE(barRect().left(), 16.0);
        QCOMPARE(barRect().right(), qreal(screen.window.width() - 16));
    }

    void linkAddressesHaveTheirFixedForm()
    {
        const QUrl channel = channel_links::channelPage();
        QVERIFY(channel.isValid());
        QVERIFY(channel.path().startsWith(QStringLiteral("/channel/")));
        QVERIFY(channel.path().size() > 9);
        QVERIFY(!channel.hasQuery());
        QCOMPARE(channel_links::subscribePage().query(), QStringLiteral("sub_confirmation=1"));
        QCOMPARE(channel_links::subscribePage().path(), channel.path());

        const QUrlQuery social(channel_links::socialPage());
        QCOMPARE(channel_links::socialPage().path(), QStringLiteral("/profile.php"));
        QCOMPARE(social.queryItems().size(), 1);
        QCOMPARE(social.queryItems().first().first, QStringLiteral("id"));

        const QUrlQuery donation(channel_links::donationPage());
        QCOMPARE(channel_links::donationPage().path(), QStringLiteral("/donate/"));
        const auto items = donation.queryItems();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items.at(0).first, QStringLiteral("business"));
        QCOMPARE(items.at(1), (std::pair<QString, QString>{"no_recurring", "0"}));
        QCOMPARE(items.at(2), (std::pair<QString, QString>{"currency_code", "USD"}));
    }
};

QTEST_MAIN(HomeSectionsTest)
#include "tst_home_sections.moc"
