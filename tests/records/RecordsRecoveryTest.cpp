// The recovery after a stop at each step of a unit's end: the intent and the staged spool file left in
// each state that a kill between two system calls can leave, then the recovery run (twice, as a stop in
// the middle of it and a second run would), and the records file and the spool checked.
#include "records/RecordsRecovery.h"

#include "TempFolder.h"
#include "records/RecordsFile.h"
#include "records/Spool.h"
#include "records/UnitIntent.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using SystemClock = std::chrono::system_clock;

constexpr const char* Id = "0a1b2c3d-0000-4000-8000-00000000000a";

// What a stop left of the unit's end.
enum class Staged { None, Torn, Whole };
struct State {
    const char* Name;
    bool Posting;
    Staged Spooled;            // the spool's temporary file
    bool InFile;               // the record in the records file
    bool Committed;            // the record waiting in the spool
    bool Intent = true;        // the intent still there
    bool KeptInIntent = false; // the records file had refused the record
    bool IntentTorn = false;   // the intent cut short: the unit never started
    // What the recovery must leave.
    const char* Outcome; // of the one line in the records file; null: no line
    bool SpooledAfter;   // the record waiting in the spool
};

class RecoveryFixture : public ::testing::Test {
protected:
    RecoveryFixture() {
        EXPECT_TRUE(Records.Open(RecordsPath.string()));
        Started = SystemClock::now() - std::chrono::minutes(5);
        LastTrace = SystemClock::from_time_t(SystemClock::to_time_t(Started) + 90);
    }

    UnitRecord Completed() const {
        UnitRecord record;
        record.RecordId = Id;
        record.Identity = {"line3-s1", "kvuploader-cli 1.0", std::nullopt, std::nullopt};
        record.Time = SystemClock::now();
        record.Device = "/dev/ttyUSB0";
        record.Outcome = "completed";
        return record;
    }

    // The intent its station wrote at the unit's start, no longer held (the station is gone).
    void LeaveIntent(bool posting, bool kept = false) {
        HeldIntent held;
        UnitIntent intent{Id,
                          "/dev/serial/by-id/usb-Example_A123-if00-port0",
                          "/dev/ttyUSB3",
                          "pci-0000:00:14.0-usb-0:2:1.0-port0",
                          "KV0001234",
                          2,
                          Completed().Identity,
                          Started,
                          posting ? SpoolFolder.string() : std::string()};
        ASSERT_TRUE(held.Write(IntentFolderOf(RecordsPath.string()), intent));
        if (kept) {
            ASSERT_TRUE(held.Keep(RecordLine(Completed())));
        }
        const timespec times[2] = {{0, UTIME_OMIT}, {SystemClock::to_time_t(LastTrace), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, held.Path().c_str(), times, 0), 0);
    }

    std::vector<Json> Lines() const {
        std::vector<Json> lines;
        std::ifstream in(RecordsPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }

    std::size_t IntentsLeft() const {
        std::error_code absent;
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry :
             fs::directory_iterator(IntentFolderOf(RecordsPath.string()), absent))
            ++count;
        return count;
    }

    TempFolder Folder{"kv-recovery"};
    const fs::path RecordsPath = Folder.Path() / "records.jsonl";
    const fs::path SpoolFolder = Folder.Path() / "spool";
    RecordsFile Records;
    SystemClock::time_point Started;
    SystemClock::time_point LastTrace; // a quarter of the image, 90 s after the start
};

class RecordsRecovery : public RecoveryFixture, public ::testing::WithParamInterface<State> {};
class Recovery : public RecoveryFixture {};

TEST_P(RecordsRecovery, LeavesExactlyOneRecordAndItsSpoolFileWhateverStepTheStopCameAt) {
    const State& state = GetParam();
    const Spool spool(SpoolFolder);
    const std::string line = RecordLine(Completed());
    // Another station's record before, so the record is looked for among others.
    UnitRecord other = Completed();
    other.RecordId = "0a1b2c3d-0000-4000-8000-0000000000ff";
    ASSERT_TRUE(Records.Append(other));
    if (state.Intent && !state.IntentTorn)
        LeaveIntent(state.Posting, state.KeptInIntent);
    if (state.IntentTorn) {
        fs::create_directories(IntentFolderOf(RecordsPath.string()));
        std::ofstream(IntentFolderOf(RecordsPath.string()) / (std::string(Id) + ".intent")) << "{\"record_i";
    }
    fs::create_directories(SpoolFolder);
    if (state.Spooled == Staged::Torn)
        std::ofstream(SpoolFolder / ("." + std::string(Id) + ".json.tmp")) << line.substr(0, 40);
    if (state.Spooled == Staged::Whole) {
        ASSERT_EQ(spool.Stage(Id, line).Text(), "");
    }
    if (state.InFile) {
        ASSERT_TRUE(Records.AppendLine(line));
    }
    if (state.Committed) {
        ASSERT_EQ(spool.Commit(Id).Text(), "");
    }

    for (int run = 0; run < 2; ++run) {
        const std::vector<std::string> said = RecoverUnits(Records, SpoolFolder);
        EXPECT_EQ(said.size(), run == 0 && state.Intent && !state.IntentTorn ? 1u : 0u)
            << state.Name << ": " << (said.empty() ? "" : said[0]);
        std::vector<Json> lines = Lines();
        std::size_t ours = 0;
        for (const Json& record : lines)
            if (record["record_id"] == Id) {
                ++ours;
                EXPECT_EQ(record["outcome"], state.Outcome) << state.Name;
                if (record["outcome"] == "interrupted") {
                    // What the intent knew, each in its place, and when the unit was seen last.
                    EXPECT_EQ(record["device"], "/dev/serial/by-id/usb-Example_A123-if00-port0");
                    EXPECT_EQ(record["tty"], "/dev/ttyUSB3");
                    EXPECT_EQ(record["socket"], "pci-0000:00:14.0-usb-0:2:1.0-port0");
                    EXPECT_EQ(record["unit_serial"], "KV0001234");
                    EXPECT_EQ(record["attempt"], 2);
                    EXPECT_EQ(record["station"], "line3-s1");
                    EXPECT_EQ(record["detail"],
                              "interrupted: the station stopped unexpectedly; last trace of the unit at " +
                                  RecordTimeText(LastTrace));
                }
            }
        EXPECT_EQ(ours, state.Outcome ? 1u : 0u) << state.Name;
        EXPECT_EQ(lines.front()["record_id"], other.RecordId) << state.Name;
        // No record is left in a temporary file alone, no intent is left behind.
        EXPECT_FALSE(fs::exists(SpoolFolder / ("." + std::string(Id) + ".json.tmp"))) << state.Name;
        EXPECT_EQ(IntentsLeft(), 0u) << state.Name;
        const std::vector<SpooledRecord> waiting = spool.Waiting();
        ASSERT_EQ(waiting.size(), state.SpooledAfter ? 1u : 0u) << state.Name;
        if (state.SpooledAfter) {
            EXPECT_EQ(Json::parse(waiting[0].Line)["outcome"], state.Outcome) << state.Name;
            EXPECT_EQ(Json::parse(waiting[0].Line), lines.back()) << state.Name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, RecordsRecovery,
    ::testing::Values(
        // Posting: (a) staged, (b) appended, (c) committed, (d) intent removed.
        State{"during the run", true, Staged::None, false, false, true, false, false, "interrupted", true},
        State{"during (a)", true, Staged::Torn, false, false, true, false, false, "interrupted", true},
        State{"after (a)", true, Staged::Whole, false, false, true, false, false, "completed", true},
        State{"after (b)", true, Staged::Whole, true, false, true, false, false, "completed", true},
        State{"after (c)", true, Staged::Whole, true, true, true, false, false, "completed", true},
        // The poster delivered it before the intent went: sent again (the record_id tells the server).
        State{"after (c), delivered", true, Staged::None, true, false, true, false, false, "completed", true},
        State{"after (d)", true, Staged::Whole, true, true, false, false, false, "completed", true},
        State{"refused by the records file, posting", true, Staged::Whole, false, false, true, true, false,
              "completed", true},
        // Not posting: (b) appended, (d) intent removed.
        State{"during the run, not posting", false, Staged::None, false, false, true, false, false,
              "interrupted", false},
        State{"after (b), not posting", false, Staged::None, true, false, true, false, false, "completed",
              false},
        State{"refused by the records file", false, Staged::None, false, false, true, true, false,
              "completed", false},
        State{"while the intent was written", false, Staged::None, false, false, false, false, true, nullptr,
              false}),
    [](const ::testing::TestParamInfo<State>& row) {
        std::string name;
        for (const char* c = row.param.Name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

TEST_F(Recovery, LeavesTheUnitsOfALiveStationAlone) {
    HeldIntent held;
    ASSERT_TRUE(held.Write(
        IntentFolderOf(RecordsPath.string()),
        UnitIntent{Id, "/dev/ttyUSB0", "/dev/ttyUSB0", "", "", 1, Completed().Identity, Started, ""}));
    EXPECT_TRUE(RecoverUnits(Records, SpoolFolder).empty());
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(fs::exists(held.Path()));
}

TEST_F(Recovery, FindsTheRecordBehindBlocksOfOtherRecords) {
    // The unit's record, then far more than one block of the tail of other records.
    ASSERT_TRUE(Records.Append(Completed()));
    UnitRecord other = Completed();
    for (int i = 0; i < 400; ++i) {
        other.RecordId = "0a1b2c3d-0000-4000-8000-" + std::to_string(100000000000 + i);
        ASSERT_TRUE(Records.Append(other));
    }
    LeaveIntent(false);
    EXPECT_EQ(RecoverUnits(Records, SpoolFolder).size(), 1u);
    EXPECT_EQ(Lines().size(), 401u); // nothing appended: it was there
}

// A window writes a file a day: the unit cut short yesterday gets its record in yesterday's file at
// today's start.
TEST_F(Recovery, RecoversTheUnitsOfTheOtherRecordsFilesOfTheFolder) {
    LeaveIntent(false);
    RecordsFile today;
    ASSERT_TRUE(today.Open((Folder.Path() / "today.jsonl").string()));
    EXPECT_EQ(RecoverUnits(today, SpoolFolder).size(), 1u);
    const std::vector<Json> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
    EXPECT_EQ(fs::file_size(Folder.Path() / "today.jsonl"), 0u);
    EXPECT_EQ(IntentsLeft(), 0u);
}

// Killed after the append, before its intent went; then the file was rotated: the record is found where the
// rotation put it (plain or compressed, a new file made at the path or not), and only delivered.
struct Rotation {
    const char* Name;
    const char* Rotated; // the name the records file got
    bool Compressed;     // then gzip'ed (to the name with ".gz")
    bool NewFile;        // logrotate's `create`
};

void PrintTo(const Rotation& rotation, std::ostream* out) {
    *out << rotation.Name;
}

class RotatedRecovery : public RecoveryFixture, public ::testing::WithParamInterface<Rotation> {};

TEST_P(RotatedRecovery, FindsTheRecordInTheRotatedFileAndWritesItNoMore) {
    const Rotation& rotation = GetParam();
    const std::string line = RecordLine(Completed());
    LeaveIntent(true);
    ASSERT_EQ(Spool(SpoolFolder).Stage(Id, line).Text(), "");
    ASSERT_TRUE(Records.AppendLine(line));
    fs::rename(RecordsPath, Folder.Path() / rotation.Rotated);
    if (rotation.Compressed) {
        ASSERT_EQ(std::system(("gzip -n " + (Folder.Path() / rotation.Rotated).string()).c_str()), 0);
    }
    if (rotation.NewFile)
        std::ofstream{RecordsPath};
    RecordsFile now;
    ASSERT_TRUE(now.Open(RecordsPath.string()));
    const std::vector<std::string> said = RecoverUnits(now, SpoolFolder);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("a rotated records file"), std::string::npos) << said[0];
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(IntentsLeft(), 0u);
    const std::vector<SpooledRecord> waiting = Spool(SpoolFolder).Waiting();
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].Line, line);
}

INSTANTIATE_TEST_SUITE_P(Rotations, RotatedRecovery,
                         ::testing::Values(Rotation{"MovedAndNoNewFile", "records.jsonl.1", false, false},
                                           Rotation{"MovedAndCreated", "records.jsonl.1", false, true},
                                           Rotation{"DatedAndCompressed", "records.jsonl-20261231", true,
                                                    true}),
                         [](const auto& row) { return std::string(row.param.Name); });

// The spool moved between the stop and the recovery, or the one recovering posts to another: the record goes
// to the recovering one's spool, from wherever its station staged it, and no folder is made where the
// station's spool was.
TEST_F(Recovery, PutsTheRecordIntoTheSpoolOfTheOneRecovering) {
    for (const bool moved : {true, false}) {
        SCOPED_TRACE(moved ? "the spool moved" : "another spool");
        fs::remove_all(SpoolFolder);
        fs::remove(RecordsPath);
        const std::string line = RecordLine(Completed());
        LeaveIntent(true);
        ASSERT_EQ(Spool(SpoolFolder).Stage(Id, line).Text(), "");
        const fs::path own = Folder.Path() / (moved ? "moved" : "own");
        fs::remove_all(own);
        if (moved)
            fs::rename(SpoolFolder, own);
        RecordsFile records;
        ASSERT_TRUE(records.Open(RecordsPath.string()));
        EXPECT_EQ(RecoverUnits(records, own).size(), 1u);
        const std::vector<Json> lines = Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["outcome"], "completed");
        ASSERT_EQ(Spool(own).Waiting().size(), 1u);
        EXPECT_EQ(Spool(own).Waiting()[0].Line, line);
        EXPECT_EQ(fs::exists(SpoolFolder), !moved);
        EXPECT_FALSE(Spool(SpoolFolder).Staged(Id));
        EXPECT_EQ(IntentsLeft(), 0u);
    }
}

// The spool gets a record only after the records file has it: an append that fails commits nothing, and
// the next recovery finds the staged record and the intent as they were.
TEST_F(Recovery, CommitsNothingToTheSpoolWhenTheAppendFails) {
    const std::string line = RecordLine(Completed());
    LeaveIntent(true);
    ASSERT_EQ(Spool(SpoolFolder).Stage(Id, line).Text(), "");
    std::ofstream(RecordsPath) << std::string(64, 'x') << "\n";
    // A records file beyond the file size limit refuses the record: in a child, so the limit stays there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        RecordsFile limited;
        const bool opened = limited.Open(RecordsPath.string()).Ok();
        const std::vector<std::string> said = RecoverUnits(limited, SpoolFolder);
        _exit(opened && said.size() == 1 && said[0].find("left for the next recovery") != std::string::npos
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed append was not said";
    EXPECT_TRUE(Spool(SpoolFolder).Waiting().empty());
    EXPECT_EQ(Spool(SpoolFolder).Staged(Id), line);
    EXPECT_EQ(IntentsLeft(), 1u);

    EXPECT_EQ(RecoverUnits(Records, SpoolFolder).size(), 1u);
    ASSERT_EQ(Spool(SpoolFolder).Waiting().size(), 1u);
    EXPECT_EQ(IntentsLeft(), 0u);
}

// A record the spool cannot take keeps its intent: the next recovery, with a spool that takes it, spools the
// record from the records file, which has it once.
TEST_F(Recovery, KeepsTheIntentWhileTheSpoolCannotTakeTheRecord) {
    LeaveIntent(true);
    std::ofstream(Folder.Path() / "file") << "x";
    const std::vector<std::string> said = RecoverUnits(Records, Folder.Path() / "file" / "spool");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("its intent stays for the next recovery"), std::string::npos) << said[0];
    EXPECT_EQ(IntentsLeft(), 1u);
    EXPECT_EQ(RecoverUnits(Records, SpoolFolder).size(), 1u);
    EXPECT_EQ(IntentsLeft(), 0u);
    const std::vector<Json> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
    ASSERT_EQ(Spool(SpoolFolder).Waiting().size(), 1u);
    EXPECT_EQ(Json::parse(Spool(SpoolFolder).Waiting()[0].Line), lines[0]);
}

} // namespace
} // namespace kv::test
