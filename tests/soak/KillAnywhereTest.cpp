// A station stopped anywhere loses and doubles no record: stopped at exact steps through strace's fault
// injection and at random moments by signals, then its spool pushed, every unit still has its record
// somewhere, and the records file and the server hold each record once.
#include "EndToEnd.h"
#include "RecordSink.h"
#include "SoakSupport.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Where the records were once the station had ended.
struct Evidence {
    int ExitCode = -1;
    int Signal = 0;
    std::string Err;
    std::vector<std::string> Filed;              // record ids of the records file, in order
    std::set<std::string> Spooled;               // in the spool or its rejected folder
    std::set<std::string> Staged;                // only in a temporary file of the spool
    std::set<std::string> Printed;               // on the station's stderr
    std::map<std::string, std::string> DeviceOf; // record id, its unit's device
    std::map<std::string, std::string> Kept;     // record id, its outcome in a file the stop left (filed,
                                                 // spooled or staged)
    std::map<std::string, std::string> Final;    // record id, its outcome in the records file at the end
    std::set<std::string> Started;               // terminals whose kvsim sent the identity reply
};

// The record id and device of a record line; empty when the line is no record.
std::pair<std::string, std::string> RecordOf(const std::string& line) {
    Json record = Json::parse(line, nullptr, false);
    if (!record.is_object() || !record.contains("record_id") || !record["record_id"].is_string())
        return {};
    return {record["record_id"], record.value("device", "")};
}

// The outcome a record line says; empty when the line is no record.
std::string OutcomeOf(const std::string& line) {
    const Json record = Json::parse(line, nullptr, false);
    return record.is_object() ? record.value("outcome", "") : std::string();
}

// The records waiting in a spool folder and its rejected folder: <record_id>.json files.
std::map<std::string, std::string> SpoolFiles(const fs::path& spool) {
    std::map<std::string, std::string> found; // id, line
    for (const fs::path& folder : {spool, spool / "rejected"}) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.front() != '.' && entry.path().extension() == ".json") {
                std::vector<std::string> lines = ReadLines(entry.path());
                found[entry.path().stem().string()] = lines.empty() ? std::string() : lines.front();
            }
        }
    }
    return found;
}

// The records staged in a spool folder: .<record_id>.json.tmp files, written before the records file.
std::map<std::string, std::string> StagedFiles(const fs::path& spool) {
    std::map<std::string, std::string> found; // id, line
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(spool, error)) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' && name.ends_with(".json.tmp")) {
            std::vector<std::string> lines = ReadLines(entry.path());
            found[name.substr(1, name.size() - 10)] = lines.empty() ? std::string() : lines.front();
        }
    }
    return found;
}

// One station run on its own folder: receivers, the failing server, the stop and what it left.
class Round {
public:
    Round(const fs::path& folder, ChildOptions options)
        : Records(folder / "records.jsonl"), SpoolFolder(folder / "spool"), Sink(folder / "requests.jsonl"),
          Options(std::move(options)) {
        fs::create_directories(folder);
        std::ofstream{Records}; // strace's -P is given a path that exists
    }

    // kvsim for a 41S6 receiver with these options; its terminal becomes one of the station's devices.
    bool AddReceiver(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--part", "41S6", "--linger", "3"});
        auto sim = std::make_unique<ChildProcess>(KVSIM_PATH, arguments, Options);
        std::string pty = sim->FirstLine();
        Receivers.emplace_back(pty, std::move(sim));
        return !pty.empty();
    }
    // Two paced receivers that take their time and a third that hangs up after `blocks` blocks, so that
    // its unit ends, and its record is written, while the others transfer.
    bool AddPacedReceivers(unsigned blocks) {
        return AddReceiver({"--pace"}) && AddReceiver({"--pace"}) &&
               AddReceiver({"--pace", "--hangup-after", std::to_string(blocks)});
    }
    const std::string& EarlyTerminal() const { return Receivers.back().first; }

    // The station on every receiver, under strace when given its arguments.
    void StartStation(const std::vector<std::string>& strace = {}) {
        std::vector<std::string> argv;
        ChildOptions options = Options;
        if (!strace.empty()) {
            // LeakSanitizer cannot work under ptrace and would fail the run at its end.
            const char* asan = std::getenv("ASAN_OPTIONS");
            options.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                          ":detect_leaks=0");
            argv = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null"};
            argv.insert(argv.end(), strace.begin(), strace.end());
            argv.push_back("--");
        }
        argv.insert(argv.end(), {CLI_PATH, "station", "--records", Records.string(), "--timeout", "120",
                                 "--post", Sink.Url(), "--spool", SpoolFolder.string()});
        for (const auto& receiver : Receivers)
            argv.push_back(receiver.first);
        Station.Start(argv, options);
    }

    // Waits for the station's end (killing it at the bound), stops the receivers and gathers the records.
    Evidence Ended() {
        Evidence evidence;
        if (!Station.WaitUntil(Clock::now() + std::chrono::seconds(150))) {
            ADD_FAILURE() << "the station did not end within the bound";
            Station.Stop(std::chrono::seconds(1));
        }
        evidence.ExitCode = Station.ExitCode();
        evidence.Signal = Station.EndingSignal();
        evidence.Err = Station.Err();
        Refile(evidence);
        evidence.Kept = evidence.Final;
        for (const auto& [id, line] : SpoolFiles(SpoolFolder)) {
            evidence.Spooled.insert(id);
            evidence.DeviceOf[id] = RecordOf(line).second;
            evidence.Kept[id] = OutcomeOf(line);
        }
        for (const auto& [id, line] : StagedFiles(SpoolFolder)) {
            evidence.Staged.insert(id);
            evidence.DeviceOf[id] = RecordOf(line).second;
            evidence.Kept[id] = OutcomeOf(line);
        }
        std::istringstream err(evidence.Err);
        for (std::string line; std::getline(err, line);) {
            if (auto [id, device] = RecordOf(line); !id.empty()) {
                evidence.Printed.insert(id);
                evidence.DeviceOf[id] = device;
            }
        }
        // kvsim reports when it ends, also on SIGTERM; the identity reply went out when it counts the time
        // since.
        for (auto& [pty, sim] : Receivers) {
            sim->Stop(std::chrono::seconds(5));
            if (sim->Out().find(" since the identity reply") != std::string::npos)
                evidence.Started.insert(pty);
        }
        return evidence;
    }

    // With `recover`, the push first finishes what a killed station left half done (--records).
    Finished Push(bool recover = false) const {
        std::vector<std::string> arguments{"records",  "push",    "--post",
                                           Sink.Url(), "--spool", SpoolFolder.string()};
        if (recover)
            arguments.insert(arguments.end(), {"--records", Records.string()});
        return ChildProcess(CLI_PATH, arguments, Options).Wait(std::chrono::seconds(60));
    }

    // The records file again, after a push that recovered: the records it added (units the kill cut
    // short, records it finished) count as filed.
    void Refile(Evidence& evidence) const {
        evidence.Filed.clear();
        for (const std::string& line : ReadLines(Records)) {
            auto [id, device] = RecordOf(line);
            evidence.Filed.push_back(id);
            evidence.DeviceOf[id] = device;
            evidence.Final[id] = OutcomeOf(line);
        }
    }

    // What went wrong with the records of a stopped station and the push after it; empty when nothing.
    // `everyUnit`: the station ended by itself or on a stop signal, so every unit it started has a record.
    std::vector<std::string> Faults(const Evidence& evidence, bool everyUnit) const {
        std::vector<std::string> faults;
        std::set<std::string> filed;
        for (const std::string& id : evidence.Filed) {
            if (id.empty())
                faults.push_back("the records file holds a line that is no record");
            else if (!filed.insert(id).second)
                faults.push_back(id + " is in the records file more than once");
        }
        // A record that outlived the stop is its unit's record: never replaced by an interrupted one.
        for (const auto& [id, outcome] : evidence.Kept)
            if (const auto final = evidence.Final.find(id);
                !outcome.empty() && final != evidence.Final.end() && final->second != outcome)
                faults.push_back(id + " was kept as " + outcome + " and ends as " + final->second);
        std::set<std::string> anywhere(filed);
        anywhere.insert(evidence.Spooled.begin(), evidence.Spooled.end());
        anywhere.insert(evidence.Staged.begin(), evidence.Staged.end());
        anywhere.insert(evidence.Printed.begin(), evidence.Printed.end());
        if (everyUnit) {
            for (const std::string& pty : evidence.Started) {
                bool found = std::any_of(anywhere.begin(), anywhere.end(), [&](const std::string& id) {
                    return evidence.DeviceOf.at(id) == pty;
                });
                if (!found)
                    faults.push_back("the unit on " + pty + " has no record anywhere");
            }
        }
        std::map<std::string, int> taken;
        for (const Json& request : Sink.Requests()) {
            const std::string key = request["headers"].value("Idempotency-Key", "");
            if (RecordOf(request["body"]).first != key)
                faults.push_back("a request's Idempotency-Key " + key + " is not its record's id");
            if (request["status"] == 200)
                ++taken[key];
        }
        for (const auto& [key, times] : taken) {
            if (!anywhere.contains(key))
                faults.push_back("the server took " + key + ", which was nowhere when the station ended");
            // Once by the station, whose answer a kill may have cut off while it was still spooled, and once
            // by the push.
            if (times > 1 && !(times == 2 && evidence.Spooled.contains(key)))
                faults.push_back("the server took " + key + " " + std::to_string(times) + " times");
        }
        std::map<std::string, std::string> left = SpoolFiles(SpoolFolder);
        for (const std::string& id : evidence.Spooled)
            if (!taken.contains(id) && !left.contains(id))
                faults.push_back("the spooled record " + id +
                                 " left the spool but the server did not take it");
        return faults;
    }

    const fs::path Records;
    const fs::path SpoolFolder;
    RecordSink Sink;
    ChildProcess Station;

private:
    ChildOptions Options;
    std::vector<std::pair<std::string, std::unique_ptr<ChildProcess>>> Receivers; // terminal, kvsim
};

// The record ids of one unit's device among those of a set.
bool HasRecordOf(const std::set<std::string>& ids, const Evidence& evidence, const std::string& pty) {
    return std::any_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return evidence.DeviceOf.at(id) == pty; });
}

// What an exact stop leaves for the unit whose record is written first. A unit ends in one order: its
// record into the spool's temporary file, synced; appended to the records file, synced; the spool file
// renamed into place and the folder synced; the unit's intent removed.
enum class Expect {
    Killed,                // killed; nothing more is known of that record
    KilledStagedOnly,      // killed; the record is only in the spool's temporary file
    KilledFiledOnly,       // killed; the record is in the records file, not yet in the spool
    KilledFiledAndSpooled, // killed; the record is in the records file and the spool
    NotFiled,        // the station ends with exit 8 and prints the record on stderr, and the records file
                     // lacks it, so that adding it by hand makes no twin
    FiledAndSpooled, // the station ends by itself with exit 9 (the server is away); the record is in the
                     // records file and the spool
};

struct ExactStop {
    const char* Name;
    // strace's filter and injection; {records} and {spool} stand for this run's paths.
    std::vector<std::string> Strace;
    Expect Result;
};

// strace 6.1: -P narrows tracing, and the injection's call count, to calls on that exact path, also
// through a descriptor opened on it; it does not match the files inside a folder that it names. The
// spool's renames are therefore counted over the whole station, where only the spool renames anything;
// the spool folder's first fsync makes its staged record durable, its second the commit; and the seventh
// fsync of a run with one unit is the spool's temporary file's, after the folders made (the spool, then
// flushed once more as a spool that was there would be), the records file's folder, the unit's intents
// folder, its intent and that folder again.
const ExactStop ExactStops[] = {
    {"KillAtTheRecordsAppend",
     {"-P", "{records}", "-e", "inject=write:signal=KILL:when=1"},
     Expect::KilledStagedOnly},
    {"KillAtTheRecordsSync",
     {"-P", "{records}", "-e", "inject=fsync:signal=KILL:when=1"},
     Expect::KilledFiledOnly},
    {"KillAtTheSpoolRename", {"-e", "inject=rename:signal=KILL:when=1"}, Expect::KilledFiledOnly},
    {"KillAtTheSpoolFolderSync",
     {"-P", "{spool}", "-e", "inject=fsync:signal=KILL:when=2"},
     Expect::KilledFiledAndSpooled},
    {"KillAtThePostersConnect", {"-e", "inject=connect:signal=KILL:when=1"}, Expect::KilledFiledAndSpooled},
    {"RecordsWriteFails", {"-P", "{records}", "-e", "inject=write:error=EIO:when=1"}, Expect::NotFiled},
    {"RecordsSyncFails", {"-P", "{records}", "-e", "inject=fsync:error=EIO:when=1"}, Expect::NotFiled},
    {"SpoolFileSyncFails", {"-e", "inject=fsync:error=EIO:when=7"}, Expect::FiledAndSpooled},
};

void PrintTo(const ExactStop& stop, std::ostream* out) {
    *out << stop.Name;
}

class KillAt : public EndToEnd, public ::testing::WithParamInterface<ExactStop> {};

TEST_P(KillAt, AnExactStepLosesAndDoublesNoRecord) {
    const ExactStop& stop = GetParam();
    Round round(Folder / "round", Options());
    // A failure to write or sync needs a unit that completes, so that the exit code speaks of the record
    // alone.
    const bool killed = stop.Result != Expect::NotFiled && stop.Result != Expect::FiledAndSpooled;
    ASSERT_TRUE(killed ? round.AddPacedReceivers(40) : round.AddReceiver({}));
    std::vector<std::string> strace;
    for (const std::string& argument : stop.Strace)
        strace.push_back(argument == "{records}" ? round.Records.string()
                         : argument == "{spool}" ? round.SpoolFolder.string()
                                                 : argument);
    // The server is away while the station runs, so what is spooled stays there.
    round.StartStation(strace);
    Evidence evidence = round.Ended();
    const std::string& pty = round.EarlyTerminal();
    if (killed) {
        EXPECT_EQ(evidence.Signal, SIGKILL) << round.Station.Outcome() << "\n" << evidence.Err;
    } else if (stop.Result == Expect::NotFiled) {
        EXPECT_EQ(evidence.ExitCode, 8) << evidence.Err;
        EXPECT_TRUE(HasRecordOf(evidence.Printed, evidence, pty)) << evidence.Err;
    } else {
        EXPECT_EQ(evidence.ExitCode, 9) << evidence.Err;
    }
    const std::set<std::string> filed(evidence.Filed.begin(), evidence.Filed.end());
    const bool inFile = HasRecordOf(filed, evidence, pty);
    const bool spooled = HasRecordOf(evidence.Spooled, evidence, pty);
    if (stop.Result == Expect::NotFiled || stop.Result == Expect::KilledStagedOnly) {
        EXPECT_FALSE(inFile) << evidence.Err;
    }
    if (stop.Result == Expect::KilledFiledOnly || stop.Result == Expect::KilledFiledAndSpooled ||
        stop.Result == Expect::FiledAndSpooled) {
        EXPECT_TRUE(inFile) << evidence.Err;
    }
    if (stop.Result == Expect::KilledStagedOnly || stop.Result == Expect::KilledFiledOnly) {
        EXPECT_FALSE(spooled) << evidence.Err;
        EXPECT_TRUE(HasRecordOf(evidence.Staged, evidence, pty)) << evidence.Err;
    }
    if (stop.Result == Expect::KilledFiledAndSpooled || stop.Result == Expect::FiledAndSpooled) {
        EXPECT_TRUE(spooled) << evidence.Err;
    }

    ASSERT_TRUE(round.Sink.Start());
    Finished push = round.Push(true);
    EXPECT_EQ(push.ExitCode, 0) << push.Err;
    round.Refile(evidence);
    EXPECT_EQ(Lines(round.Faults(evidence, !killed)), "") << evidence.Err;
}

INSTANTIATE_TEST_SUITE_P(Stops, KillAt, ::testing::ValuesIn(ExactStops),
                         [](const auto& row) { return std::string(row.param.Name); });

// One random stop, all of it drawn from its seed: a station on three receivers, a server failing a third
// of its requests, and a signal (or SIGTERM and then SIGKILL while the records are being written) at a
// random moment. Empty when no record was lost or doubled, else what was.
std::vector<std::string> RandomStop(const fs::path& folder, const ChildOptions& options, unsigned seed,
                                    std::string& stop) {
    std::mt19937 draw(seed);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(draw); };
    Round round(folder, options);
    if (!round.Sink.Start({"--fail-percent", "33", "--seed", std::to_string(seed)}) ||
        !round.AddPacedReceivers(static_cast<unsigned>(between(10, 200))))
        return {"the server or a receiver did not start"};
    const int signals[] = {SIGKILL, SIGTERM, SIGHUP, 0}; // 0: SIGTERM, then SIGKILL
    const int signal = signals[between(0, 3)];
    const int after = between(200, 4000);
    const int killAfter = between(0, 30);
    stop = (signal ? std::string(sigabbrev_np(signal))
                   : "TERM then KILL after " + std::to_string(killAfter) + " ms") +
           " at " + std::to_string(after) + " ms";
    round.StartStation();
    round.Station.WaitUntil(Clock::now() + std::chrono::milliseconds(after));
    round.Station.Signal(signal ? signal : SIGTERM);
    if (!signal) {
        round.Station.WaitUntil(Clock::now() + std::chrono::milliseconds(killAfter));
        round.Station.Signal(SIGKILL);
    }
    Evidence evidence = round.Ended();
    round.Push();
    stop += ": " + round.Station.Outcome() + ", " + std::to_string(evidence.Started.size()) +
            " units started, " + std::to_string(evidence.Filed.size()) + " filed, " +
            std::to_string(evidence.Spooled.size()) + " spooled, " + std::to_string(evidence.Printed.size()) +
            " printed";
    std::vector<std::string> faults = round.Faults(evidence, evidence.Signal != SIGKILL);
    // A stop signal ends a station with 128 + its number (a crash on the way out would lose the records
    // still in flight); SIGKILL ends it at once.
    const bool expected = signal == SIGKILL ? evidence.Signal == SIGKILL
                          : signal == 0     ? evidence.Signal == SIGKILL || evidence.ExitCode == 128 + SIGTERM
                                            : evidence.ExitCode == 128 + signal;
    if (!expected)
        faults.push_back("the station ended with " + round.Station.Outcome() + "\n" + evidence.Err);
    return faults;
}

// SOAK_STOPS random stops (2 by default), or as many as fit in SOAK_SECONDS; SOAK_SEED replays a run,
// a stop's own seed with SOAK_STOPS=1 that stop alone.
TEST_F(EndToEnd, RandomStopsLoseAndDoubleNoRecord) {
    const long seconds = EnvironmentNumber("SOAK_SECONDS", 0);
    const long stops = EnvironmentNumber("SOAK_STOPS", seconds > 0 ? 1'000'000 : 2);
    const unsigned seed = static_cast<unsigned>(EnvironmentNumber("SOAK_SEED", std::random_device{}()));
    std::printf("seed %u\n", seed);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    long passed = 0;
    long failed = 0;
    for (long n = 0; n < stops && (seconds == 0 || Clock::now() < end); ++n) {
        const unsigned stopSeed = seed + static_cast<unsigned>(n);
        std::string stop;
        std::vector<std::string> faults =
            RandomStop(Folder / ("stop-" + std::to_string(n)), Options(), stopSeed, stop);
        ++(faults.empty() ? passed : failed);
        std::printf("stop %ld (seed %u): %s: %s\n", n, stopSeed, stop.c_str(),
                    faults.empty() ? "ok" : "FAILED");
        std::fflush(stdout);
        EXPECT_EQ(Lines(faults), "") << "stop " << n << " (seed " << stopSeed << "): " << stop;
        std::filesystem::remove_all(Folder / ("stop-" + std::to_string(n)));
    }
    std::printf("survived %ld of %ld stops\n%ld passed, %ld failed\n", passed, passed + failed, passed,
                failed);
}

} // namespace
} // namespace kv::test
