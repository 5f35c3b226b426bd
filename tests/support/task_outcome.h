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
};

inline QCoro::Task<> recordOutcome(QCoro::Task<> task, std::shared_ptr<TaskOutcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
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

} // namespace mossgate::test

// Fails the test unless `task` finishes without an error within `timeoutMs`.
#define MG_VERIFY_FINISHES(task, timeoutMs)                                                                           \
    do {                                                                                                              \
        const auto outcome_ = ::mossgate::test::startTask(task);                                                      \
        QTRY_VERIFY_WITH_TIMEOUT(outcome_->finished, timeoutMs);                                                      \
        QVERIFY2(!outcome_->error, qPrintable(outcome_->error.value_or(QString())));                                  \
    } while (false)
