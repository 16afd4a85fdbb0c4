// A station killed at any single system call on its records' path, from the start of a unit to its record's
// delivery, loses and doubles no record once it has started again and the spool has been pushed: one station
// run with one unit is traced, then run again once for each call on the records file, the spool, the unit
// files beside the records file and the records server, killed at exactly that call.
#include "EndToEnd.h"
#include "RecordSink.h"
#include "SyscallTrace.h"

#include <cstdio>
#include <map>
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
                                    "sendmsg,recvfrom,recvmsg";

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

// One station run killed (or not) at one call, then a second station with another unit, then a push: its
// station folder (records file, spool, unit files), its records server and what each step left.
class KillRound {
public:
    KillRound(const fs::path& folder, ChildOptions options)
        : Place{folder / "station", 0}, Records(Place.Folder / "records.jsonl"),
          Spool(Place.Folder / "spool"), Trace(folder / "trace"), Sink(folder / "requests.jsonl"),
          Options(std::move(options)) {
        fs::create_directories(Place.Folder);
    }

    // The server and both receivers; false when one did not start.
    bool Prepare() {
        Place.ServerPort = std::stoi(Sink.Url().substr(Sink.Url().rfind(':') + 1));
        return Sink.Start() && AddUnit(Killed) && AddUnit(Restarted);
    }

    // The first station under strace, with `strace` (-P and -e inject arguments) besides its logging.
    ChildProcess& TracedStation(const std::vector<std::string>& strace) {
        ChildOptions options = Options;
        // LeakSanitizer cannot work under ptrace and would fail the run at its end.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.Environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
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
        const std::vector<std::string> station = StationArguments(Killed);
        argv.insert(argv.end(), station.begin(), station.end());
        First.Start(argv, options);
        Ended(First);
        Killed.Finish();
        return First;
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
        Finished push =
            ChildProcess(CLI_PATH, {"records", "push", "--post", Sink.Url(), "--spool", Spool.string()},
                         Options)
                .Wait(std::chrono::seconds(60));
        if (push.ExitCode != 0)
            faults.push_back("records push ended with exit " + std::to_string(push.ExitCode) + ":\n" +
                             push.Err);
        std::vector<std::string> found = Faults();
        faults.insert(faults.end(), found.begin(), found.end());
        return faults;
    }

    RunPlace Place;
    const fs::path Records;
    const fs::path Spool;
    const fs::path Trace;

private:
    bool AddUnit(Unit& unit) {
        unit.Sim = std::make_unique<ChildProcess>(
            KVSIM_PATH, std::vector<std::string>{"--part", "QT", "--linger", "3"}, Options);
        unit.Terminal = unit.Sim->FirstLine();
        return !unit.Terminal.empty();
    }

    std::vector<std::string> StationArguments(const Unit& unit) const {
        return {CLI_PATH, "station",  "--records", Records.string(), "--timeout",  "60",
                "--post", Sink.Url(), "--spool",   Spool.string(),   unit.Terminal};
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
        for (const std::string& line : ReadLines(Records)) {
            Json record = Json::parse(line, nullptr, false);
            if (!record.is_object() || !record.contains("record_id") || !record["record_id"].is_string()) {
                faults.push_back("the records file holds a line that is no record: " + line);
                continue;
            }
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
            if (!entry.is_regular_file() || entry.path() == Records)
                continue;
            const std::string name = entry.path().lexically_relative(Place.Folder).string();
            if (entry.path().parent_path() == Spool && entry.path().extension() == ".json" &&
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
    ChildProcess First;
    Unit Killed;
    Unit Restarted;
};

std::string Lines(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts)
        joined += text + "\n";
    return joined;
}

// "fsync#3 -P records.jsonl": the injection as strace is given it.
std::string PointName(const KillPoint& point) {
    std::string name = point.Name + "#" + std::to_string(point.When);
    for (const std::string& path : point.Only)
        name += " -P " + path;
    return name;
}

long EnvironmentNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// Every kill point with SOAK_KILL_EVERY=1 (`make soak`); by default the first of each kind of call and
// every SOAK_KILL_EVERY-th beside them, so that the suite's run stays short.
std::vector<KillPoint> Chosen(const std::vector<KillPoint>& points, const std::vector<TracedCall>& trace,
                              const RunPlace& place) {
    const long every = std::max(1L, EnvironmentNumber("SOAK_KILL_EVERY", 4));
    std::set<std::string> kinds;
    std::vector<KillPoint> chosen;
    for (std::size_t n = 0; n < points.size(); ++n) {
        const TracedCall& meant = trace[points[n].Meant];
        TracedCall paths;
        for (const std::string& path : meant.Paths)
            paths.Text += " " + path;
        const std::string kind = meant.Name + place.Describe(paths);
        if (kinds.insert(kind).second || n % static_cast<std::size_t>(every) == 0)
            chosen.push_back(points[n]);
    }
    return chosen;
}

TEST_F(EndToEnd, AStationKilledAtAnyCallOnItsRecordsPathLosesAndDoublesNoRecord) {
    // The plan, from a run that is not killed (and must keep the invariant too).
    KillRound reference(Folder / "reference", Options());
    ASSERT_TRUE(reference.Prepare());
    ChildProcess& plain = reference.TracedStation({});
    ASSERT_EQ(plain.ExitCode(), 0) << plain.Err();
    ASSERT_EQ(Lines(reference.RestartAndPush()), "");
    const std::vector<TracedCall> trace = ReadTrace(reference.Trace);
    std::vector<std::size_t> unreachable;
    const std::vector<KillPoint> points =
        Chosen(PlanKillPoints(trace, reference.Place, unreachable), trace, reference.Place);
    for (std::size_t index : unreachable)
        std::printf("strace cannot single out %s\n", reference.Place.Describe(trace[index]).c_str());
    ASSERT_FALSE(points.empty()) << "no call on the records' path in " << reference.Trace;

    std::vector<std::string> failed;
    for (std::size_t n = 0; n < points.size(); ++n) {
        const KillPoint& point = points[n];
        const std::string meant = reference.Place.Describe(trace[point.Meant]);
        std::string label = PointName(point) + " (" + meant;
        if (point.Target != point.Meant)
            label += ", killed at the call before it: " + reference.Place.Describe(trace[point.Target]);
        label += ")";
        std::vector<std::string> strace;
        for (const std::string& path : point.Only)
            strace.insert(
                strace.end(),
                {"-P", path.front() == '/' ? path : (Folder / "point" / "station" / path).string()});
        strace.insert(strace.end(),
                      {"-e", "inject=" + point.Name + ":signal=KILL:when=" + std::to_string(point.When)});
        // A thread's calls may run in another order than in the plan: the kill is tried again when it
        // landed elsewhere.
        std::vector<std::string> faults;
        for (int attempt = 0; attempt < 3; ++attempt) {
            fs::remove_all(Folder / "point");
            KillRound round(Folder / "point", Options());
            faults.clear();
            if (!round.Prepare()) {
                faults.push_back("the server or a receiver did not start");
                continue;
            }
            ChildProcess& station = round.TracedStation(strace);
            const std::vector<TracedCall> killedTrace = ReadTrace(round.Trace);
            const TracedCall* killed = KilledCall(killedTrace, point, round.Place.Folder);
            const std::string landed = killed ? round.Place.Describe(*killed) : "no call";
            if (station.EndingSignal() != SIGKILL ||
                landed != reference.Place.Describe(trace[point.Target])) {
                faults.push_back("the kill landed at " + landed + " (the station ended with " +
                                 station.Outcome() + ")");
                continue;
            }
            faults = round.RestartAndPush();
            break;
        }
        std::printf("%zu %s: %s\n", n + 1, label.c_str(), faults.empty() ? "holds" : "FAILS");
        for (const std::string& fault : faults)
            std::printf("    %s\n", fault.c_str());
        std::fflush(stdout);
        if (!faults.empty())
            failed.push_back(label + ": " + faults.front());
    }
    std::printf("%zu of %zu kill points hold\n", points.size() - failed.size(), points.size());
    EXPECT_EQ(Lines(failed), "");
    EXPECT_TRUE(unreachable.empty()) << unreachable.size()
                                     << " calls on the records' path cannot be killed at";
}

} // namespace
} // namespace kv::test
