// Who learns what when several callers wait on a player's entries: each
// caller its own outcome, overtaken requests done, failures only to the
// callers of the entry that failed.
#include <QTest>

#include <QCoroTask>

#include <functional>
#include <map>
#include <vector>

#include "caller_outcomes.h"

using namespace mossgate;
using audio_backend::CallerOutcomes;

namespace {

// What a caller learned: "waiting", "done" or the error's text.
QCoro::Task<> record(SharedCompletion::Awaiter awaiter, QString *outcome)
{
    try {
        co_await awaiter;
        *outcome = QStringLiteral("done");
    } catch (const std::exception &error) {
        *outcome = QString::fromUtf8(error.what());
    }
}

} // namespace

class TestCallerOutcomes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachCallerLearnsItsOwn_data()
    {
        QTest::addColumn<QString>("event");
        // Three callers: the opening of entry 1, a seek in it (generation 2),
        // and the opening of entry 2.
        QTest::addColumn<QStringList>("outcomes");
        QTest::newRow("entry 1 opened") << "answered 1 0" << QStringList{"done", "waiting", "waiting"};
        QTest::newRow("the seek answered") << "answered 1 2" << QStringList{"done", "done", "waiting"};
        QTest::newRow("an older answer") << "answered 1 1" << QStringList{"done", "waiting", "waiting"};
        QTest::newRow("entry 2 failed") << "failed 2" << QStringList{"waiting", "waiting", "broken"};
        QTest::newRow("entry 1 failed") << "failed 1" << QStringList{"broken", "broken", "waiting"};
        QTest::newRow("only entry 2 open") << "closed 2" << QStringList{"done", "done", "waiting"};
        QTest::newRow("nothing open") << "closed 0" << QStringList{"done", "done", "done"};
    }
    void eachCallerLearnsItsOwn()
    {
        QFETCH(QString, event);
        QFETCH(QStringList, outcomes);
        std::vector<std::function<void()>> posted;
        CallerOutcomes callers([&](std::function<void()> deliver) { posted.push_back(std::move(deliver)); });
        QStringList learned(3, QStringLiteral("waiting"));
        (void)record(callers.waitFor(1, 0), &learned[0]);
        (void)record(callers.waitFor(1, 2), &learned[1]);
        (void)record(callers.waitFor(2, 0), &learned[2]);

        const QStringList words = event.split(QLatin1Char(' '));
        if (words[0] == QLatin1String("answered"))
            callers.answered(words[1].toULongLong(), words[2].toULongLong());
        else if (words[0] == QLatin1String("failed"))
            callers.failed(words[1].toULongLong(), QStringLiteral("broken"));
        else
            callers.closedAllBut(words[1].toULongLong());
        // Nobody resumes inside the call that settled them.
        QCOMPARE(learned, QStringList(3, QStringLiteral("waiting")));
        for (const auto &deliver : posted)
            deliver();
        QCOMPARE(learned, outcomes);
        QCOMPARE(callers.waiting(), std::size_t(outcomes.count(QStringLiteral("waiting"))));
    }

    void nothingToWaitForIsDoneFromTheEventLoop()
    {
        std::vector<std::function<void()>> posted;
        CallerOutcomes callers([&](std::function<void()> deliver) { posted.push_back(std::move(deliver)); });
        QString learned = QStringLiteral("waiting");
        (void)record(callers.alreadyDone(), &learned);
        QCOMPARE(learned, QStringLiteral("waiting"));
        QCOMPARE(posted.size(), std::size_t(1));
        posted.front()();
        QCOMPARE(learned, QStringLiteral("done"));
    }
};

QTEST_GUILESS_MAIN(TestCallerOutcomes)
#include "tst_caller_outcomes.moc"
