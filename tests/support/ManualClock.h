// A clock for tests that never waits: sleeping only moves it on, so the handshake's 100 ms delays cost no
// real time.
#pragma once

#include "platform/Clock.h"

namespace kv::test {

class ManualClock final : public Clock {
public:
    TimePoint Now() const override { return Current; }
    void Sleep(std::chrono::milliseconds duration) override { Current += duration; }
    void Advance(std::chrono::milliseconds duration) { Current += duration; }

private:
    TimePoint Current{};
};

} // namespace kv::test
