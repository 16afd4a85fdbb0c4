// The latency timer of a USB serial adapter: what crosses the wire reaches the computer not byte by byte
// but in one piece with everything else that arrived within the same tick, at the tick's end (16 ms by
// default on common adapters, 1 ms with their low-latency setting).
#pragma once

#include <chrono>

namespace kv {

class LatencyTimer {
public:
    using Clock = std::chrono::steady_clock;

    // Ticks follow each other from start on; a zero tick hands every byte over as it arrives.
    LatencyTimer(Clock::time_point start, Clock::duration tick) : Start(start), Tick(tick) {}

    // When a byte that has crossed the wire at `arrived` reaches the computer.
    Clock::time_point HandOver(Clock::time_point arrived) const;

private:
    Clock::time_point Start;
    Clock::duration Tick;
};

} // namespace kv
