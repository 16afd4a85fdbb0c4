// The time left of a transfer: at its rate since its first progress, so that the handshake before it
// does not stretch the estimate.
#include "run/TimeLeft.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(TimeLeft, FollowsTheRateSinceTheFirstProgress) {
    const auto start = std::chrono::steady_clock::time_point() + 100s;
    const struct {
        const char* What;
        std::uint32_t From;
        std::chrono::milliseconds Elapsed;
        std::uint32_t Position, Upper;
        std::optional<int> Left;
    } cases[] = {
        {"from zero", 0, 10s, 1000, 5000, 40},
        {"from the first progress, not from zero", 1000, 10s, 2000, 11000, 90},
        {"rounded to the nearest second", 0, 1500ms, 1000, 2000, 2},
        {"no byte since the first progress", 1000, 10s, 1000, 5000, std::nullopt},
        {"no time since the first progress", 0, 0s, 1000, 5000, std::nullopt},
        {"all sent", 0, 0s, 5000, 5000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SecondsLeft({start, c.From}, c.Position, c.Upper, start + c.Elapsed), c.Left) << c.What;
}

TEST(TimeLeft, ReadsAsMinutesAndSeconds) {
    EXPECT_EQ(MinutesAndSeconds(0), "0:00");
    EXPECT_EQ(MinutesAndSeconds(65), "1:05");
    EXPECT_EQ(MinutesAndSeconds(600), "10:00");
}

} // namespace
} // namespace kv
