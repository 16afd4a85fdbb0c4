// The time source of the window thread: what timers are measured against and how the thread sleeps.
// Logic tests inject a manual clock so that they never wait in real time.
#pragma once

#include <chrono>

namespace kv {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override;
};

} // namespace kv
