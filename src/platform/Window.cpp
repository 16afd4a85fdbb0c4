/*
 * Posting and destruction both go through the owning loop: Post, then Forget.
 */
#include "platform/Window.h"

#include "platform/MessageLoop.h"

namespace kv {

Window::~Window() {
    Loop.Forget(this);
}

void Window::PostMessage(std::uint32_t message, WParam wParam, LParam lParam) {
    Loop.Post(this, message, wParam, lParam);
}

} // namespace kv
