// The window thread's message service: posted messages, window timers and the one-message pump.
// Two implementations exist: StdMessageLoop (command line, simulator, tests) and the Qt adapter.
#pragma once

#include "platform/Window.h"

#include <chrono>
#include <cstdint>

namespace kv {

class MessageLoop {
public:
    virtual ~MessageLoop() = default;

    // Thread-safe. Queues a message for the target; it is dispatched on the window thread.
    virtual void Post(Window* target, std::uint32_t message, WParam wParam, LParam lParam) = 0;

    // Window thread only. Starting a timer that already runs restarts its period; there is never more
    // than one timer per target and id. Ticks arrive as WM_TIMER with the id in wParam.
    virtual void SetTimer(Window* target, std::uint32_t id, std::chrono::milliseconds period) = 0;
    virtual void KillTimer(Window* target, std::uint32_t id) = 0;
    [[nodiscard]] virtual bool IsTimerRunning(const Window* target, std::uint32_t id) const = 0;

    // Window thread only. Dispatches at most one waiting message; false when none was waiting.
    [[nodiscard]] virtual bool PumpOneMessage() = 0;

    // Window thread only. Blocks the window thread; nothing is dispatched meanwhile.
    virtual void Sleep(std::chrono::milliseconds duration) = 0;

    // Window thread only. Drops queued messages and timers of a target that is going away.
    virtual void Forget(const Window* target) = 0;
};

} // namespace kv
