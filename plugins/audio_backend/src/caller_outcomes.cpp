/*
 * Keeps one SharedCompletion per waiting caller, keyed by entry serial and request generation, and
 * settles them as the entry answers, fails or closes. Each settled waiter is removed from the list
 * and its finish is posted rather than run, so its caller resumes from the event loop.
 */
#include "caller_outcomes.h"

#include <utility>

#include "mossgate/audio_player.h"

namespace mossgate::audio_backend {

SharedCompletion::Awaiter CallerOutcomes::waitFor(std::uint64_t serial, std::uint64_t generation)
{
    auto outcome = std::make_shared<SharedCompletion>();
    m_waiters.push_back({serial, generation, outcome});
    return SharedCompletion::wait(std::move(outcome));
}

SharedCompletion::Awaiter CallerOutcomes::alreadyDone()
{
    auto outcome = std::make_shared<SharedCompletion>();
    finish(outcome, nullptr);
    return SharedCompletion::wait(std::move(outcome));
}

void CallerOutcomes::answered(std::uint64_t serial, std::uint64_t generation)
{
    std::erase_if(m_waiters, [&](Waiter &waiter) {
        // A waiter for generation 3 is settled by an answer to 3 or a later one such as 5, but not
        // by an answer to 2.
        if (waiter.serial != serial || waiter.generation > generation)
            return false;
        finish(std::move(waiter.outcome), nullptr);
        return true;
    });
}

void CallerOutcomes::failed(std::uint64_t serial, const QString &error)
{
    const auto exception = std::make_exception_ptr(audio::AudioPlayerError(error.toStdString()));
    std::erase_if(m_waiters, [&](Waiter &waiter) {
        if (waiter.serial != serial)
            return false;
        finish(std::move(waiter.outcome), exception);
        return true;
    });
}

void CallerOutcomes::closedAllBut(std::uint64_t open)
{
    std::erase_if(m_waiters, [&](Waiter &waiter) {
        // With open at 0 no entry stays open, so every waiter is settled.
        if (open != 0 && waiter.serial == open)
            return false;
        finish(std::move(waiter.outcome), nullptr);
        return true;
    });
}

void CallerOutcomes::finish(std::shared_ptr<SharedCompletion> outcome, std::exception_ptr error)
{
    m_post([outcome = std::move(outcome), error] { outcome->finish(error); });
}

} // namespace mossgate::audio_backend
