#include "sim/LatencyTimer.h"

#include <algorithm>

namespace kv {

LatencyTimer::Clock::time_point LatencyTimer::HandOver(Clock::time_point arrived) const {
    if (Tick <= Clock::duration::zero())
        return arrived;
    // A byte that arrives exactly at a tick's end goes with that tick.
    const Clock::duration since = std::max(arrived - Start, Clock::duration::zero());
    const auto ticks = (since + Tick - Clock::duration(1)) / Tick;
    return Start + ticks * Tick;
}

} // namespace kv
