// The scans an operator makes of units' labels: what the queue takes, refuses and warns about, and how
// a scanner's bytes become scans.
#include "station/ScanQueue.h"

#include "TempFolder.h"
#include "records/ReverseLines.h"

#include <csignal>
#include <ctime>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace kv::test {
namespace {

using SystemClock = std::chrono::system_clock;

// 10:42 local time, `daysAgo` days before today.
SystemClock::time_point At1042(int daysAgo) {
    const std::time_t now = SystemClock::to_time_t(SystemClock::now());
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_mday -= daysAgo;
    local.tm_hour = 10;
    local.tm_min = 42;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return SystemClock::from_time_t(std::mktime(&local));
}

// A record's time: "2026-12-13T10:42:00Z".
std::string Utc(SystemClock::time_point time) {
    const std::time_t seconds = SystemClock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

struct OfferCase {
    const char* Name;
    std::function<void(ScanQueue&)> Before;
    std::string Text;
    ScanVerdict Verdict;
    std::string Message;
    std::vector<std::string> Waiting; // after the offer
};

// Names the case in test listings (ctest's names) instead of dumping its bytes.
void PrintTo(const OfferCase& c, std::ostream* out) {
    *out << c.Name;
}

class Offer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(Offer, SaysWhatBecameOfTheScan) {
    const OfferCase& c = GetParam();
    ScanQueue queue("SN-[0-9]+");
    if (c.Before)
        c.Before(queue);
    const ScanResult result = queue.Offer(c.Text);
    EXPECT_EQ(result.Verdict, c.Verdict);
    EXPECT_EQ(result.Message, c.Message);
    EXPECT_EQ(std::vector<std::string>(queue.Serials().begin(), queue.Serials().end()), c.Waiting);
}

INSTANTIATE_TEST_SUITE_P(
    ScanQueue, Offer,
    ::testing::Values(OfferCase{"Accepted",
                                nullptr,
                                " SN-12\r\n",
                                ScanVerdict::Accepted,
                                "SN-12 waits for the next unit",
                                {"SN-12"}},
                      OfferCase{"QueuedBehindTheOthers",
                                [](ScanQueue& q) { (void)q.Offer("SN-1"); },
                                "SN-2",
                                ScanVerdict::Accepted,
                                "SN-2 waits for the next unit",
                                {"SN-1", "SN-2"}},
                      // The whole scan must match, not a part of it.
                      OfferCase{"RefusedByThePattern",
                                nullptr,
                                "SN-12X",
                                ScanVerdict::Refused,
                                "\"SN-12X\" does not match the serial pattern SN-[0-9]+; not taken",
                                {}},
                      OfferCase{"Blank", nullptr, " \t", ScanVerdict::Refused, "a blank scan; not taken", {}},
                      OfferCase{"DuplicateTakenOnce",
                                [](ScanQueue& q) { (void)q.Offer("SN-12"); },
                                "SN-12",
                                ScanVerdict::Duplicate,
                                "SN-12 is already waiting for a unit; taken once",
                                {"SN-12"}},
                      // Any scan waiting, not only the last one.
                      OfferCase{"DuplicateOfAnEarlierScanTakenOnce",
                                [](ScanQueue& q) {
                                    (void)q.Offer("SN-12");
                                    (void)q.Offer("SN-13");
                                },
                                "SN-12",
                                ScanVerdict::Duplicate,
                                "SN-12 is already waiting for a unit; taken once",
                                {"SN-12", "SN-13"}},
                      OfferCase{"CompletedTodayWarned",
                                [](ScanQueue& q) { q.Remember("SN-12", true, At1042(0)); },
                                "SN-12",
                                ScanVerdict::AlreadyUpdated,
                                "SN-12 already updated at 10:42 on this station",
                                {"SN-12"}},
                      OfferCase{"CompletedYesterdayNotWarned",
                                [](ScanQueue& q) { q.Remember("SN-12", true, At1042(1)); },
                                "SN-12",
                                ScanVerdict::Accepted,
                                "SN-12 waits for the next unit",
                                {"SN-12"}},
                      // What counts is the last record: a failure after the completion.
                      OfferCase{"LastRecordTodayFailedNotWarned",
                                [](ScanQueue& q) {
                                    q.Remember("SN-12", true, At1042(0));
                                    q.Remember("SN-12", false, At1042(0) + std::chrono::minutes(5));
                                },
                                "SN-12",
                                ScanVerdict::Accepted,
                                "SN-12 waits for the next unit",
                                {"SN-12"}},
                      OfferCase{"AnotherSerialCompletedTodayNotWarned",
                                [](ScanQueue& q) { q.Remember("SN-13", true, At1042(0)); },
                                "SN-12",
                                ScanVerdict::Accepted,
                                "SN-12 waits for the next unit",
                                {"SN-12"}}),
    [](const ::testing::TestParamInfo<OfferCase>& tested) { return std::string(tested.param.Name); });

TEST(ScanQueue, ScansAreTakenInTheOrderScannedAndCanBeCleared) {
    ScanQueue queue;
    EXPECT_EQ(queue.Offer("anything at all").Verdict, ScanVerdict::Accepted); // no pattern: any scan
    (void)queue.Offer("B");
    (void)queue.Offer("C");
    EXPECT_EQ(queue.Take(), "anything at all");
    EXPECT_EQ(queue.Take(), "B");
    queue.Clear();
    EXPECT_EQ(queue.Take(), std::nullopt);
    // Taken, a serial number may be scanned again: it is no duplicate.
    EXPECT_EQ(queue.Offer("B").Verdict, ScanVerdict::Accepted);
}

TEST(ScanQueue, LearnsTheLastRecordOfEachSerialFromARecordsFile) {
    TempFolder folder("kv-scans");
    const auto line = [&](const std::string& serial, const char* outcome, SystemClock::time_point time) {
        return R"({"time":")" + Utc(time) + R"(","outcome":")" + outcome + R"(","unit_serial":")" + serial +
               "\"}\n";
    };
    const std::filesystem::path records = folder.Path() / "records.jsonl";
    std::ofstream(records) << "not a record\n"
                           << R"({"time":")" << Utc(At1042(0))
                           << R"(","outcome":"completed","unit_serial":null})"
                           << "\n"
                           << line("SN-1", "completed", At1042(0)) << line("SN-2", "completed", At1042(1))
                           << line("SN-3", "completed", At1042(0))
                           << line("SN-3", "stalled", At1042(0) + std::chrono::minutes(1));
    ScanQueue queue;
    queue.LearnRecords(records.string());
    EXPECT_EQ(queue.Offer("SN-1").Verdict, ScanVerdict::AlreadyUpdated);
    EXPECT_EQ(queue.Offer("SN-2").Verdict, ScanVerdict::Accepted);
    EXPECT_EQ(queue.Offer("SN-3").Verdict, ScanVerdict::Accepted);
    queue.LearnRecords((folder.Path() / "absent.jsonl").string()); // teaches nothing, and does no harm
    queue.LearnRecords("/dev/full"); // endless bytes and no line: teaches nothing, and ends
    EXPECT_EQ(queue.Serials().size(), 3u);
}

// A records file kept for years is read from its end back to the start of today, not from its start:
// a record far back that would teach something if it were read (one out of order, stamped today, and
// lines that are no records) teaches nothing, while today's records are all learned, one written after
// a record of yesterday included (stations sharing a file interleave their records a little).
TEST(ScanQueue, LearnsTodaysRecordsFromTheEndWithoutReadingOlderDays) {
    TempFolder folder("kv-scans");
    const auto line = [](const std::string& serial, SystemClock::time_point time) {
        return R"({"time":")" + Utc(time) + R"(","outcome":"completed","unit_serial":")" + serial + "\"}\n";
    };
    const std::filesystem::path records = folder.Path() / "records.jsonl";
    {
        std::ofstream out(records);
        out << line("SN-FAR-BACK", At1042(0)) << "\xff\xfe not a record\n{\"time\":\n";
        // Days of older records, over three blocks of them.
        for (std::size_t written = 0; written < 3 * ReverseLines::BlockSize;) {
            const std::string old = line("SN-OLD", At1042(1));
            out << old;
            written += old.size();
        }
        out << line("SN-TODAY-1", At1042(0)) << line("SN-TODAY-2", At1042(0))
            << line("SN-YESTERDAY", At1042(1));
    }
    ScanQueue queue;
    queue.LearnRecords(records.string());
    const std::pair<const char*, ScanVerdict> scans[] = {
        {"SN-TODAY-1", ScanVerdict::AlreadyUpdated},
        {"SN-TODAY-2", ScanVerdict::AlreadyUpdated},
        {"SN-YESTERDAY", ScanVerdict::Accepted},
        {"SN-FAR-BACK", ScanVerdict::Accepted},
    };
    for (const auto& [serial, verdict] : scans)
        EXPECT_EQ(queue.Offer(serial).Verdict, verdict) << serial;
}

// Stations that share a records file: only this station's records (and those that name no station,
// written before records named theirs) say that a unit was already updated, each station's last record
// for itself.
TEST(ScanQueue, OnlyThisStationsRecordsOfASharedFileCount) {
    TempFolder folder("kv-scans");
    const auto line = [](const char* station, const std::string& serial, const char* outcome, int minute) {
        return R"({"time":")" + Utc(At1042(0) + std::chrono::minutes(minute)) + "\"," + station +
               R"("outcome":")" + outcome + R"(","unit_serial":")" + serial + "\"}\n";
    };
    const char* here = R"("station":"line3-s1",)";
    const char* there = R"("station":"line3-s2",)";
    const std::filesystem::path records = folder.Path() / "records.jsonl";
    std::ofstream(records) << line(there, "SN-1", "completed", 0) << line(here, "SN-2", "completed", 0)
                           << line(there, "SN-2", "stalled", 1) << line("", "SN-3", "completed", 0)
                           << line(here, "SN-4", "completed", 0) << line("", "SN-4", "stalled", 1)
                           << line(R"("station":null,)", "SN-5", "completed", 0);
    ScanQueue queue;
    queue.SetStation("line3-s1");
    queue.LearnRecords(records.string());
    const std::pair<const char*, ScanVerdict> scans[] = {
        {"SN-1", ScanVerdict::Accepted},       {"SN-2", ScanVerdict::AlreadyUpdated},
        {"SN-3", ScanVerdict::AlreadyUpdated}, {"SN-4", ScanVerdict::Accepted},
        {"SN-5", ScanVerdict::AlreadyUpdated},
    };
    for (const auto& [serial, verdict] : scans)
        EXPECT_EQ(queue.Offer(serial).Verdict, verdict) << serial;
    // This station's own records from now on, under its name.
    queue.Remember("SN-1", true, At1042(0) + std::chrono::minutes(2));
    queue.Clear();
    EXPECT_EQ(queue.Offer("SN-1").Message, "SN-1 already updated at 10:44 on this station");
}

// A stop asked for while a busy day's records are read ends the reading: a station that stops starts no
// unit, and what it would learn serves none.
TEST(ScanQueue, AStopSignalWaitingEndsTheLearning) {
    TempFolder folder("kv-scans");
    const std::filesystem::path records = folder.Path() / "records.jsonl";
    std::ofstream(records) << R"({"time":")" << Utc(At1042(0))
                           << R"(","outcome":"completed","unit_serial":"SN-1"})"
                           << "\n";
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stops, nullptr), 0);
    ASSERT_EQ(raise(SIGTERM), 0);
    ScanQueue queue;
    queue.LearnRecords(records.string());
    const timespec now{};
    EXPECT_EQ(sigtimedwait(&stops, nullptr, &now), SIGTERM);
    EXPECT_EQ(queue.Offer("SN-1").Verdict, ScanVerdict::Accepted);
    // Without a stop, the same file teaches.
    queue.Clear();
    queue.LearnRecords(records.string());
    EXPECT_EQ(queue.Offer("SN-1").Verdict, ScanVerdict::AlreadyUpdated);
}

TEST(ScanQueue, ASerialPatternMustBeARegularExpression) {
    EXPECT_EQ(SerialPatternProblem(""), "");
    EXPECT_EQ(SerialPatternProblem("KV[0-9]{8}"), "");
    const std::string problem = SerialPatternProblem("KV[0-9");
    EXPECT_EQ(problem.rfind("--serial-pattern: KV[0-9 is no regular expression (", 0), 0u) << problem;
}

// Patterns that took the whole stack of a recursive matcher, or would take a large program: each refused
// with what is wrong; a pattern at the longest length is taken.
TEST(ScanQueue, ASerialPatternIsBoundedInLengthAndInItsProgram) {
    const std::string groups = std::string(16000, '(') + "A" + std::string(16000, ')');
    const std::pair<std::string, std::string> cases[] = {
        {std::string(87000, 'A'), "--serial-pattern: a pattern of 87000 bytes is too long (at most 1024)"},
        {groups, "--serial-pattern: a pattern of 32001 bytes is too long (at most 1024)"},
        {"\\pL{1000}", "--serial-pattern: \\pL{1000} is too complex (its program needs more than 1 MB)"},
        {"KV\x1b[", "--serial-pattern: KV\\x1b[ is no regular expression (missing ]: [)"},
        {std::string(1024, 'A'), ""},
    };
    for (const auto& [pattern, problem] : cases) {
        EXPECT_EQ(SerialPatternProblem(pattern), problem) << pattern.substr(0, 40);
        // A queue given such a pattern refuses every scan, saying why.
        if (!problem.empty()) {
            EXPECT_EQ(ScanQueue(pattern).Offer("A").Message, "\"A\" not taken: " + problem);
        }
    }
}

// One scan of 40,000 characters killed a running station: the matcher recursed per character. A scan
// longer than the longest taken never reaches the pattern; one at that length is matched whole.
TEST(ScanQueue, ALongScanIsRefusedBeforeThePatternSeesIt) {
    ScanQueue queue("[A-Z0-9]+");
    const ScanResult long40000 = queue.Offer(std::string(40000, 'A'));
    EXPECT_EQ(long40000.Verdict, ScanVerdict::Refused);
    EXPECT_EQ(long40000.Message, "\"" + std::string(40, 'A') + "...\" is longer than 512 bytes; not taken");
    EXPECT_TRUE(queue.Serials().empty());
    EXPECT_EQ(queue.Offer(std::string(MaxScanBytes, 'B')).Verdict, ScanVerdict::Accepted);
    EXPECT_EQ(queue.Offer(std::string(MaxScanBytes, 'B') + " ").Verdict, ScanVerdict::Refused);
    // What the scan holds is shown escaped: a scanner's garbage cannot colour the terminal.
    EXPECT_EQ(queue.Offer("\x1b[31mA").Message,
              "\"\\x1b[31mA\" does not match the serial pattern [A-Z0-9]+; not taken");
}

TEST(ScanLines, CrOrLfOrCrLfEndAScanWhereverTheBytesAreCut) {
    ScanLines lines;
    const std::pair<std::string, std::vector<std::string>> feeds[] = {
        {"SN-1\r", {"SN-1"}},      {"\nSN-2\n", {"SN-2"}}, // the LF of a CRLF cut in two is no empty scan
        {"SN-3\r\nSN-", {"SN-3"}}, {"4", {}},
        {"\r\r\n\n", {"SN-4"}},    {"SN-5\rSN-6\n", {"SN-5", "SN-6"}},
    };
    for (const auto& [bytes, scans] : feeds)
        EXPECT_EQ(lines.Feed(bytes), scans) << bytes;
}

// A scanner at the wrong line speed sends bytes without line ends: what is kept of a line stays bounded,
// and the line, once ended, is too long for the queue to take.
TEST(ScanLines, GarbageWithoutLineEndsGrowsNoBuffer) {
    ScanLines lines;
    for (int block = 0; block < 4000; ++block)
        EXPECT_TRUE(lines.Feed(std::string(256, '\xfe')).empty());
    const std::vector<std::string> scans = lines.Feed("\nSN-1\n");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0].size(), MaxScanBytes + 1);
    EXPECT_EQ(scans[1], "SN-1");
    EXPECT_EQ(ScanQueue().Offer(scans[0]).Verdict, ScanVerdict::Refused);
}

} // namespace
} // namespace kv::test
