// The one bounded wait of the tests: polls a condition until it holds or the bound has passed, for what
// another process, thread or the kernel does some time after an action.
#pragma once

#include <chrono>
#include <thread>

namespace kv::test {

template <typename Condition>
[[nodiscard]] bool Eventually(Condition condition,
                              std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace kv::test
