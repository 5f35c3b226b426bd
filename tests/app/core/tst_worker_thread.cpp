#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "core/async.h"
#include "core/worker_thread.h"

using namespace mossgate;
using namespace std::chrono_literals;

namespace {

class RefusedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Runs `task` to its end on this thread's event loop; its value, or its error.
template <typename T>
std::pair<std::optional<T>, std::exception_ptr> outcome(QCoro::Task<T> task)
{
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    startDetached(
        [](QCoro::Task<T> inner, std::optional<T> &v, std::exception_ptr &e, bool &d) -> QCoro::Task<> {
            try {
                v = co_await std::move(inner);
            } catch (...) {
                e = std::current_exception();
            }
            d = true;
        }(std::move(task), value, error, done),
        QStringLiteral("test"));
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning("the task did not end");
    return {value, error};
}

} // namespace

class TestWorkerThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The work runs, waits and ends on the worker thread; its result or its
    // error (of its own type) reaches the caller.
    void resultsAndErrors()
    {
        WorkerThread worker(QStringLiteral("worker"));
        QThread *ranOn = nullptr;
        QThread *resumedOn = nullptr;
        auto [value, none] = outcome(worker.run<int>([&]() -> QCoro::Task<int> {
            ranOn = QThread::currentThread();
            co_await delay(10ms);
            resumedOn = QThread::currentThread();
            co_return 42;
        }));
        QCOMPARE(value, std::optional<int>(42));
        QVERIFY(!none);
        QCOMPARE(ranOn, worker.thread());
        QCOMPARE(resumedOn, worker.thread());

        auto [nothing, error] = outcome(worker.run<int>([]() -> QCoro::Task<int> {
            co_await delay(1ms);
            throw RefusedError("refused");
        }));
        QVERIFY(!nothing);
        QVERIFY(error);
        try {
            std::rethrow_exception(error);
        } catch (const RefusedError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("refused"));
        } catch (...) {
            QFAIL("the error lost its type");
        }
    }

    // The worker's waits end while the caller's thread is busy and takes no
    // events: a blocked caller does not hold up what runs on the worker.
    void waitsEndWhileTheCallerIsBlocked()
    {
        WorkerThread worker(QStringLiteral("worker"));
        std::atomic<int> step{0};
        auto task = worker.run<int>([&]() -> QCoro::Task<int> {
            step = 1;
            co_await delay(50ms);
            step = 2;
            co_await delay(50ms);
            step = 3;
            co_return 3;
        });
        // Busy on this thread, without its event loop, until the work has
        // passed both of its waits (or a bound far above them, to fail
        // rather than hang).
        const QDeadlineTimer bound(10s);
        while (step < 3 && !bound.hasExpired()) {}
        QCOMPARE(step.load(), 3);
        auto [value, error] = outcome(std::move(task));
        QCOMPARE(value, std::optional<int>(3));
        QVERIFY(!error);
    }
};

QTEST_GUILESS_MAIN(TestWorkerThread)
#include "tst_worker_thread.moc"
