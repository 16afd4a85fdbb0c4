// A power cut at any point of a station's runs loses and doubles no record: three station runs on a new
// folder (the first makes the records file, its intents' folder and the spool; the second appends to them;
// the third on a full disk, whose record's append is cut short, taken back and kept in its intent) are
// traced, the states a crash can leave of their files are built under the POSIX and the ext4 model
// (CrashStates.h), and each is put in the folder and recovered by `records push --records`. Every unit that
// had started then has exactly one line in the records file, a completed one when its completed record was
// anywhere in the state, and the server has each record. `make test` runs a sample of the states,
// `make soak` (SOAK_CRASH_STATES=all) every one; each model prints `N of M crash states hold`.
#include "CrashStates.h"

#include "EndToEnd.h"
#include "RecordSink.h"
#include "SoakSupport.h"

#include <cstdlib>
#include <set>
#include <sstream>

namespace kv::test {
namespace {

// The calls that make, change, move, remove and sync files, and those that place a descriptor's offset.
constexpr const char* FileCalls =
    "open,openat,creat,write,pwrite64,writev,lseek,fsync,fdatasync,ftruncate,rename,"
    "renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir";

class CrashStatesTest : public EndToEnd {
protected:
    fs::path Station() const { return Folder / "station"; }
    fs::path Records() const { return Station() / "records.jsonl"; }
    fs::path Spool() const { return Station() / "spool"; }

    // One station run with one unit under strace, the server away, ending with `exit` (9: its record left
    // in the spool; 8: on a full disk, its record held); false when it did not run so.
    bool TracedRun(int run, int exit) {
        auto receiver = std::make_unique<ChildProcess>(
            KVSIM_PATH, std::vector<std::string>{"--part", "QT", "--linger", "3"}, Options());
        const std::string terminal = receiver->FirstLine();
        const fs::path trace = Folder / ("trace-" + std::to_string(run));
        ChildOptions options = Options();
        // LeakSanitizer cannot work under ptrace and would fail the run at its end.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        std::vector<std::string> argv{"-f",    "-qq", "-yy",          "-x", "-s",
                                      "65536", "-o",  trace.string(), "-e", std::string("trace=") + FileCalls,
                                      "--"};
        // A full disk: the records file takes 96 bytes more (the limit is the station's, not strace's).
        if (exit == 8)
            argv.insert(argv.end(), {"/usr/bin/prlimit",
                                     "--fsize=" + std::to_string(fs::file_size(Records()) + 96), "--"});
        argv.insert(argv.end(), {CLI_PATH, "station", "--records", Records().string(), "--timeout", "60",
                                 "--post", Sink.Url(), "--spool", Spool().string(), terminal});
        ChildProcess station("/usr/bin/strace", argv, options);
        const Finished ended = station.Wait(std::chrono::seconds(90));
        receiver->Stop(std::chrono::seconds(5));
        if (ended.ExitCode != exit)
            ADD_FAILURE() << "run " << run << " ended with " << station.Outcome() << "\n" << ended.Err;
        Log.Add(ReadTrace(trace));
        return ended.ExitCode == exit;
    }

    // The state recovered and pushed; what went wrong, or nothing.
    std::vector<std::string> Recover(const CrashState& state) {
        Materialise(state, Station());
        // A push needs its spool folder (the service's state folder holds it).
        fs::create_directories(Spool());
        const std::size_t before = Sink.Requests().size();
        const Finished push = ChildProcess(CLI_PATH,
                                           {"records", "push", "--records", Records().string(), "--post",
                                            Sink.Url(), "--spool", Spool().string()},
                                           Options())
                                  .Wait(std::chrono::seconds(60));
        std::vector<std::string> faults;
        if (push.ExitCode != 0)
            faults.push_back("records push ended with " + std::to_string(push.ExitCode) + ":\n" + push.Err);
        std::map<std::string, std::vector<std::string>> outcomes; // record id, its lines' outcomes
        for (const std::string& line : ReadLines(Records())) {
            const Json record = Json::parse(line, nullptr, false);
            if (!record.is_object() || !record.contains("record_id"))
                faults.push_back("a line that is no record: " + line);
            else
                outcomes[record.value("record_id", "")].push_back(record.value("outcome", ""));
        }
        std::set<std::string> taken;
        const std::vector<Json> requests = Sink.Requests();
        for (std::size_t n = before; n < requests.size(); ++n)
            if (requests[n]["status"] == 200)
                taken.insert(requests[n]["headers"].value("Idempotency-Key", ""));
        for (const auto& [run, id] : Log.Units()) {
            const std::vector<std::string>& lines = outcomes[id];
            if (lines.size() > 1 || (state.Started.contains(run) && lines.empty()))
                faults.push_back("the unit of run " + std::to_string(run) + " has " +
                                 std::to_string(lines.size()) + " lines");
            if (lines.size() == 1 && lines[0] != "completed" && HeldCompleted(state, id))
                faults.push_back("the unit of run " + std::to_string(run) + " had its completed record in " +
                                 "the state, and is recorded " + lines[0]);
            if (!lines.empty() && !taken.contains(id))
                faults.push_back("the server never took the record of run " + std::to_string(run));
        }
        for (const std::string& id : taken)
            if (!outcomes.contains(id))
                faults.push_back("the server took " + id + ", which the records file lacks");
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(Station(), error))
            if (entry.path().extension() == ".intent" ||
                (entry.path().parent_path() == Spool() && entry.is_regular_file()))
                faults.push_back(entry.path().lexically_relative(Station()).string() + " is left");
        return faults;
    }

    // Whether a file of the state holds the unit's record as completed.
    static bool HeldCompleted(const CrashState& state, const std::string& id) {
        for (const auto& [path, contents] : state.Entries) {
            if (!contents)
                continue;
            std::istringstream lines(*contents);
            for (std::string line; std::getline(lines, line);) {
                const Json record = Json::parse(line, nullptr, false);
                if (record.is_object() && record.value("record_id", "") == id &&
                    record.value("outcome", "") == "completed" && !lines.eof())
                    return true;
            }
        }
        return false;
    }

    // Recovers each state (those sampled unless all are asked for); prints `N of M crash states hold` and
    // each failure, and gives the failures.
    std::vector<std::string> Hold(const char* model, const std::vector<CrashState>& states, bool all) {
        std::vector<std::string> failed;
        std::size_t tried = 0;
        for (const CrashState& state : states) {
            if (!all && !state.Sampled)
                continue;
            ++tried;
            const std::vector<std::string> faults = Recover(state);
            if (faults.empty())
                continue;
            failed.push_back(std::string(model) + ": " + state.How + ": " + faults.front());
            std::printf("%s: %s:\n", model, state.How.c_str());
            for (const std::string& fault : faults)
                std::printf("    %s\n", fault.c_str());
        }
        std::printf("%s: %zu of %zu crash states hold", model, tried - failed.size(), tried);
        if (!all)
            std::printf(" (a sample of the %zu distinct states; SOAK_CRASH_STATES=all runs every one)",
                        states.size());
        std::printf("\n");
        std::fflush(stdout);
        return failed;
    }

    RecordSink Sink{Folder / "requests.jsonl"};
    OperationLog Log{Station()};
};

TEST_F(CrashStatesTest, EveryCrashStateOfThreeStationRunsRecoversToOneRecordPerUnit) {
    fs::create_directories(Station());
    ASSERT_TRUE(TracedRun(0, 9));
    ASSERT_TRUE(TracedRun(1, 9));
    ASSERT_TRUE(TracedRun(2, 8));
    EXPECT_EQ(Lines(Log.Problems()), "");
    ASSERT_EQ(Log.Units().size(), 3u);
    ASSERT_TRUE(Sink.Start());
    const char* asked = std::getenv("SOAK_CRASH_STATES");
    const bool all = asked && std::string(asked) == "all";
    std::vector<std::string> failed = Hold("POSIX", CrashStates(Log, Persistence::Posix), all);
    const std::vector<std::string> ext4 =
        Hold("ext4 data=ordered", CrashStates(Log, Persistence::Ext4Ordered), all);
    failed.insert(failed.end(), ext4.begin(), ext4.end());
    EXPECT_EQ(Lines(failed), "");
}

} // namespace
} // namespace kv::test
