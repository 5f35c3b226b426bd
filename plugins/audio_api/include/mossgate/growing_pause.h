#pragma once

#include <algorithm>
#include <chrono>

namespace mossgate {

// The waits between repeated attempts at something that keeps failing (a
// stream whose server is away, a queue whose every entry failed): `first`
// before the first attempt, doubling with each further one, never above
// `cap`. Keeps trying without hammering the other side.
struct GrowingPause {
    std::chrono::milliseconds first{0};
    std::chrono::milliseconds cap{0};

    // The wait before attempt `step` (0 for the first). Never negative; a
    // cap below `first` wins.
    constexpr std::chrono::milliseconds at(int step) const
    {
        const auto zero = std::chrono::milliseconds::zero();
        const auto ceiling = std::max(cap, zero);
        auto pause = std::max(first, zero);
        // Stops doubling at the cap, so a late step cannot overflow.
        for (int i = 0; i < step && pause > zero && pause < ceiling; ++i)
            pause *= 2;
        return std::min(pause, ceiling);
    }
};

} // namespace mossgate
