/*
 * Keeps a FIFO of posted window messages and a stop flag under one mutex. Push and Stop signal the
 * condition variable after releasing it, and WaitForMessage wakes on either.
 */
#include "platform/PostedQueue.h"

namespace kv {

void PostedQueue::Push(Window* target, std::uint32_t message, WParam wParam, LParam lParam) {
    {
        std::lock_guard guard(Lock);
        Messages.push_back({target, message, wParam, lParam});
    }
    Changed.notify_one();
}

bool PostedQueue::DispatchOne() {
    std::unique_lock guard(Lock);
    if (Messages.empty())
        return false;
    Message m = Messages.front();
    Messages.pop_front();
    guard.unlock();
    m.Target->WindowProc(m.Id, m.W, m.L);
    return true;
}

void PostedQueue::Forget(const Window* target) {
    std::lock_guard guard(Lock);
    // A message that DispatchOne has already popped is still delivered.
    std::erase_if(Messages, [&](const Message& m) { return m.Target == target; });
}

std::size_t PostedQueue::Size() const {
    std::lock_guard guard(Lock);
    return Messages.size();
}

void PostedQueue::WaitForMessage(std::chrono::steady_clock::duration limit) {
    std::unique_lock guard(Lock);
    // The predicate absorbs spurious wakeups; the caller is not told whether a message, Stop or
    // the limit ended the wait.
    Changed.wait_for(guard, limit, [&] { return !Messages.empty() || Stopped; });
}

void PostedQueue::Stop() {
    {
        std::lock_guard guard(Lock);
        Stopped = true;
    }
    Changed.notify_all();
}

bool PostedQueue::IsStopped() const {
    std::lock_guard guard(Lock);
    return Stopped;
}

} // namespace kv
