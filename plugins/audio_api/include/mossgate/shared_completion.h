#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace mossgate {

// The one-time outcome of a piece of work (done, or failed with an error)
// that any number of coroutines can wait for. QCoro tasks are move-only and
// have one owner; this is how several callers share the result of one run.
//
// `finish` resumes the waiters synchronously, in the order in which they
// began to wait; only the first call counts. Waiters hold the completion by
// shared pointer (see `wait`), so a waiter that drops the last other owner
// while it runs does not pull the object away from the remaining ones.
class SharedCompletion
{
public:
    bool isFinished() const { return m_finished; }

    void finish(std::exception_ptr error = nullptr)
    {
        if (m_finished)
            return;
        m_finished = true;
        m_error = std::move(error);
        const auto waiters = std::exchange(m_waiters, {});
        for (const auto waiter : waiters)
            waiter.resume();
    }

    class Awaiter
    {
    public:
        explicit Awaiter(std::shared_ptr<SharedCompletion> completion) : m_completion(std::move(completion)) {}
        bool await_ready() const noexcept { return m_completion->m_finished; }
        void await_suspend(std::coroutine_handle<> waiter) { m_completion->m_waiters.push_back(waiter); }
        // Raises the error the work ended with, for every waiter.
        void await_resume() const
        {
            if (m_completion->m_error)
                std::rethrow_exception(m_completion->m_error);
        }

    private:
        std::shared_ptr<SharedCompletion> m_completion;
    };

    // Await a named awaiter (`auto awaiter = wait(c); co_await awaiter;`):
    // GCC 12 may destroy a temporary awaiter twice.
    static Awaiter wait(std::shared_ptr<SharedCompletion> completion) { return Awaiter(std::move(completion)); }

private:
    bool m_finished = false;
    std::exception_ptr m_error;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace mossgate
