// The adapter's latency timer: bytes reach the computer together at the end of the tick they arrived in.
#include "sim/LatencyTimer.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(LatencyTimerTest, BytesArrivingWithinATickAreHandedOverAtItsEnd) {
    const LatencyTimer::Clock::time_point start{milliseconds(1000)};
    struct Case {
        microseconds Tick;
        microseconds Arrived; // after start
        microseconds HandedOver;
    };
    // A 10-byte acknowledgement at 115200 baud crosses the wire in 868 us.
    const Case cases[] = {
        {microseconds(1000), microseconds(87), microseconds(1000)},
        {microseconds(1000), microseconds(955), microseconds(1000)},
        {microseconds(1000), microseconds(1000), microseconds(1000)},
        {microseconds(1000), microseconds(1001), microseconds(2000)},
        {microseconds(16000), microseconds(1001), microseconds(16000)},
        {microseconds(16000), microseconds(47999), microseconds(48000)},
        {microseconds(1000), microseconds(-5), microseconds(0)},
        {microseconds(0), microseconds(1001), microseconds(1001)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tick " << c.Tick.count() << " us, at " << c.Arrived.count());
        const LatencyTimer timer(start, c.Tick);
        EXPECT_EQ(timer.HandOver(start + c.Arrived), start + c.HandedOver);
    }
}

} // namespace
} // namespace kv::test
