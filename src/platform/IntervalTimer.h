// A descriptor that becomes readable each time an interval has passed, so that a loop waiting in poll()
// does timed work (a watchdog's ping, a file rewritten now and then) without a thread of its own.
#pragma once

#include "platform/UniqueFd.h"

#include <chrono>

namespace kv {

class IntervalTimer {
public:
    explicit IntervalTimer(std::chrono::microseconds interval);

    // The descriptor to poll for POLLIN; -1 when the system gave no timer (poll() then ignores it).
    int Handle() const { return Timer.Get(); }
    // True when the interval has passed since the last call (once or more); clears the descriptor.
    bool Expired();

private:
    UniqueFd Timer;
};

} // namespace kv
