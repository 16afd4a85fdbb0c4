// The posted messages of a message loop: any thread appends one, the window thread dispatches them
// oldest first. Both message loops keep theirs here. Thread-safe.
#pragma once

#include "platform/Window.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace kv {

class PostedQueue {
public:
    void Push(Window* target, std::uint32_t message, WParam wParam, LParam lParam);
    // Dispatches the oldest message to its window (outside the lock, so the handler may post); false when
    // none waits.
    [[nodiscard]] bool DispatchOne();
    // Drops every message for target.
    void Forget(const Window* target);
    std::size_t Size() const;

    // Waits at most limit for a message; returns at once once stopped.
    void WaitForMessage(std::chrono::steady_clock::duration limit);
    // Ends every wait, now and later, for good.
    void Stop();
    [[nodiscard]] bool IsStopped() const;

private:
    struct Message {
        Window* Target;
        std::uint32_t Id;
        WParam W;
        LParam L;
    };

    mutable std::mutex Lock; // guards Messages and Stopped
    std::condition_variable Changed;
    std::deque<Message> Messages;
    bool Stopped = false;
};

} // namespace kv
