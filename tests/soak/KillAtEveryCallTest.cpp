// A station killed at any single system call on its records' path, from the start of a unit to its record's
// delivery, loses and doubles no record once it has started again and the spool has been pushed: one station
// run with one unit is traced, then run again once for each call on the records file, the spool, the unit
// files beside the records file and the records server, killed at exactly that call. The same where a
// second fault meets the kill: a full disk that cut the record's append short, a rotation of the records
// file or a move of the spool folder before the restart, and an `update --records` killed in place of the
// station.
#include "EndToEnd.h"
#include "RecordSink.h"
#include "SoakSupport.h"
#include "SyscallTrace.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <set>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The calls traced: those that open, write, make durable, rename, lock or remove files, and those that
// talk to the records server.
constexpr const char* TracedCalls = "open,openat,creat,write,pwrite64,writev,fsync,fdatasync,rename,renameat,"
                                    "renameat2,unlink,unlinkat,mkdir,mkdirat,flock,ftruncate,connect,sendto,"
                                    "sendmsg,recvfrom,recvmsg,utimensat,link,linkat";

// A receiver the station updates, and whether its unit started (kvsim sent its identity reply).
struct Unit {
    std::string Terminal;
    std::unique_ptr<ChildProcess> Sim;
    bool Started = false;

    // Ends kvsim, which reports at its end whether the identity reply went out.
    void Finish() {
        Sim->Stop(std::chrono::seconds(5));
        Started = Sim->Out().find(" since the identity reply") != std::string::npos;
    }
};

// What is killed: the station with one unit (on a disk that cut its record's append short, with FullDisk),
// `update --records` in its place, or the push after a station that was killed as it appended its unit's
// record while the server was away.
enum class Killing { Station, FullDisk, Update, Push };
// What happens between the kill and the restart: nothing, a rotation of the records file (by mv, or as
// logrotate's `create` makes a new one), or a move of the spool folder.
enum class Then { Restart, Rotate, RotateAndCreate, MoveSpool };

// What a full disk leaves: the records file holds about this much before the unit's record, and no file
// grows 96 bytes beyond what it holds, so that the record's append is cut short there.
constexpr std::uintmax_t FilledRecords = 4096;

// Records of other units before the one the disk cuts short: the test's own lines, which its end does not
// validate as the station's.
std::string FillerRecords() {
    std::string text;
    for (int n = 0; text.size() < FilledRecords; ++n)
        text += Json{{"record_id", "filled-" + std::to_string(n)}, {"device", "filled"}}.dump() + "\n";
    return text;
}

std::size_t FillerLines() {
    const std::string text = FillerRecords();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One station run on a folder of its own (records file, spool, unit files), with its records server: a
// first station with one unit (or an update, or a push), run under strace and killed (or not) at one call;
// then, after what comes between, a second station with another unit and a push; then what they left.
class KillRound {
public:
    KillRound(const fs::path& folder, ChildOptions options, Killing killing = Killing::Station)
        : Place{folder / "station", 0}, Records(Place.Folder / "records.jsonl"),
          Spool(Place.Folder / "spool"), Trace(folder / "trace"), Sink(folder / "requests.jsonl"),
          Options(std::move(options)), Killed_(killing) {
        fs::create_directories(Place.Folder);
        Place.ServerPort = std::stoi(Sink.Url().substr(Sink.Url().rfind(':') + 1));
        if (killing == Killing::FullDisk)
            Filled = FillRecords();
    }

    // Both receivers, and the server when `serverUp`; false when one did not start.
    bool Prepare(bool serverUp) {
        return (!serverUp || Sink.Start()) && AddUnit(Killed) && AddUnit(Restarted);
    }
    bool StartServer() { return Sink.Start(); }

    // The first station (or a push) under strace, with `strace` (-P and -e inject arguments) besides its
    // logging; how it ended.
    const ChildProcess& TracedStation(const std::vector<std::string>& strace) {
        Traced(strace, KilledArguments(), First);
        Killed.Finish();
        KeptCompleted = CompletedRecordKept();
        return First;
    }
    const ChildProcess& TracedPush(const std::vector<std::string>& strace) {
        Traced(strace, PushArguments(), FirstPush);
        return FirstPush;
    }

    // The first station started alone, and strace attached to it once a file in the folder names its
    // unit's record, with -P on paths that name it; how the station ended.
    const ChildProcess& AttachedStation(const KillPoint& point) {
        First.Start(KilledArguments(), TraceableOptions());
        if (Eventually([&] { return !RecordId().empty() || !First.Running(); }, std::chrono::seconds(30)) &&
            First.Running()) {
            std::vector<std::string> argv{"/usr/bin/strace",
                                          "-f",
                                          "-yy",
                                          "-o",
                                          Trace.string(),
                                          "-e",
                                          std::string("trace=") + TracedCalls};
            const std::vector<std::string> kill = StraceArguments(point, RecordId());
            argv.insert(argv.end(), kill.begin(), kill.end());
            argv.insert(argv.end(), {"-p", std::to_string(First.Id())});
            ChildProcess strace;
            strace.Start(argv);
            // strace says when it holds every thread.
            strace.WaitForError(" attached", std::chrono::seconds(30));
            Ended(First);
            strace.Wait(std::chrono::seconds(30));
        }
        Ended(First);
        Killed.Finish();
        KeptCompleted = CompletedRecordKept();
        return First;
    }

    // What comes between the kill and the restart: what a kill came before is not there to move (logrotate's
    // `missingok`).
    void Disturb(Then then) {
        std::error_code missing;
        if ((then == Then::Rotate || then == Then::RotateAndCreate) && fs::exists(Records)) {
            fs::rename(Records, Rotated());
            if (then == Then::RotateAndCreate)
                std::ofstream{Records};
        }
        if (then == Then::MoveSpool) {
            fs::rename(Spool, MovedSpool(), missing);
            SpoolInUse = MovedSpool();
        }
    }

    // The id in the name of a file in the folder (the unit's intent, its spool file), or empty.
    std::string RecordId() const {
        static const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(Place.Folder, error)) {
            std::smatch found;
            const std::string name = entry.path().filename().string();
            if (std::regex_search(name, found, id))
                return found.str();
        }
        return {};
    }

    // -P and -e inject for strace to kill at a point in this round, whose record is `recordId`.
    std::vector<std::string> StraceArguments(const KillPoint& point, const std::string& recordId) const {
        std::vector<std::string> arguments;
        for (const std::string& path : point.Paths(Place.Folder, recordId))
            arguments.insert(arguments.end(), {"-P", path});
        arguments.insert(arguments.end(),
                         {"-e", "inject=" + point.Name + ":signal=KILL:when=" + std::to_string(point.When)});
        return arguments;
    }

    // The station started again with the other unit, then the spool pushed; what went wrong with the
    // records, or nothing.
    std::vector<std::string> RestartAndPush() {
        std::vector<std::string> faults;
        ChildProcess second;
        second.Start(StationArguments(Restarted), Options);
        if (!Ended(second) || second.ExitCode() < 0)
            faults.push_back("the restarted station ended with " + second.Outcome() + ":\n" + second.Err());
        Restarted.Finish();
        ChildProcess push;
        push.Start(PushArguments(), Options);
        if (!Ended(push) || push.ExitCode() != 0)
            faults.push_back("records push ended with " + push.Outcome() + ":\n" + push.Err());
        std::vector<std::string> found = Faults();
        faults.insert(faults.end(), found.begin(), found.end());
        return faults;
    }

    RunPlace Place;
    const fs::path Records;
    const fs::path Spool;
    const fs::path Trace;

private:
    // LeakSanitizer cannot work under ptrace and would fail the run at its end.
    ChildOptions TraceableOptions() const {
        ChildOptions options = Options;
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        return options;
    }

    void Traced(const std::vector<std::string>& strace, const std::vector<std::string>& command,
                ChildProcess& child) {
        std::vector<std::string> argv{"/usr/bin/strace",
                                      "-f",
                                      "-q",
                                      "-yy",
                                      "-o",
                                      Trace.string(),
                                      "-e",
                                      std::string("trace=") + TracedCalls};
        argv.insert(argv.end(), strace.begin(), strace.end());
        argv.push_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        child.Start(argv, TraceableOptions());
        Ended(child);
    }

    bool AddUnit(Unit& unit) {
        unit.Sim = std::make_unique<ChildProcess>(
            KVSIM_PATH, std::vector<std::string>{"--part", "QT", "--linger", "3"}, Options);
        unit.Terminal = unit.Sim->FirstLine();
        return !unit.Terminal.empty();
    }

    std::vector<std::string> StationArguments(const Unit& unit) const {
        return {CLI_PATH, "station",  "--records", Records.string(),    "--timeout",  "60",
                "--post", Sink.Url(), "--spool",   SpoolInUse.string(), unit.Terminal};
    }

    // The first run: the station on the first unit, on a full disk with FullDisk (which strace then sees
    // set by prlimit, so that its log is not cut short too), or `update` in its place.
    std::vector<std::string> KilledArguments() const {
        if (Killed_ == Killing::Update)
            return {CLI_PATH,        "update",    "--port",         "3",           "--device",
                    Killed.Terminal, "--records", Records.string(), "--timeout",   "60",
                    "--post",        Sink.Url(),  "--spool",        Spool.string()};
        std::vector<std::string> argv = StationArguments(Killed);
        if (Killed_ == Killing::FullDisk)
            argv.insert(argv.begin(), {"/usr/bin/prlimit", "--fsize=" + std::to_string(Filled + 96), "--"});
        return argv;
    }

    // Records of other units before the one the disk cuts short; how many bytes they take.
    std::uintmax_t FillRecords() const {
        const std::string filler = FillerRecords();
        std::ofstream(Records) << filler;
        return filler.size();
    }

    // Whether the killed unit's completed record was anywhere a recovery finds it once the first run
    // ended: the records file, the spool (staged or committed), or its intent.
    bool CompletedRecordKept() const {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(Place.Folder, error))
            if (entry.is_regular_file())
                for (const std::string& line : ReadLines(entry.path())) {
                    const Json record = Json::parse(line, nullptr, false);
                    if (record.is_object() && record.value("device", "") == Killed.Terminal &&
                        record.value("outcome", "") == "completed")
                        return true;
                }
        return false;
    }

    fs::path Rotated() const { return Records.string() + ".1"; }
    fs::path MovedSpool() const { return Place.Folder / "moved-spool"; }

    // The push recovers what a station left in the records file too, where it can be told the file.
    std::vector<std::string> PushArguments() const {
        static const bool takesRecords =
            ChildProcess(CLI_PATH, {"records", "push", "--help"}).Wait().Out.find("--records") !=
            std::string::npos;
        std::vector<std::string> argv{CLI_PATH,  "records",          "push", "--post", Sink.Url(),
                                      "--spool", SpoolInUse.string()};
        if (takesRecords)
            argv.insert(argv.end(), {"--records", Records.string()});
        return argv;
    }

    // Waits for a station's end; false (and the station killed) when it did not end within the bound.
    static bool Ended(ChildProcess& station) {
        if (station.WaitUntil(Clock::now() + std::chrono::seconds(90)))
            return true;
        station.Stop(std::chrono::seconds(1));
        return false;
    }

    // The invariant: every unit that started has exactly one line in the records file (an interrupted one
    // when its station was killed before its record was written), each line is a record of its own id,
    // the server took each of them at least once and nothing else, and nothing is left in the spool or
    // held only in a file beside the records file.
    std::vector<std::string> Faults() const {
        std::vector<std::string> faults;
        std::map<std::string, std::vector<std::string>> ofDevice; // device, outcomes of its records
        std::set<std::string> filed;
        std::vector<std::string> lines = ReadLines(Rotated());
        for (std::string& line : ReadLines(Records))
            lines.push_back(std::move(line));
        for (const std::string& line : lines) {
            Json record = Json::parse(line, nullptr, false);
            if (!record.is_object() || !record.contains("record_id") || !record["record_id"].is_string()) {
                faults.push_back("the records file holds a line that is no record: " + line);
                continue;
            }
            if (record.value("device", "") == "filled")
                continue;
            if (!filed.insert(record["record_id"]).second)
                faults.push_back(std::string(record["record_id"]) + " is in the records file more than once");
            ofDevice[record.value("device", "")].push_back(record.value("outcome", ""));
        }
        for (const Unit* unit : {&Killed, &Restarted}) {
            const std::vector<std::string>& outcomes = ofDevice[unit->Terminal];
            const char* which =
                unit == &Killed ? "the killed station's unit" : "the restarted station's unit";
            if (outcomes.size() > 1 || (unit->Started && outcomes.empty()))
                faults.push_back(std::string(which) + " has " + std::to_string(outcomes.size()) +
                                 " records in the records file");
            for (const std::string& outcome : outcomes)
                if (outcome != "completed" && outcome != "interrupted")
                    faults.push_back(std::string(which) + "'s record says " + outcome);
            // A completed record that outlived the kill is the unit's record, never an interrupted one.
            if (unit == &Killed && KeptCompleted && outcomes.size() == 1 && outcomes[0] != "completed")
                faults.push_back("the killed station's unit had its completed record kept, and is recorded " +
                                 outcomes[0]);
        }
        std::set<std::string> taken;
        for (const Json& request : Sink.Requests()) {
            const std::string key = request["headers"].value("Idempotency-Key", "");
            Json body = Json::parse(std::string(request["body"]), nullptr, false);
            if (!body.is_object() || body.value("record_id", "") != key)
                faults.push_back("a request's Idempotency-Key " + key + " is not its record's id");
            if (request["status"] == 200)
                taken.insert(key);
        }
        for (const std::string& id : filed)
            if (!taken.contains(id))
                faults.push_back("the server never took " + id);
        for (const std::string& id : taken)
            if (!filed.contains(id))
                faults.push_back("the server took " + id + ", which the records file lacks");
        // Whatever else the station keeps beside the records file: the spool, its temporary files, the
        // files of units under way.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(Place.Folder, error)) {
            if (!entry.is_regular_file() || entry.path() == Records || entry.path() == Rotated())
                continue;
            const std::string name = entry.path().lexically_relative(Place.Folder).string();
            if (entry.path().parent_path() == SpoolInUse && entry.path().extension() == ".json" &&
                name.front() != '.')
                faults.push_back(name + " is left in the spool");
            for (const std::string& line : ReadLines(entry.path())) {
                Json record = Json::parse(line, nullptr, false);
                if (record.is_object() && record.contains("outcome") &&
                    !filed.contains(record.value("record_id", "")))
                    faults.push_back("a record is only in " + name);
            }
        }
        return faults;
    }

    RecordSink Sink;
    ChildOptions Options;
    Killing Killed_;
    std::uintmax_t Filled = 0;   // the records file's size before the first run, with FullDisk
    fs::path SpoolInUse = Spool; // moved by MoveSpool
    bool KeptCompleted = false;  // the killed unit's completed record outlived the kill
    ChildProcess First;
    ChildProcess FirstPush;
    Unit Killed;
    Unit Restarted;
};

// "fsync#3 -P records.jsonl": the injection as strace is given it.
std::string PointName(const KillPoint& point) {
    std::string name = point.Name + "#" + std::to_string(point.When);
    for (const std::string& path : point.Only)
        name += " -P " + path;
    return point.Attach ? name + ", attached" : name;
}

// The kill points `make test` runs: the first call of each kind that changes a file or the server (by its
// name and what it touches) and the first of each other call name; with SOAK_KILL_EVERY=k (`make soak`
// gives 1) every k-th call beside them.
std::vector<PlannedKill> Chosen(const std::vector<PlannedKill>& kills, const std::vector<TracedCall>& trace,
                                const RunPlace& place) {
    const long every = EnvironmentNumber("SOAK_KILL_EVERY", 0);
    std::set<std::string> kinds;
    std::vector<PlannedKill> chosen;
    for (std::size_t n = 0; n < kills.size(); ++n) {
        const TracedCall& meant = trace[kills[n].Meant];
        std::string kind = meant.Name;
        if (ChangesWhatLasts(meant)) {
            TracedCall paths;
            for (const std::string& path : meant.Paths)
                paths.Text += " " + path;
            kind += place.Describe(paths);
        }
        if (kinds.insert(kind).second || (every > 0 && n % static_cast<std::size_t>(every) == 0))
            chosen.push_back(kills[n]);
    }
    return chosen;
}

// The station (or update, or push) of a round, killed at `point` (not killed without one); nothing when the
// round could not be set up.
const ChildProcess* RunTraced(KillRound& round, Killing killing, const KillPoint* point) {
    if (killing != Killing::Push) {
        if (!round.Prepare(true))
            return nullptr;
        if (point && point->Attach)
            return &round.AttachedStation(*point);
        return &round.TracedStation(point ? round.StraceArguments(*point, "") : std::vector<std::string>{});
    }
    if (!round.Prepare(false))
        return nullptr;
    round.TracedStation({"-P", round.Records.string(), "-e", "inject=write:signal=KILL:when=1"});
    if (!round.StartServer())
        return nullptr;
    // The files that name the record are there before the push starts.
    return &round.TracedPush(point ? round.StraceArguments(*point, round.RecordId())
                                   : std::vector<std::string>{});
}

// A run that is not killed plans the kill points (and must keep the invariant too); then each point is run,
// its records checked, and `N of M kill points hold` printed. Empty when every one held, else the failures.
std::vector<std::string> Sweep(const fs::path& folder, const ChildOptions& options, Killing killing,
                               Then then = Then::Restart) {
    KillRound reference(folder / "reference", options, killing);
    const ChildProcess* plain = RunTraced(reference, killing, nullptr);
    if (!plain || plain->EndingSignal() != 0)
        return {"the run without a kill did not run: " +
                (plain ? plain->Outcome() + "\n" + plain->Err() : "")};
    std::vector<std::string> failed;
    reference.Disturb(then);
    for (const std::string& fault : reference.RestartAndPush())
        failed.push_back("the run without a kill: " + fault);
    const std::vector<TracedCall> trace = ReadTrace(reference.Trace);
    const std::vector<std::string> planned = reference.Place.Signatures(trace);
    const std::vector<PlannedKill> kills = Chosen(PlanKills(trace, reference.Place), trace, reference.Place);
    if (kills.empty())
        failed.push_back("no call on the records' path in " + reference.Trace.string());

    const fs::path pointFolder = folder / "point";
    std::size_t held = 0;
    for (std::size_t n = 0; n < kills.size(); ++n) {
        const std::string label = reference.Place.Describe(trace[kills[n].Meant]);
        std::vector<std::string> faults{
            "strace cannot single it out: another thread reaches each count first"};
        // A thread's calls may come in another order than in the plan: a kill that landed elsewhere is tried
        // again, then the next way.
        std::string way;
        std::optional<int> shifted;
        for (std::size_t attempt = 0; attempt < 2 * kills[n].Ways.size(); ++attempt) {
            KillPoint point = kills[n].Ways[attempt / 2];
            if (attempt % 2 == 1 && shifted)
                point.When = *shifted;
            way = PointName(point);
            if (point.Target != kills[n].Meant)
                way += ", at a call that leaves the same: " + reference.Place.Describe(trace[point.Target]);
            fs::remove_all(pointFolder);
            KillRound round(pointFolder, options, killing);
            const ChildProcess* killed = RunTraced(round, killing, &point);
            if (!killed) {
                faults = {"the server or a receiver did not start"};
                continue;
            }
            const std::vector<TracedCall> killedTrace = ReadTrace(round.Trace);
            const std::size_t at = KilledCall(killedTrace, point, round.Place.Folder, round.RecordId());
            const std::string landed =
                at < killedTrace.size() ? round.Place.Signatures(killedTrace)[at] : "no call";
            const std::string meant = planned[point.Target];
            if (killed->EndingSignal() != SIGKILL || landed != meant) {
                faults = {"the kill landed at " + landed + ", not at " + meant + " (the run ended with " +
                          killed->Outcome() + ")"};
                shifted = point.Attach ? std::nullopt : ShiftedWhen(trace, point, reference.Place, landed);
                continue;
            }
            round.Disturb(then);
            faults = round.RestartAndPush();
            break;
        }
        std::printf("%zu %s [%s]: %s\n", n + 1, label.c_str(), way.c_str(),
                    faults.empty() ? "holds" : "FAILS");
        for (const std::string& fault : faults)
            std::printf("    %s\n", fault.c_str());
        std::fflush(stdout);
        if (faults.empty())
            ++held;
        else
            failed.push_back(label + " [" + way + "]: " + faults.front());
    }
    std::printf("%zu of %zu kill points hold\n", held, kills.size());
    return failed;
}

TEST_F(EndToEnd, AStationKilledAtAnyCallOnItsRecordsPathLosesAndDoublesNoRecord) {
    EXPECT_EQ(Lines(Sweep(Folder, Options(), Killing::Station)), "");
}

// The push's own calls, and those of the poster it shares with the station (on whose thread strace cannot
// single out every call, since the station's main thread reaches the same counts first).
TEST_F(EndToEnd, APushKilledAtAnyCallOnItsRecordsPathLosesAndDoublesNoRecord) {
    EXPECT_EQ(Lines(Sweep(Folder, Options(), Killing::Push)), "");
}

// Where a second fault meets the kill, and the kill `make test` runs of each (the one that shows the fault;
// `make soak` runs every call on the records' path).
struct Sweeping {
    const char* Name;
    Killing Killed;
    Then After;
    KillPoint Sample;
};

void PrintTo(const Sweeping& sweeping, std::ostream* out) {
    *out << sweeping.Name;
}

const Sweeping Sweepings[] = {
    // Killed as it takes the cut-short append back out.
    {"FullDiskThenKill", Killing::FullDisk, Then::Restart, {"ftruncate", {"records.jsonl"}, 1}},
    // Killed after the append, before its sync and the intent's removal; then rotated.
    {"KillThenRotation", Killing::Station, Then::Rotate, {"fsync", {"records.jsonl"}, 1}},
    {"KillThenRotationWithANewFile",
     Killing::Station,
     Then::RotateAndCreate,
     {"fsync", {"records.jsonl"}, 1}},
    // Killed as it appends, its record staged in the spool that moves.
    {"KillThenTheSpoolMoved", Killing::Station, Then::MoveSpool, {"write", {"records.jsonl"}, 1}},
    // `update --records` killed as it appends.
    {"UpdateKilled", Killing::Update, Then::Restart, {"write", {"records.jsonl"}, 1}},
};

class KillSweep : public EndToEnd, public ::testing::WithParamInterface<Sweeping> {};

TEST_P(KillSweep, KilledAtAnyCallOnItsRecordsPathLosesAndDoublesNoRecord) {
    const Sweeping& sweeping = GetParam();
    if (sweeping.Killed == Killing::FullDisk)
        for (const char* round : {"reference", "point", "round"})
            NotValidated(Folder / round / "station" / "records.jsonl", FillerLines());
    if (EnvironmentNumber("SOAK_KILL_EVERY", 0) > 0) {
        EXPECT_EQ(Lines(Sweep(Folder, Options(), sweeping.Killed, sweeping.After)), "");
        return;
    }
    KillRound round(Folder / "round", Options(), sweeping.Killed);
    const ChildProcess* killed = RunTraced(round, sweeping.Killed, &sweeping.Sample);
    ASSERT_NE(killed, nullptr) << "the server or a receiver did not start";
    ASSERT_EQ(killed->EndingSignal(), SIGKILL) << killed->Outcome() << "\n" << killed->Err();
    round.Disturb(sweeping.After);
    EXPECT_EQ(Lines(round.RestartAndPush()), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, KillSweep, ::testing::ValuesIn(Sweepings),
                         [](const auto& row) { return std::string(row.param.Name); });

} // namespace
} // namespace kv::test
