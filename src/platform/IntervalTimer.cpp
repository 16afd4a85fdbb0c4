/*
 * Wraps a monotonic, non-blocking timerfd. The constructor arms it to repeat at a fixed interval,
 * and Expired drains the count of ticks.
 */
#include "platform/IntervalTimer.h"

#include <cstdint>
#include <sys/timerfd.h>

namespace kv {

IntervalTimer::IntervalTimer(std::chrono::microseconds interval)
    : Timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(interval);
    // Splits the interval into whole seconds and the remaining nanoseconds for timespec: 1500000
    // µs gives 1 s and 500000000 ns.
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(interval - seconds);
    const timespec period{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
    // The period is both the first expiry and the repeat, so the first tick comes one interval
    // after construction.
    const itimerspec setting{period, period};
    // A timer that cannot be armed is closed, so Handle gives -1 and Expired stays false.
    if (Timer.IsOpen() && timerfd_settime(Timer.Get(), 0, &setting, nullptr) != 0)
        Timer.Reset();
}

bool IntervalTimer::Expired() {
    std::uint64_t expirations = 0;
    // With no tick pending, the non-blocking read fails and gives false instead of waiting; a read
    // that succeeds resets the kernel's count.
    return Timer.IsOpen() && read(Timer.Get(), &expirations, sizeof expirations) == sizeof expirations &&
           expirations > 0;
}

} // namespace kv
