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

// A compressed file that is damaged or cut short is no part of a report: the report ends with exit 1,
// naming the file and what zlib found, and prints no row of it (nor a summary that would lack it).
TEST_F(EndToEnd, ReportRefusesADamagedOrCutShortCompressedFile) {
    const fs::path good = Folder / "records.jsonl", records = Folder / "records.jsonl.1.gz";
    std::ofstream(good) << Record("2026-12-02T08:00:00Z", "completed");
    std::ofstream(Folder / "old") << Record("2026-12-01T08:00:00Z", "stalled")
                                  << Record("2026-12-01T09:00:00Z", "completed");
    const struct {
        const char* What;
        const char* Damage; // of old.gz, into the rotated file
        const char* Problem;
    } cases[] = {
        {"a CRC-32 that does not match",
         "head -c -8 old.gz; tail -c 8 old.gz | tr '\\000-\\377' '\\001-\\377\\000'",
         "the compressed data is damaged (incorrect data check)"},
        {"cut short", "head -c -5 old.gz", "the compressed data ends early (unexpected end of file)"},
    };
    for (const auto& c : cases) {
        const std::string make = "cd '" + Folder.string() + "' && gzip -n -k -f old && { " + c.Damage +
                                 "; } > '" + records.string() + "'";
        ASSERT_EQ(ChildProcess("/bin/sh", {"-c", make}).Wait().ExitCode, 0) << c.What;
        for (const std::vector<std::string>& format :
             {std::vector<std::string>{"--csv"}, std::vector<std::string>{}}) {
            std::vector<std::string> arguments{"report"};
            arguments.insert(arguments.end(), format.begin(), format.end());
            arguments.insert(arguments.end(), {good.string(), records.string()});
            const Finished result =
                ChildProcess(CLI_PATH, arguments, Options()).Wait(std::chrono::seconds(30));
            EXPECT_EQ(result.ExitCode, 1) << c.What << result.Err;
            EXPECT_NE(result.Err.find("cannot read the records file " + records.string() + ": " + c.Problem),
                      std::string::npos)
                << c.What << result.Err;
            // The good file's row alone, after the header; no summary.
            EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), format.empty() ? 0 : 2)
                << c.What << result.Out;
            EXPECT_EQ(result.Out.find("stalled"), std::string::npos) << c.What << result.Out;
        }
    }
}

} // namespace
} // namespace kv::test
