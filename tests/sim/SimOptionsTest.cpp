/*
 * Checks that kvsim's option parser turns pacing on for --pace, and also when only --latency is
 * given, and that the latency arrives in milliseconds while it stays 0 by default.
 */
#include "sim/SimOptions.h"

#include <gtest/gtest.h>
#include <vector>

namespace kv::test {
namespace {

TEST(SimOptionsTest, LatencyImpliesPacing) {
    const struct {
        std::vector<const char*> Arguments;
        bool Pace;
        int LatencyMs;
    } cases[] = {
        {{"kvsim", "--part", "4139"}, false, 0},
        {{"kvsim", "--part", "4139", "--pace"}, true, 0},
        {{"kvsim", "--part", "4139", "--latency", "16"}, true, 16},
    };
    for (const auto& c : cases) {
        // The vector starts with the program name, as argv does, and argc is its size.
        ParsedOptions parsed = ParseSimOptions(static_cast<int>(c.Arguments.size()), c.Arguments.data());
        // The options are looked at only once Error is empty; the last argument labels the failing
        // case.
        ASSERT_EQ(parsed.Error, "") << c.Arguments.back();
        EXPECT_EQ(parsed.Options.Pace, c.Pace) << c.Arguments.back();
        EXPECT_EQ(parsed.Options.Latency.count(), c.LatencyMs) << c.Arguments.back();
    }
}

} // namespace
} // namespace kv::test
