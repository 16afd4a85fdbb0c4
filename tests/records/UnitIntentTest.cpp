// The recovery's reader of an intent file: what a stopped station left is read as data, bounded, and an
// intent is taken only when its line is whole and names its record and a start the clock can hold.
#include "records/UnitIntent.h"

#include "TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

const std::string IntentRecordId = "6f1c2a4e-3b7d-4c1e-9a2b-5d6e7f8a9b0c";

std::string IntentLine(const std::string& started) {
    return R"({"record_id":")" + IntentRecordId +
           R"(","device":"/dev/ttyUSB0","tty":"/dev/ttyUSB0","socket":null,)" +
           R"("unit_serial":null,"attempt":1,"station":"L3","tool_version":"t","operator":null,)" +
           R"("work_order":null,"started":")" + started + R"(","spool":null})" + "\n";
}

const std::string Record =
    R"({"record_id":")" + IntentRecordId + R"(","time":"2026-12-13T10:04:05Z","outcome":"completed"})" + "\n";

TEST(UnitIntent, AnIntentIsTakenOnlyWhenWholeAndOnTheClock) {
    TempFolder folder("kv-intent");
    const struct {
        const char* What;
        std::string Text;
        bool Intent;
        bool Kept; // the record line kept in it
    } cases[] = {
        {"whole", IntentLine("2026-12-13T10:03:20Z"), true, false},
        {"with a kept record", IntentLine("2026-12-13T10:03:20Z") + Record, true, true},
        {"its kept record cut short", IntentLine("2026-12-13T10:03:20Z") + Record.substr(0, 20), true, false},
        {"cut short", IntentLine("2026-12-13T10:03:20Z").substr(0, 40), false, false},
        {"no record_id",
         R"({"started":"2026-12-13T10:03:20Z"})"
         "\n",
         false, false},
        // Found by IntentFuzz: a start the clock cannot hold overflowed its nanoseconds.
        {"started in 1014", IntentLine("1014-01-01T00:00:00Z"), false, false},
        {"started in 9999", IntentLine("9999-12-31T23:59:59Z"), false, false},
        {"started on the clock's last day", IntentLine("2262-04-11T00:00:00Z"), true, false},
        // A second line longer than any record is cut where reading stops, and is kept by no one.
        {"an endless second line", IntentLine("2026-12-13T10:03:20Z") + std::string(3 << 20, 'x'), true,
         false},
    };
    for (const auto& c : cases) {
        const std::filesystem::path file = folder.Path() / "read.intent";
        std::ofstream(file, std::ios::trunc) << c.Text;
        const std::optional<HeldIntent> held = HeldIntent::Take(file);
        ASSERT_TRUE(held) << c.What;
        const std::optional<UnitIntent> intent = held->Intent();
        EXPECT_EQ(intent.has_value(), c.Intent) << c.What;
        if (intent) {
            EXPECT_EQ(intent->RecordId, IntentRecordId) << c.What;
        }
        EXPECT_EQ(held->KeptRecord(), c.Kept ? Record : "") << c.What;
    }
    // A FIFO named as an intent is no intent, and is not waited on.
    ASSERT_EQ(mkfifo((folder.Path() / "fifo.intent").c_str(), 0600), 0);
    EXPECT_FALSE(HeldIntent::Take(folder.Path() / "fifo.intent"));
}

} // namespace
} // namespace kv::test
