/*
 * Checks that 1000 calls to NewRecordId each give a lowercase version-4 UUID string with variant
 * bits 8 to b, and that no two are alike.
 */
#include "records/RecordId.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace kv::test {
namespace {

TEST(RecordId, IsARandomVersionFourUuid) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::optional<std::string> made = NewRecordId();
        ASSERT_TRUE(made);
        const std::string& id = *made;
        EXPECT_TRUE(std::regex_match(id, uuid)) << id;
        seen.insert(id);
    }
    // A repeated id would leave the set smaller than 1000.
    EXPECT_EQ(seen.size(), 1000u);
}

} // namespace
} // namespace kv::test
