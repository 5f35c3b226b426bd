/*
 * Supplies test doubles and a fixture for home screen controller tests. ScriptedCatalog parks each
 * fetch coroutine on a SharedCompletion until the test answers or fails it, oldest first;
 * GatedPreferences does the same for reads of a wrapped store while passing writes through.
 * HomeRig owns these with a MossgateAudioHandler, which owns the TestPlayer. HomeRig's make()
 * builds the HomeScreenState, and its helpers seed and read back the preferences file and drive
 * refreshes.
 */
#pragma once

// A home screen controller over the real playback engine (on the scriptable
// test player), a real preferences file in a temporary folder, a catalog
// loader the test answers, and a URL launcher the test scripts.

#include <memory>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>
#include <nlohmann/json.hpp>

#include "home/home_screen_state.h"
#include "mossgate/shared_completion.h"
#include "playback/audio_focus.h"
#include "task_outcome.h"
#include "test_player.h"
#include "track_fixtures.h"

namespace mossgate::test {

using namespace std::chrono_literals;
using Kind = TestPlayer::Call::Kind;

// A catalog loader whose fetches wait until the test answers them, oldest first.
class ScriptedCatalog
{
public:
    // One outstanding fetch: the test fills in tracks or error, then finishes done, which resumes
    // the coroutine.
    struct Fetch {
        std::shared_ptr<SharedCompletion> done = std::make_shared<SharedCompletion>();
        QList<RadioTrack> tracks;
        QString error;
    };

    // Incremented as each fetch begins, so a test can wait for a new fetch by watching the count.
    int calls = 0;
    QList<std::shared_ptr<Fetch>> pending;

    HomeScreenState::CatalogLoader loader()
    {
        // The lambda captures this, so the loader must not outlive the catalog.
        return [this] { return fetch(); };
    }

    void answer(const QList<RadioTrack> &catalog)
    {
        // If no fetch is waiting, QVERIFY2 fails the test and returns from answer without touching
        // pending.
        QVERIFY2(!pending.isEmpty(), "no fetch is waiting");
        const auto next = pending.takeFirst();
        next->tracks = catalog;
        next->done->finish();
    }
    void answer(const QStringList &ids) { answer(tracks(ids)); }
    void fail(const QString &message)
    {
        QVERIFY2(!pending.isEmpty(), "no fetch is waiting");
        const auto next = pending.takeFirst();
        next->error = message;
        next->done->finish();
    }

private:
    QCoro::Task<RadioCatalog> fetch()
    {
        ++calls;
        const auto request = std::make_shared<Fetch>();
        pending.append(request);
        auto answered = SharedCompletion::wait(request->done); // named: see README (GCC 12)
        co_await answered;
        // A non-empty error wins; an empty one means success, even with no tracks.
        if (!request->error.isEmpty())
            throw CatalogNetworkError(request->error.toStdString());
        co_return RadioCatalog(request->tracks);
    }
};

class TestUrlLauncher final : public UrlLauncherService
{
public:
    enum class Answer { Opened, NotOpened, Throws };
    Answer answer = Answer::Opened;
    QStringList launched;
    // It runs before the answer is acted on, so a test can tear things down in the middle of a
    // launch.
    std::function<void()> whileLaunching; // e.g. the asking screen part goes away

    bool launch(const QString &url) override
    {
        // The link is recorded before the callback and the throw, so even a throwing launch leaves
        // it in launched.
        launched << url;
        if (whileLaunching)
            whileLaunching();
        if (answer == Answer::Throws)
            throw std::runtime_error("launcher broken");
        return answer == Answer::Opened;
    }
};

// A store whose reads wait until the test opens the gate; writes go through.
class GatedPreferences final : public PreferencesStore
{
public:
    explicit GatedPreferences(PreferencesStore &inner) : m_inner(inner) {}

    // Every read waits on this one gate; a test opens it by finishing it.
    std::shared_ptr<SharedCompletion> gate = std::make_shared<SharedCompletion>();
    // This counts the reads currently parked at the gate, so a test can wait until the controller
    // has asked.
    int waitingReads = 0;

    QCoro::Task<std::optional<QString>> getString(QString key) override
    {
        return readAfterGate(&PreferencesStore::getString, key);
    }
    QCoro::Task<std::optional<QStringList>> getStringList(QString key) override
    {
        return readAfterGate(&PreferencesStore::getStringList, key);
    }
    QCoro::Task<std::optional<bool>> getBool(QString key) override
    {
        return readAfterGate(&PreferencesStore::getBool, key);
    }
    QCoro::Task<std::optional<double>> getDouble(QString key) override
    {
        return readAfterGate(&PreferencesStore::getDouble, key);
    }
    QCoro::Task<> setString(QString key, QString value) override { return m_inner.setString(key, value); }
    QCoro::Task<> setStringList(QString key, QStringList value) override { return m_inner.setStringList(key, value); }
    QCoro::Task<> setBool(QString key, bool value) override { return m_inner.setBool(key, value); }
    QCoro::Task<> setDouble(QString key, double value) override { return m_inner.setDouble(key, value); }
    void keepBeforeReplacing(QString key) override { m_inner.keepBeforeReplacing(key); }

private:
    // The inner store's `read` of `key`, once the gate is open.
    template <typename T>
    QCoro::Task<std::optional<T>> readAfterGate(QCoro::Task<std::optional<T>> (PreferencesStore::*read)(QString),
                                                QString key)
    {
        // The count is raised before the suspension and lowered once the gate opens.
        ++waitingReads;
        auto opened = SharedCompletion::wait(gate);
        co_await opened;
        --waitingReads;
        // The call goes through the member pointer, so it dispatches virtually to the inner
        // store's read.
        auto reading = (m_inner.*read)(key);
        const std::optional<T> value = co_await reading;
        co_return value;
    }
    PreferencesStore &m_inner;
};

inline HomeScreenTimings quickTimings()
{
    HomeScreenTimings timings;
    timings.noticeDuration = 40ms;
    // A fixed clock makes timestamps predictable, and the short notice duration lets notices
    // expire quickly.
    timings.clock = [] { return qint64(1700000000123456); };
    return timings;
}

struct HomeRig {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Mossgate Radio"));
    QStringList storeLines;
    // The store finds its folder through a lambda and logs its lines into storeLines.
    JsonFilePreferencesStore fileStore{[this] { return std::optional<QString>(folder); },
                                       QStringLiteral("preferences.json"),
                                       [this](const QString &line) { storeLines << line; }};
    // A test may point this at another store, such as a GatedPreferences over fileStore, before
    // calling make.
    PreferencesStore *store = &fileStore;
    TestPlayer *player = nullptr; // owned by the playback engine
    std::unique_ptr<MossgateAudioHandler> audioHandler;
    ScriptedCatalog catalog;
    TestUrlLauncher launcher;
    QStringList lines; // the controller's debug lines
    std::unique_ptr<HomeScreenState> state;

    explicit HomeRig(HomeScreenTimings timings = quickTimings())
    {
        // The raw pointer is kept before the unique_ptr moves into the handler, so tests can still
        // reach the player.
        auto owned = std::make_unique<TestPlayer>();
        player = owned.get();
        PlaybackTimings playbackTimings;
        // Short delays keep tests that skip tracks or switch tracks fast.
        playbackTimings.failedTrackSkipDelay = 30ms;
        playbackTimings.switchTimeout = 200ms;
        audioHandler = std::make_unique<MossgateAudioHandler>(
            std::move(owned), std::make_shared<DesktopAudioFocusService>(), playbackTimings, [](const QString &) {});
        m_timings = std::move(timings);
    }

    // Fetches left unanswered end now, while everything they may touch still
    // exists, instead of staying suspended for ever.
    ~HomeRig()
    {
        state.reset();
        // Each fail removes one pending fetch, so the loop ends.
        while (!catalog.pending.isEmpty())
            catalog.fail(QStringLiteral("the test ended"));
    }
    // Copying is deleted because the lambdas capture this.
    HomeRig(const HomeRig &) = delete;
    HomeRig &operator=(const HomeRig &) = delete;

    // Builds the controller (on `store`, which a test may replace first).
    HomeScreenState &make()
    {
        state = std::make_unique<HomeScreenState>(*audioHandler, *store, &launcher, catalog.loader(), m_timings,
                                                  [this](const QString &line) { lines << line; });
        return *state;
    }

    // Writes the preferences file before the controller reads it.
    void seed(const QByteArray &content)
    {
        QDir().mkpath(folder);
        QFile file(path());
        // If the file cannot be opened, QVERIFY fails the test and returns from seed.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QString path() const { return QDir(folder).filePath(QStringLiteral("preferences.json")); }
    QByteArray file() const
    {
        QFile file(path());
        // The "<missing>" text makes an absent file visible in a failed comparison.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    nlohmann::ordered_json json() const
    {
        const QByteArray bytes = file();
        // Parsing with exceptions off turns a missing or malformed file into a discarded value.
        // That value is not an object, so storedBool and storedList find nothing in it.
        return nlohmann::ordered_json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
    }
    // The stored boolean; none when absent or of another type.
    std::optional<bool> storedBool(const char *key) const
    {
        const auto document = json();
        // For example, {"k": "true"} gives no value, because a string is not a boolean.
        if (!document.is_object() || !document.contains(key) || !document[key].is_boolean())
            return std::nullopt;
        return document[key].get<bool>();
    }
    QStringList storedList(const char *key) const
    {
        QStringList out;
        const auto document = json();
        if (document.is_object() && document.contains(key))
            for (const auto &id : document[key])
                out << QString::fromStdString(id.get<std::string>());
        return out;
    }

    // Starts the controller and answers its first fetch.
    void startWith(const QStringList &ids)
    {
        if (!state)
            make();
        state->start();
        // The check waits, with events running, until the controller's first fetch is pending,
        // then answers it.
        QTRY_COMPARE(catalog.pending.size(), 1);
        catalog.answer(ids);
        QTRY_VERIFY(!state->catalogLoading());
    }
    // One more refresh, answered.
    void refreshWithTracks(const QList<RadioTrack> &next)
    {
        // The call count, rather than pending, shows that a new fetch has begun; answer then
        // resolves the oldest pending fetch.
        const int before = catalog.calls;
        state->requestRefresh();
        QTRY_COMPARE(catalog.calls, before + 1);
        catalog.answer(next);
    }
    void refreshWith(const QStringList &ids) { refreshWithTracks(tracks(ids)); }

    QStringList setQueueCalls() const { return player->callTexts({Kind::SetQueue}); }
    QStringList noticeTexts() const
    {
        QStringList out;
        for (const auto &notice : state->notices()->notices())
            out << notice.text
                    + (notice.action ? QStringLiteral(" [") + notice.action->label + QLatin1Char(']') : QString());
        return out;
    }

private:
    HomeScreenTimings m_timings;
};

} // namespace mossgate::test
