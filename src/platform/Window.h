// A target of window messages on the window thread, and the message numbers the system uses.
#pragma once

#include <cstdint>

namespace kv {

class MessageLoop;

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_USER = 0x0400;

// Something that receives posted messages and timer ticks. It belongs to exactly one message loop,
// whose thread is "the window thread" for it.
class Window {
public:
    explicit Window(MessageLoop& loop) : Loop(loop) {}
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Handles one message on the window thread.
    virtual LResult WindowProc(std::uint32_t message, WParam wParam, LParam lParam) = 0;

    // Thread-safe: queues a message for this window.
    void PostMessage(std::uint32_t message, WParam wParam, LParam lParam);
    MessageLoop& GetLoop() const { return Loop; }

private:
    MessageLoop& Loop;
};

} // namespace kv
