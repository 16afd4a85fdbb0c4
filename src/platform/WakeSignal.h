// A wake-up signal a thread can wait for in poll() next to its device: any thread raises it, the
// waiting thread clears it after waking. Raising it twice before a clear wakes the thread once.
#pragma once

#include "platform/UniqueFd.h"

namespace kv {

class WakeSignal {
public:
    WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Thread-safe.
    void Raise();
    // By the waiting thread, after poll() reported the descriptor readable.
    void Clear();
    // The descriptor to poll for POLLIN; -1 when the system had none to give (poll() then ignores it).
    int Handle() const { return Descriptor.Get(); }

private:
    UniqueFd Descriptor;
};

} // namespace kv
