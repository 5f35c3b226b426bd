#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include "mossgate/shared_completion.h"

namespace mossgate::audio_backend {

// The callers of a player's operations (a queue hand-over, a switch, a seek)
// waiting for the entry they opened or moved to answer, each with an outcome
// of its own: done once the entry has answered that request or a later one,
// failed with the entry's error, or done when the entry is closed first (a
// later request took over, or the listener paused or stopped): the caller's
// request was carried out and then overtaken, which is not a failure of it.
//
// Outcomes are delivered through `post`, from the event loop, never from
// inside the event handling that settled them, so that a caller's next
// request meets a consistent player.
class CallerOutcomes
{
public:
    using Post = std::function<void(std::function<void()>)>;
    explicit CallerOutcomes(Post post) : m_post(std::move(post)) {}
    // Undelivered outcomes are dropped: their callers are not resumed.
    ~CallerOutcomes() = default;

    // Waits for entry `serial` to answer request `generation` (0: its opening).
    SharedCompletion::Awaiter waitFor(std::uint64_t serial, std::uint64_t generation);
    // Done, from the event loop: nothing to wait for.
    SharedCompletion::Awaiter alreadyDone();

    // Entry `serial` answered `generation`: the callers of it and of earlier
    // requests to that entry are done.
    void answered(std::uint64_t serial, std::uint64_t generation);
    // Entry `serial` failed: all of its callers learn `error`.
    void failed(std::uint64_t serial, const QString &error);
    // Only entry `open` (0: none) is still open: the callers of every other
    // one are done.
    void closedAllBut(std::uint64_t open);

    std::size_t waiting() const { return m_waiters.size(); }

private:
    struct Waiter {
        std::uint64_t serial = 0;
        std::uint64_t generation = 0;
        std::shared_ptr<SharedCompletion> outcome;
    };
    void finish(std::shared_ptr<SharedCompletion> outcome, std::exception_ptr error);

    Post m_post;
    std::vector<Waiter> m_waiters;
};

} // namespace mossgate::audio_backend
