// The records file's last line and its lock: a line cut short by a stop or a power cut in the middle of an
// append never swallows the next record, and every append (with its take-back) waits for the lock that
// every station sharing the file takes.
#include "records/RecordsFile.h"

#include "Eventually.h"
#include "TempFolder.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

UnitRecord RecordOf(const std::string& id) {
    UnitRecord record;
    record.RecordId = id;
    record.Device = "/dev/ttyUSB0";
    record.Outcome = "completed";
    return record;
}

std::vector<std::string> LinesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(RecordsFile, ALastLineCutShortIsRepairedBeforeTheNextRecord) {
    std::string earlier = RecordLine(RecordOf("0a1b2c3d-0000-4000-8000-000000000001"));
    std::string unended = RecordLine(RecordOf("0a1b2c3d-0000-4000-8000-000000000002"));
    unended.pop_back();
    const std::string next = RecordLine(RecordOf("0a1b2c3d-0000-4000-8000-000000000003"));
    const struct {
        const char* Name;
        std::string Before;
        std::vector<std::string> After; // without the next record
        bool Repaired;
    } cases[] = {
        {"a record cut short after others", earlier + unended.substr(0, 96), {earlier}, true},
        {"a file of one line cut short", unended.substr(0, 20), {}, true},
        {"a whole record without its newline", earlier + unended, {earlier, unended + "\n"}, true},
        {"a file that ends well", earlier, {earlier}, false},
        {"an empty file", "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TempFolder folder("kv-records");
        const fs::path path = folder.Path() / "records.jsonl";
        std::ofstream(path) << c.Before;
        RecordsFile records;
        ASSERT_TRUE(records.Open(path.string()));
        ASSERT_TRUE(records.AppendLine(next));
        std::vector<std::string> expected;
        for (const std::string& line : c.After)
            expected.push_back(line.substr(0, line.size() - 1));
        expected.push_back(next.substr(0, next.size() - 1));
        EXPECT_EQ(LinesOf(path), expected);
        EXPECT_EQ(!records.TakeRepairs().empty(), c.Repaired);
        // Every line a whole record, as the report reads them.
        for (const std::string& line : LinesOf(path))
            EXPECT_TRUE(nlohmann::json::accept(line)) << line;
    }
}

// The recovery repairs before it looks for records, and says what it did.
TEST(RecordsFile, RepairTailSaysWhatItTookOut) {
    TempFolder folder("kv-records");
    const fs::path path = folder.Path() / "records.jsonl";
    std::ofstream(path) << "{\"time\":\"2026-12-13T10:0";
    RecordsFile records;
    ASSERT_TRUE(records.Open(path.string()));
    EXPECT_EQ(records.RepairTail(),
              "the records file " + path.string() +
                  " ended in 24 bytes of a line cut short (a stop or a power cut in the "
                  "middle of an append): taken out");
    EXPECT_EQ(fs::file_size(path), 0u);
    EXPECT_EQ(records.RepairTail(), "");
}

// The thread or process that holds /proc/locks' lock waits for it: a line "N: -> FLOCK ..." on the file.
bool SomeoneWaitsForTheLock(const fs::path& file) {
    struct stat status {};
    if (stat(file.c_str(), &status) != 0)
        return false;
    std::ifstream locks("/proc/locks");
    const std::string inode = ":" + std::to_string(status.st_ino) + " ";
    for (std::string line; std::getline(locks, line);)
        if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos)
            return true;
    return false;
}

// Two stations share a file: one's append (and a take-back after it) never comes between the other's.
TEST(RecordsFile, AnAppendWaitsForTheLockOfAnotherStationSharingTheFile) {
    TempFolder folder("kv-records");
    const fs::path path = folder.Path() / "records.jsonl";
    RecordsFile records;
    ASSERT_TRUE(records.Open(path.string()));
    // The other station, in the middle of its append.
    UniqueFd other(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(other.Get(), LOCK_EX), 0);
    OsResult appended = OsResult::Failed("write", 0);
    std::thread station([&] { appended = records.Append(RecordOf("0a1b2c3d-0000-4000-8000-000000000004")); });
    const bool waits = Eventually([&] { return SomeoneWaitsForTheLock(path); }, std::chrono::seconds(10));
    EXPECT_TRUE(waits) << "the append did not wait for the lock";
    EXPECT_EQ(fs::file_size(path), 0u);
    flock(other.Get(), LOCK_UN);
    station.join();
    EXPECT_TRUE(appended);
    EXPECT_EQ(LinesOf(path).size(), 1u);
}

} // namespace
} // namespace kv::test
