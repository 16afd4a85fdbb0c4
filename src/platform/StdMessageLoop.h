// The standard-library window thread: a queue of posted messages and a set of window timers, run by
// whichever thread calls Run or RunUntil. Used by the command-line tool, the simulator and the tests.
#pragma once

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/PostedQueue.h"

#include <functional>
#include <vector>

namespace kv {

class StdMessageLoop final : public MessageLoop {
public:
    explicit StdMessageLoop(Clock& clock) : TheClock(clock) {}

    void Post(Window* target, std::uint32_t message, WParam wParam, LParam lParam) override;
    void SetTimer(Window* target, std::uint32_t id, std::chrono::milliseconds period) override;
    void KillTimer(Window* target, std::uint32_t id) override;
    bool IsTimerRunning(const Window* target, std::uint32_t id) const override;
    bool PumpOneMessage() override;
    void Sleep(std::chrono::milliseconds duration) override { TheClock.Sleep(duration); }
    void Forget(const Window* target) override;

    // Dispatches messages and timer ticks, waiting for them, until Quit is called.
    void Run();
    // Thread-safe. Ends Run and every later RunUntil (which then returns false) for good.
    void Quit();
    // Dispatches until done() holds (checked after every message) or the timeout (real time) passes;
    // returns done().
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    struct Timer {
        Window* Target;
        std::uint32_t Id;
        std::chrono::milliseconds Period;
        Clock::TimePoint Due;
    };

    // Waits, at most for the limit, for a posted message or a timer to be due.
    void WaitForWork(std::chrono::steady_clock::duration limit);

    Clock& TheClock;
    PostedQueue Queue;         // stopped by Quit
    std::vector<Timer> Timers; // window thread only
};

} // namespace kv
