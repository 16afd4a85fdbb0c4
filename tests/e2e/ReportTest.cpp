// `report` as an operator runs it: on a records file and its rotated siblings (the older ones compressed
// by gzip) named by one pattern, and with --since/--until days that are checked against the calendar.
#include "EndToEnd.h"

namespace kv::test {
namespace {

std::string Record(const std::string& time, const std::string& outcome) {
    return R"({"schema":2,"time":")" + time +
           R"(","device":"A","image":"ImageQ87B","seconds":10,"outcome":")" + outcome +
           "\",\"detail\":\"\"}\n";
}

TEST_F(EndToEnd, ReportRefusesADayThatIsNotInTheCalendar) {
    const fs::path records = Folder / "records.jsonl";
    std::ofstream(records) << Record("2026-12-01T00:00:00Z", "completed");
    const struct {
        const char* Option;
        const char* Day;
        const char* Error;
    } cases[] = {
        {"--until", "2026-11-31", "--until: 2026-11-31: November 2026 has 30 days"},
        {"--since", "2026-02-30", "--since: 2026-02-30: February 2026 has 28 days"},
        {"--since", "2026-02-29T08:00:00Z", "--since: 2026-02-29T08:00:00Z: February 2026 has 28 days"},
    };
    for (const auto& c : cases) {
        Finished result = ChildProcess(CLI_PATH, {"report", c.Option, c.Day, records.string()}, Options())
                              .Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << c.Day << result.Err;
        EXPECT_EQ(result.Out, "") << c.Day;
        EXPECT_NE(result.Err.find(c.Error), std::string::npos) << result.Err;
    }
}

// As logrotate leaves them: records.jsonl, records.jsonl.1, records.jsonl.2.gz; the shell expands the name.
TEST_F(EndToEnd, ReportReadsRotatedFilesCompressedOrNot) {
    const fs::path records = Folder / "records.jsonl";
    std::ofstream(records) << Record("2026-12-03T08:00:00Z", "completed");
    std::ofstream(records.string() + ".1") << Record("2026-12-02T08:00:00Z", "completed");
    std::ofstream(records.string() + ".2")
        << Record("2026-12-01T08:00:00Z", "stalled") << Record("2026-12-01T09:00:00Z", "completed");
    Finished gzip = ChildProcess("/bin/sh", {"-c", "gzip -n '" + records.string() + ".2'"}).Wait();
    ASSERT_EQ(gzip.ExitCode, 0) << gzip.Err;
    ASSERT_TRUE(fs::exists(records.string() + ".2.gz"));

    Finished result =
        ChildProcess("/bin/sh", {"-c", "exec \"$0\" report '" + records.string() + "'*", CLI_PATH}, Options())
            .Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out.rfind("units: 4\ncompleted: 3\nfailed: 1 (stalled 1)\n"
                               "first-pass yield: 66.7 % (2 of 3 first attempts)",
                               0),
              0u)
        << result.Out;
}

} // namespace
} // namespace kv::test
