#pragma once

#include <QCoroTask>
#include <QString>
#include <QTest>

#include <exception>
#include <memory>
#include <optional>

namespace mossgate::test {

// The outcome of a task the test does not await directly, so that a task
// that never finishes fails the test instead of hanging it.
struct TaskOutcome {
    bool finished = false;
    std::optional<QString> error; // what() of the exception it ended with
    std::exception_ptr exception; // that exception, for its type

    QString message() const { return error.value_or(QString()); }

    // Whether it ended with an exception of type `Error`.
    template <typename Error>
    bool failedWith() const
    {
        if (!exception)
            return false;
        try {
            std::rethrow_exception(exception);
        } catch (const Error &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

// The outcome of a task with a result: the result once it finished without
// an error.
template <typename T>
struct TaskResult : TaskOutcome {
    std::optional<T> value;
};

namespace detail {
inline void recordError(TaskOutcome &outcome)
{
    outcome.exception = std::current_exception();
    try {
        throw;
    } catch (const std::exception &e) {
        outcome.error = QString::fromUtf8(e.what());
    } catch (...) {
        outcome.error = QStringLiteral("an exception that is not a std::exception");
    }
}
} // namespace detail

inline QCoro::Task<> recordOutcome(QCoro::Task<> task, std::shared_ptr<TaskOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        detail::recordError(*outcome);
    }
    outcome->finished = true;
}

template <typename T>
QCoro::Task<> recordResult(QCoro::Task<T> task, std::shared_ptr<TaskResult<T>> outcome)
{
    try {
        outcome->value = co_await std::move(task);
    } catch (...) {
        detail::recordError(*outcome);
    }
    outcome->finished = true;
}

// Starts `task` (it runs up to its first suspension at once) and returns
// where its outcome will be recorded.
inline std::shared_ptr<TaskOutcome> startTask(QCoro::Task<> &&task)
{
    auto outcome = std::make_shared<TaskOutcome>();
    (void)recordOutcome(std::move(task), outcome);
    return outcome;
}

template <typename T>
std::shared_ptr<TaskResult<T>> startTask(QCoro::Task<T> &&task)
{
    auto outcome = std::make_shared<TaskResult<T>>();
    (void)recordResult(std::move(task), outcome);
    return outcome;
}

// Starts `task` and runs the event loop until it has finished, for at most
// `timeoutMs`; the outcome's `finished` tells whether it did.
template <typename T>
auto finishTask(QCoro::Task<T> &&task, int timeoutMs = 5000)
{
    auto outcome = startTask(std::move(task));
    (void)QTest::qWaitFor([&] { return outcome->finished; }, timeoutMs);
    return outcome;
}

} // namespace mossgate::test

// Fails the test unless `task` finishes without an error within `timeoutMs`.
#define MG_VERIFY_FINISHES(task, timeoutMs)                                                                            \
    do {                                                                                                               \
        const auto outcome_ = ::mossgate::test::startTask(task);                                                       \
        QTRY_VERIFY_WITH_TIMEOUT(outcome_->finished, timeoutMs);                                                       \
        QVERIFY2(!outcome_->error, qPrintable(outcome_->error.value_or(QString())));                                   \
    } while (false)
