#pragma once

#include <functional>
#include <memory>

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QThread>

#include <QCoroFuture>
#include <QCoroTask>

#include "core/async.h"

namespace mossgate {

// A thread with an event loop of its own, on which coroutines run. What they
// wait for (network replies, timers) is then answered on that thread however
// busy the caller's thread is: a pause of 450 ms stays 450 ms while the
// screens build and draw their first frames. The thread ends with the object.
class WorkerThread
{
public:
    explicit WorkerThread(const QString &name);
    ~WorkerThread();
    WorkerThread(const WorkerThread &) = delete;
    WorkerThread &operator=(const WorkerThread &) = delete;

    // Runs `work` on the worker thread and waits, on the caller's thread,
    // for its result or its error (rethrown as it was thrown). `work` and
    // whatever it captures belong to the worker thread until it ends.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> work)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(
            m_context, [work = std::move(work), promise]() mutable { fulfil(std::move(work), promise); },
            Qt::QueuedConnection);
        co_return co_await future;
    }

    QThread *thread() { return &m_thread; }

private:
    template <typename T>
    static void fulfil(std::function<QCoro::Task<T>()> work, std::shared_ptr<QPromise<T>> promise)
    {
        startDetached(settle(std::move(work), std::move(promise)), QStringLiteral("Work on a worker thread"));
    }
    template <typename T>
    static QCoro::Task<> settle(std::function<QCoro::Task<T>()> work, std::shared_ptr<QPromise<T>> promise)
    {
        try {
            promise->addResult(co_await work());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }

    QThread m_thread;
    // Lives on the thread: queued calls to it run there.
    QObject *m_context;
};

} // namespace mossgate
