#include "platform/WakeSignal.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kv {

WakeSignal::WakeSignal() : Descriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
    if (Descriptor >= 0)
        close(Descriptor);
}

void WakeSignal::Raise() {
    std::uint64_t one = 1;
    if (Descriptor >= 0) {
        [[maybe_unused]] ssize_t written = write(Descriptor, &one, sizeof one);
    }
}

void WakeSignal::Clear() {
    std::uint64_t count = 0;
    if (Descriptor >= 0) {
        [[maybe_unused]] ssize_t got = read(Descriptor, &count, sizeof count);
    }
}

} // namespace kv
