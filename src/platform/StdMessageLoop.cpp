/*
 * Posted messages go to a PostedQueue, while timers sit in a vector with due times on the injected
 * Clock. PumpOneMessage dispatches one queued message or else the earliest timer that is due;
 * RunUntil alternates it with WaitForWork, which blocks on the queue only until the next timer or
 * the deadline. Quit stops the queue, which ends Run and every RunUntil.
 */
#include "platform/StdMessageLoop.h"

#include <algorithm>
#include <thread>

namespace kv {

void SystemClock::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

void StdMessageLoop::Post(Window* target, std::uint32_t message, WParam wParam, LParam lParam) {
    Queue.Push(target, message, wParam, lParam);
}

void StdMessageLoop::SetTimer(Window* target, std::uint32_t id, std::chrono::milliseconds period) {
    // Setting an id that already runs restarts it instead of adding a second timer for the same
    // window and id.
    KillTimer(target, id);
    Timers.push_back({target, id, period, TheClock.Now() + period});
}

void StdMessageLoop::KillTimer(Window* target, std::uint32_t id) {
    std::erase_if(Timers, [&](const Timer& t) { return t.Target == target && t.Id == id; });
}

bool StdMessageLoop::IsTimerRunning(const Window* target, std::uint32_t id) const {
    return std::any_of(Timers.begin(), Timers.end(),
                       [&](const Timer& t) { return t.Target == target && t.Id == id; });
}

bool StdMessageLoop::PumpOneMessage() {
    if (Queue.DispatchOne())
        return true;
    // Like window timers, a tick is generated only when no posted message waits.
    auto now = TheClock.Now();
    auto due = std::min_element(Timers.begin(), Timers.end(),
                                [](const Timer& a, const Timer& b) { return a.Due < b.Due; });
    if (due == Timers.end() || due->Due > now)
        return false;
    // The next tick counts from now, not from the missed due time, so late ticks never pile up: a
    // 100 ms timer fired at 250 ms is next due at 350 ms.
    due->Due = now + due->Period;
    // Target and id are copied before WindowProc, because the handler may set or kill timers and
    // so invalidate the iterator.
    Window* target = due->Target;
    WParam id = due->Id;
    target->WindowProc(WM_TIMER, id, 0);
    return true;
}

void StdMessageLoop::Forget(const Window* target) {
    Queue.Forget(target);
    std::erase_if(Timers, [&](const Timer& t) { return t.Target == target; });
}

void StdMessageLoop::Run() {
    // The never-true predicate makes each RunUntil run a full 24-hour slice; only a stopped queue
    // ends the loop.
    while (!RunUntil([] { return false; }, std::chrono::hours(24))) {
        if (Queue.IsStopped())
            return;
    }
}

void StdMessageLoop::Quit() {
    Queue.Stop();
}

bool StdMessageLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // The timeout is real time, whatever clock the timers follow.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (Queue.IsStopped())
            return false;
        if (PumpOneMessage())
            continue;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        WaitForWork(deadline - now);
    }
    return true;
}

void StdMessageLoop::WaitForWork(std::chrono::steady_clock::duration limit) {
    auto wait = limit;
    auto now = TheClock.Now();
    for (const Timer& t : Timers)
        wait = std::min(wait, std::max(t.Due - now, std::chrono::steady_clock::duration::zero()));
    if (wait <= std::chrono::steady_clock::duration::zero())
        return;
    Queue.WaitForMessage(wait);
}

} // namespace kv
