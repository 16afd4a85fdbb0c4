/*
 * Backs the signal with a nonblocking eventfd: Raise adds one to its counter, and Clear reads it
 * back to zero.
 */
#include "platform/WakeSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv {

WakeSignal::WakeSignal() : Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeSignal::Raise() {
    std::uint64_t one = 1;
    if (Descriptor.IsOpen()) {
        [[maybe_unused]] ssize_t written = write(Descriptor.Get(), &one, sizeof one);
    }
}

void WakeSignal::Clear() {
    std::uint64_t count = 0;
    if (Descriptor.IsOpen()) {
        // Nonblocking, so a Clear with nothing raised returns at once.
        [[maybe_unused]] ssize_t got = read(Descriptor.Get(), &count, sizeof count);
    }
}

} // namespace kv
