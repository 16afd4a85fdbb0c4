// The station under a service manager: what it tells the manager on the notify socket (ready, status,
// stopping, the watchdog's pings from its engine loop), the priorities of its lines in the journal, the
// posting token as a credential, and the metrics file Prometheus reads.
#include "EndToEnd.h"
#include "NotifySocket.h"
#include "RecordSink.h"
#include "TempFolder.h"
#include "platform/UniqueFd.h"
#include "platform/Version.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class Service : public EndToEnd {
protected:
    Service() { fs::create_directories(Watched); }

    // A receiver plugged into the watched folder.
    std::unique_ptr<ChildProcess> PlugIn(const std::string& part, const std::string& name) {
        auto receiver = StartSim({"--part", part});
        fs::create_symlink(Pty, Watched / name);
        return receiver;
    }
    std::vector<std::string> Watching(std::vector<std::string> extra) const {
        std::vector<std::string> arguments{"station", "--watch", Watched.string(), "--timeout", "40"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    const fs::path Watched = Folder / "by-path";
};

TEST_F(Service, TellsTheManagerItIsReadyItsCountsAfterEachUnitAndThatItStops) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    ChildProcess station(CLI_PATH, Watching({}), Options());
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station.Err();
    EXPECT_TRUE(manager.WaitForMessage("STATUS=0 completed, 0 failed, 0 running, 0 records to deliver"));
    auto good = PlugIn("4139", "good");
    EXPECT_TRUE(manager.WaitForMessage("STATUS=1 completed, 0 failed, 0 running, 0 records to deliver"))
        << station.Out();
    auto unknown = PlugIn("ABCD", "unknown");
    EXPECT_TRUE(manager.WaitForMessage("STATUS=1 completed, 1 failed, 0 running, 0 records to deliver"))
        << station.Out();
    EXPECT_EQ(manager.Count("STOPPING=1"), 0u);
    station.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitForMessage("STOPPING=1"));
    EXPECT_EQ(station.Wait().ExitCode, 128 + SIGTERM);
    // Without a watchdog there are no pings; READY comes once, before any count.
    manager.Drain();
    const std::vector<std::string> messages = manager.Messages();
    EXPECT_EQ(manager.Count("WATCHDOG=1"), 0u);
    EXPECT_EQ(manager.Count("READY=1"), 1u);
    EXPECT_LT(std::find(messages.begin(), messages.end(), "READY=1"),
              std::find_if(messages.begin(), messages.end(),
                           [](const std::string& m) { return m.rfind("STATUS=1 completed", 0) == 0; }));
}

// True when the process's main thread is blocked in write() on the descriptor.
bool WritingTo(pid_t pid, int fd) {
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string argument;
    call >> number >> argument;
    return number == SYS_write && argument.size() > 2 && std::stol(argument, nullptr, 16) == fd;
}

// The descriptor through which the process holds the file open for writing; -1 when none.
int DescriptorOf(pid_t pid, const fs::path& file) {
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (fs::read_symlink(entry.path(), error) == file)
            return std::stoi(entry.path().filename().string());
    return -1;
}

// The periods of the process's interval timers (timerfd), as the kernel shows them in /proc.
std::vector<std::chrono::nanoseconds> TimerPeriods(pid_t pid) {
    std::vector<std::chrono::nanoseconds> periods;
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(process + "/fd", error)) {
        if (fs::read_symlink(entry.path(), error) != "anon_inode:[timerfd]")
            continue;
        std::ifstream info(process + "/fdinfo/" + entry.path().filename().string());
        for (std::string line; std::getline(info, line);) {
            long long seconds = 0, nanoseconds = 0;
            if (std::sscanf(line.c_str(), "it_interval: (%lld, %lld)", &seconds, &nanoseconds) == 2)
                periods.push_back(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
        }
    }
    return periods;
}

TEST_F(Service, TheWatchdogHearsFromTheEngineLoopOnlyWhileItRuns) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    Environment.push_back("WATCHDOG_USEC=200000"); // a ping every 100 ms
    // The records go to a pipe whose reader does not read, and it is full: the loop that appends a unit's
    // record is held in that write until the test reads.
    const fs::path records = Folder / "records.fifo";
    ASSERT_EQ(mkfifo(records.c_str(), 0600), 0);
    UniqueFd reader(open(records.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    UniqueFd filler(open(records.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.IsOpen() && filler.IsOpen());
    ASSERT_GT(fcntl(filler.Get(), F_SETPIPE_SZ, 4096), 0);
    while (write(filler.Get(), "x", 1) == 1) {
    }

    const auto first = std::chrono::steady_clock::now();
    ChildProcess station(CLI_PATH, Watching({"--records", records.string()}), Options());
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station.Err();
    std::size_t pings = 0;
    ASSERT_TRUE(manager.WaitFor([&](const std::string& m) { return m == "WATCHDOG=1" && ++pings == 5; }));
    // Never more often than every 100 ms (a late ping is fine, an early one would be no period at all).
    const std::size_t pinged = manager.Count("WATCHDOG=1");
    EXPECT_LE(pinged, static_cast<std::size_t>((std::chrono::steady_clock::now() - first) / 100ms));
    // And at least every 100 ms, half the watchdog's time: the loop's one timer, which each ping follows,
    // runs that often (a count of pings against the clock would fail on a loaded machine).
    const std::vector<std::chrono::nanoseconds> periods = TimerPeriods(station.Id());
    ASSERT_EQ(periods.size(), 1u);
    EXPECT_GT(periods[0], 0ns);
    EXPECT_LE(periods[0], 100ms);

    auto receiver = PlugIn("4139", "good");
    EXPECT_EQ(receiver->Wait().ExitCode, 0);
    const int fd = DescriptorOf(station.Id(), records);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(Eventually([&] { return WritingTo(station.Id(), fd); }, 30s)) << "the loop never wrote";
    // Held: what was sent before the write is in the socket; nothing more comes for ten periods.
    manager.Drain();
    const std::size_t before = manager.Count("WATCHDOG=1");
    std::this_thread::sleep_for(1s);
    manager.Drain();
    EXPECT_EQ(manager.Count("WATCHDOG=1"), before) << "pinged while the engine loop was held";
    EXPECT_TRUE(WritingTo(station.Id(), fd));

    // Let go: the record comes through, and the pings come back.
    std::string taken;
    ASSERT_TRUE(Eventually(
        [&] {
            char buffer[4096];
            for (ssize_t got; (got = read(reader.Get(), buffer, sizeof buffer)) > 0;)
                taken.append(buffer, static_cast<std::size_t>(got));
            return taken.find("\"outcome\":\"completed\"") != std::string::npos;
        },
        30s));
    std::size_t after = 0;
    EXPECT_TRUE(
        manager.WaitFor([&](const std::string& m) { return m == "WATCHDOG=1" && ++after == before + 3; }));
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait().ExitCode, 128 + SIGTERM);
}

TEST_F(Service, LinesInTheJournalCarryTheirPriority) {
    // The stream systemd would name is the test's pipe of stdout or of stderr (the shell's own, as the
    // program inherits it); another name matches neither.
    const struct {
        const char* Stream;
        std::string Prefix; // runs before the station in the shell
        bool OutPrefixed, ErrPrefixed;
    } cases[] = {
        {"stdout", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1); export JOURNAL_STREAM;", true, false},
        {"stderr", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2); export JOURNAL_STREAM;", false, true},
        {"another", "JOURNAL_STREAM=1:1; export JOURNAL_STREAM;", false, false},
        {"none", "unset JOURNAL_STREAM;", false, false},
    };
    for (const auto& c : cases) {
        auto good = StartSim({"--part", "4139"});
        const std::string goodPty = Pty;
        auto unknown = StartSim({"--part", "ABCD"});
        // The first device twice: a warning names it.
        auto station = CliThroughShell(c.Prefix, {"station", "--timeout", "40", goodPty, Pty, goodPty});
        Finished result = station->Wait(60s);
        EXPECT_EQ(result.ExitCode, 8) << c.Stream << result.Err;
        const std::string info = c.OutPrefixed ? "<6>" : "", error = c.OutPrefixed ? "<3>" : "";
        EXPECT_NE(result.Out.find("\n" + info + goodPty + ": completed\n"), std::string::npos)
            << c.Stream << result.Out;
        EXPECT_NE(result.Out.find("\n" + error + Pty + ": no-firmware: "), std::string::npos)
            << c.Stream << result.Out;
        EXPECT_NE(result.Out.find("\n" + info + "1 completed / 1 failed / 0 running\n"), std::string::npos)
            << c.Stream << result.Out;
        EXPECT_EQ(result.Out.rfind(info + goodPty + ": started", 0), 0u) << c.Stream << result.Out;
        EXPECT_EQ(result.Err.rfind(std::string(c.ErrPrefixed ? "<4>" : "") + "kvuploader-cli: " + goodPty +
                                       " is the device of ",
                                   0),
                  0u)
            << c.Stream << result.Err;
        // Every line or none.
        for (const auto& [text, prefixed] :
             {std::pair{result.Out, c.OutPrefixed}, std::pair{result.Err, c.ErrPrefixed}}) {
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
                EXPECT_EQ(line.size() > 3 && line[0] == '<' && line[2] == '>', prefixed) << c.Stream << line;
        }
    }
}

TEST_F(Service, ThePostingTokenComesFromTheServicesCredential) {
    const fs::path credentials = Folder / "credentials";
    fs::create_directories(credentials);
    Environment.push_back("CREDENTIALS_DIRECTORY=" + credentials.string());
    Environment.push_back("KVUPLOADER_POST_AUTHORIZATION=Bearer from-the-variable");
    const std::string source = "the credential " + (credentials / "post-authorization").string();
    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start());
    const struct {
        const char* File;
        int ExitCode;
        std::string Authorization; // as the server gets it
        std::string Problem;
    } cases[] = {
        {"Bearer from-the-credential\n", 0, "Bearer from-the-credential", ""},
        {"Bearer without-newline", 0, "Bearer without-newline", ""},
        {"Bearer cut\r\n", 1, "", source + " holds a line break (CR or LF)"},
        {"Bearer two\nX-Injected: 1\n", 1, "", source + " holds a line break (CR or LF)"},
    };
    for (const auto& c : cases) {
        std::ofstream(credentials / "post-authorization", std::ios::binary) << c.File;
        auto receiver = StartSim({"--part", "4139"});
        ChildProcess station(
            CLI_PATH,
            {"station", "--timeout", "40", "--post", sink.Url(), "--spool", (Folder / "spool").string(), Pty},
            Options());
        Finished result = station.Wait(60s);
        EXPECT_EQ(result.ExitCode, c.ExitCode) << c.File << result.Err;
        EXPECT_EQ((result.Out + result.Err).find("Bearer"), std::string::npos) << c.File;
        if (c.ExitCode != 0) {
            EXPECT_EQ(result.Err, "kvuploader-cli: " + c.Problem + "\n") << c.File;
            continue;
        }
        ASSERT_FALSE(sink.Requests().empty());
        EXPECT_EQ(sink.Requests().back()["headers"]["Authorization"], c.Authorization);
    }
    EXPECT_EQ(sink.Requests().size(), 2u);
}

// Every line of the metrics file, to look up.
std::set<std::string> MetricLines(const fs::path& file) {
    const std::vector<std::string> lines = ReadLines(file);
    return {lines.begin(), lines.end()};
}

bool PromtoolInstalled() {
    return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

TEST_F(Service, TheMetricsFileCountsEachOutcomeAndIsOnlyEverReplacedWhole) {
    const fs::path folder = Folder / "textfile", metrics = folder / "kvuploader.prom";
    fs::create_directories(folder);
    // Only the image of 4139 is released; Q31A's is refused, ABCD has none. The server refuses every
    // record for good.
    const std::string released = Sha256Hex({FirmwareStore::BuiltIn().Find("ImageQ87B")->Bytes});
    const std::string sums = released + "  ImageQ87B.bin\n";
    std::ofstream(Folder / "SUMS") << sums;
    const std::vector<std::uint8_t> sumsBytes(sums.begin(), sums.end()); // the release's name is its hash
    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start({"--status", "422"}));
    auto completes = StartSim({"--part", "4139"});
    const std::string completing = Pty;
    auto refused = StartSim({"--part", "Q31A"});
    const std::string refusing = Pty;
    auto unknown = StartSim({"--part", "ABCD"});

    // Every change of the file is seen: a rename onto its name, or a write into it.
    UniqueFd changes(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(changes.Get(), folder.c_str(), IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE), 0);
    ChildProcess station(CLI_PATH,
                         {"station", "--timeout", "40", "--station", "line \"3\"", "--metrics",
                          metrics.string(), "--sums", (Folder / "SUMS").string(), "--post", sink.Url(),
                          "--spool", (Folder / "spool").string(), completing, refusing, Pty},
                         Options());
    // A reader polling the file sees the old file or the new one, whole, never a part.
    std::size_t reads = 0;
    while (station.Running()) {
        std::ifstream in(metrics);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        if (!text.empty()) {
            ++reads;
            const std::size_t last = text.rfind('\n', text.size() - 2);
            ASSERT_EQ(text.back(), '\n') << text;
            ASSERT_EQ(text.compare(last + 1, 22, "kvuploader_image_info{"), 0) << text;
        }
        station.WaitUntil(std::chrono::steady_clock::now() + 2ms);
    }
    Finished result = station.Wait(60s);
    EXPECT_EQ(result.ExitCode, 8) << result.Err;
    EXPECT_GT(reads, 0u);
    int renamed = 0, written = 0;
    char events[4096];
    for (ssize_t got; (got = read(changes.Get(), events, sizeof events)) > 0;)
        for (char* at = events; at < events + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0 && std::string(event->name) == metrics.filename().string())
                ++(event->mask & IN_MOVED_TO ? renamed : written);
            at += sizeof(inotify_event) + event->len;
        }
    EXPECT_EQ(written, 0);
    EXPECT_GE(renamed, 3); // at the start, after a unit, at the end

    const std::set<std::string> lines = MetricLines(metrics);
    const std::string label = "station=\"line \\\"3\\\"\"";
    for (const std::string& line : {
             "kvuploader_units_total{" + label + ",outcome=\"completed\"} 1",
             "kvuploader_units_total{" + label + ",outcome=\"refused\"} 1",
             "kvuploader_units_total{" + label + ",outcome=\"no-firmware\"} 1",
             "kvuploader_units_total{" + label + ",outcome=\"stalled\"} 0",
             "kvuploader_units_running{" + label + "} 0",
             "kvuploader_transfer_seconds_count{" + label + "} 1",
             "kvuploader_transfer_seconds_bucket{" + label + ",le=\"+Inf\"} 1",
             "kvuploader_spool_records{" + label + "} 0",
             "kvuploader_spool_rejected_records{" + label + "} 3",
             "kvuploader_station_info{" + label + ",version=\"kvuploader-cli " + std::string(KvVersion) +
                 "\",firmware=\"test\"} 1",
             "kvuploader_image_info{" + label + ",image=\"ImageQ87B\",sha256=\"" + released + "\"} 1",
             "kvuploader_release_info{" + label + ",sums_sha256=\"" + Sha256Hex({sumsBytes}) + "\"} 1",
             "kvuploader_units_total{" + label + ",outcome=\"record-not-written\"} 0",
         })
        EXPECT_EQ(lines.count(line), 1u) << line;
    // The images a run may write: the released one alone.
    EXPECT_EQ(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.rfind("kvuploader_image_info{", 0) == 0; }),
        1);
    for (const char* name : {"kvuploader_last_record_timestamp_seconds{", "kvuploader_start_time_seconds{"})
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.rfind(name, 0) == 0; }),
                  1)
            << name;

    if (!PromtoolInstalled())
        GTEST_SKIP() << "promtool is not installed (Debian's prometheus package)";
    ChildProcess promtool("/bin/sh", {"-c", "promtool check metrics < \"$0\"", metrics.string()});
    Finished checked = promtool.Wait(60s);
    EXPECT_EQ(checked.ExitCode, 0) << checked.Out << checked.Err;
    EXPECT_EQ(checked.Out + checked.Err, "");
}

TEST_F(Service, AMetricsFileInNoFolderIsRefusedAtStart) {
    ChildProcess station(
        CLI_PATH, {"station", "--metrics", (Folder / "absent" / "kv.prom").string(), "/dev/null"}, Options());
    Finished result = station.Wait(30s);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find("--metrics: no folder " + (Folder / "absent").string()), std::string::npos)
        << result.Err;
}

// A records file that takes no records (a service runs for days): the record goes whole to the journal at
// once as an error, the unit counts as failed in the lines, the summary, STATUS= and the metrics, new units
// wait and say why, and the exit says a record was lost even when a signal stops the station.
TEST_F(Service, ARecordTheRecordsFileRefusesIsInTheJournalAtOnceCountsAsFailedAndHoldsNewUnits) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    const fs::path metrics = Folder / "kvuploader.prom";
    auto station = CliThroughShell(
        "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2); export JOURNAL_STREAM;",
        Watching({"--records", "/dev/full", "--station", "s1", "--metrics", metrics.string()}));
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station->Err();
    auto first = PlugIn("4139", "first");
    // The record, whole, while the station runs on.
    ASSERT_TRUE(station->WaitForError("<3>{\"time\"", 60s)) << station->Err();
    const std::string err = station->Err();
    const std::size_t start = err.find("<3>{\"time\"") + 3;
    const nlohmann::json record = nlohmann::json::parse(err.substr(start, err.find('\n', start) - start));
    EXPECT_EQ(record["device"], (Watched / "first").string());
    EXPECT_EQ(record["outcome"], "completed");
    EXPECT_TRUE(manager.WaitForMessage("STATUS=0 completed, 1 failed, 0 running, 0 records to deliver"));
    EXPECT_TRUE(Eventually([&] {
        return MetricLines(metrics).count(
                   "kvuploader_units_total{station=\"s1\",outcome=\"record-not-written\"} 1") == 1;
    }));
    EXPECT_EQ(MetricLines(metrics).count("kvuploader_units_total{station=\"s1\",outcome=\"completed\"} 0"),
              1u);
    // A unit that arrives now waits, and its line says why.
    auto second = PlugIn("4139", "second");
    ASSERT_TRUE(
        station->WaitForOutput((Watched / "second").string() + ": the records file takes no records", 30s))
        << station->Out();
    station->Signal(SIGTERM);
    const Finished result = station->Wait(30s);
    EXPECT_EQ(result.ExitCode, 8) << result.Err;
    EXPECT_NE(result.Out.find((Watched / "first").string() + ": completed; its record was not written"),
              std::string::npos)
        << result.Out;
    EXPECT_NE(result.Out.find("0 completed / 1 failed / 0 running"), std::string::npos) << result.Out;
    EXPECT_NE(result.Err.find("lacks 1 unit(s): " + (Watched / "first").string()), std::string::npos)
        << result.Err;
}

// Two stations of one name would mix their records, metrics and status: the second is refused at start,
// naming the first, and writes nothing; another name, or the same once the first ended, starts. They meet
// in one lock folder whoever runs them: here the first as the service (its runtime folder set) and the
// second in a person's session (a runtime folder of its own) as another user. The file a former holder
// left, with a longer line, does not garble the name of the holder.
TEST_F(Service, ASecondStationOfOneNameOnTheHostIsRefusedNamingTheFirst) {
    struct Case {
        const char* Name;
        std::vector<std::string> Station; // the --station option, none for the host name
        std::string LockFile;             // its name, for a former holder's line; empty: none
    };
    // Root meets another user: that user runs a copy from the test's folder (the checkout may sit where
    // it cannot enter).
    std::string program = CLI_PATH;
    std::optional<uid_t> other;
    if (getuid() == 0) {
        program = (Folder / "kvuploader-cli").string();
        fs::copy_file(CLI_PATH, program);
        fs::permissions(Folder, fs::perms::all);
        other = 65534;
    }
    for (const Case& c : {Case{"named", {"--station", "L7 \"S1\""}, "kvuploader-station-L7%20%22S1%22.lock"},
                          Case{"the host name", {}, ""}}) {
        SCOPED_TRACE(c.Name);
        const fs::path lock = Folder / "lock" / c.Name;
        fs::create_directories(lock.parent_path());
        if (!c.LockFile.empty()) {
            fs::create_directories(lock);
            std::ofstream(lock / c.LockFile)
                << "4000000 kvuploader-station, a former holder with a long line\n";
        }
        const auto withName = [&](std::vector<std::string> extra) {
            extra.insert(extra.end(), c.Station.begin(), c.Station.end());
            return Watching(extra);
        };
        Environment = {"KVUPLOADER_LOCK_DIR=" + lock.string(),
                       "RUNTIME_DIRECTORY=" + (Folder / "service").string()};
        auto first = std::make_unique<ChildProcess>(CLI_PATH, withName({}), Options());
        ASSERT_TRUE(first->WaitForError("watching " + Watched.string())) << first->Err();
        const fs::path records = Folder / "second.jsonl";
        Environment = {"KVUPLOADER_LOCK_DIR=" + lock.string(),
                       "RUNTIME_DIRECTORY=", "XDG_RUNTIME_DIR=" + (Folder / "session").string()};
        const Finished second =
            ChildProcess(program, withName({"--records", records.string()}), Options(other)).Wait();
        EXPECT_EQ(second.ExitCode, 1);
        EXPECT_NE(second.Err.find("another station named"), std::string::npos) << second.Err;
        EXPECT_NE(second.Err.find(": pid " + std::to_string(first->Id()) +
                                  " (kvuploader-cli station) holds " +
                                  (lock / "kvuploader-station-").string()),
                  std::string::npos)
            << second.Err;
        EXPECT_FALSE(fs::exists(records));
        ChildProcess otherName(CLI_PATH, Watching({"--station", "L7-S2"}), Options());
        EXPECT_TRUE(otherName.WaitForError("watching " + Watched.string())) << otherName.Err();
        first.reset();
        ChildProcess again(program, withName({"--records", (Folder / "again.jsonl").string()}),
                           Options(other));
        EXPECT_TRUE(again.WaitForError("watching " + Watched.string())) << again.Err();
    }
}

// systemctl reload (SIGUSR1): the release is read again for the units that start after it, between
// RELOADING=1 and READY=1, and the metrics file names it at once; one that fails its checks (its list, or
// an image against its list) is refused with an error line, and the station goes on with the one it had.
TEST_F(Service, AReloadReadsTheReleaseAgainForTheNextUnitsAndRefusesOneThatFailsItsChecks) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    const fs::path sums = Folder / "SUMS";
    // The built-in images each listed with its own hash, or with another; or ImageQ87B's alone.
    const FirmwareStore store = FirmwareStore::BuiltIn();
    const auto release = [&](bool released, bool all = true) {
        std::ofstream out(sums);
        for (const StoredFirmware& firmware : store.All())
            if (all || firmware.Name == "ImageQ87B")
                out << (released ? Sha256Hex({firmware.Bytes}) : std::string(64, '0')) << "  "
                    << firmware.Name << ".bin\n";
    };
    release(true);
    const fs::path metrics = Folder / "kvuploader.prom";
    // The images the metrics name, as kvuploader_image_info lines.
    const auto images = [&] {
        std::size_t count = 0;
        for (const std::string& line : MetricLines(metrics))
            count += line.starts_with("kvuploader_image_info{") ? 1 : 0;
        return count;
    };
    // stderr is the journal: its lines carry their priorities.
    auto station = CliThroughShell("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2); export JOURNAL_STREAM;",
                                   Watching({"--sums", sums.string(), "--metrics", metrics.string()}));
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station->Err();
    auto first = PlugIn("4139", "first");
    ASSERT_TRUE(manager.WaitForMessage("STATUS=1 completed, 0 failed, 0 running, 0 records to deliver"))
        << station->Out();
    EXPECT_TRUE(Eventually([&] { return images() == store.All().size(); }));

    std::ofstream(sums) << "not a checksum line\n";
    station->Signal(SIGUSR1);
    ASSERT_TRUE(station->WaitForError("reload refused: the station goes on with the release it had"))
        << station->Err();
    EXPECT_NE(station->Err().find("<3>kvuploader-cli: the checksum list cannot be used: " + sums.string() +
                                  ":1: not a checksum line"),
              std::string::npos)
        << station->Err();
    EXPECT_TRUE(manager.WaitFor(
        [](const std::string& got) { return got.starts_with("RELOADING=1\nMONOTONIC_USEC="); }));
    EXPECT_TRUE(Eventually([&] { return manager.Count("READY=1") == 2; }));
    auto second = PlugIn("4139", "second");
    EXPECT_TRUE(manager.WaitForMessage("STATUS=2 completed, 0 failed, 0 running, 0 records to deliver"))
        << station->Out();

    // A well-formed list whose images are not the ones the station has: refused as a whole, naming the
    // first image, and the next unit is written from the release the station had.
    release(false);
    station->Signal(SIGUSR1);
    EXPECT_TRUE(station->WaitForError(
        "<3>kvuploader-cli: the release does not hold the image it lists: ImageN14A.bin: "
        "expected SHA-256 " +
        std::string(64, '0') + " (" + sums.string() + "), actual " +
        Sha256Hex({store.Find("ImageN14A")->Bytes}) +
        "\n<3>kvuploader-cli: reload refused: the station goes on with the release it had\n"))
        << station->Err();
    EXPECT_TRUE(Eventually([&] { return manager.Count("READY=1") == 3; }));
    EXPECT_EQ(station->Err().find("reloaded:"), std::string::npos) << station->Err();
    auto third = PlugIn("4139", "third");
    EXPECT_TRUE(manager.WaitForMessage("STATUS=3 completed, 0 failed, 0 running, 0 records to deliver"))
        << station->Out();
    EXPECT_EQ(images(), store.All().size());

    // A release taken: the metrics file names its images by the time the station is ready again.
    release(true, false);
    std::ifstream in(sums, std::ios::binary);
    const std::string list((std::istreambuf_iterator<char>(in)), {});
    station->Signal(SIGUSR1);
    EXPECT_TRUE(station->WaitForError(
        "reloaded: units that start from now use the release read now (checksum "
        "list SHA-256 " +
        Sha256Hex({std::span(reinterpret_cast<const std::uint8_t*>(list.data()), list.size())}) + ")"))
        << station->Out() << station->Err();
    ASSERT_TRUE(Eventually([&] { return manager.Count("READY=1") == 4; }));
    EXPECT_EQ(images(), 1u);
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait().ExitCode, 143) << station->Err();
}

// A reload reads the configuration file again: the next units take the operator it names now, the unit
// under way keeps the one it started with, and a key that needs a start (records) is named and keeps its
// value.
TEST_F(Service, AReloadGivesTheNextUnitsTheFilesOperatorAndNamesTheKeysThatWaitForAStart) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    const fs::path config = Folder / "station.conf";
    const fs::path records = Folder / "records.jsonl";
    const fs::path other = Folder / "other.jsonl";
    std::ofstream(config) << "[station]\noperator = \"Ann\"\nrecords = \"" << records.string() << "\"\n";
    ChildProcess station(CLI_PATH, Watching({"--config", config.string()}), Options());
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station.Err();
    auto silent = StartSim({"--part", "4139", "--silent"});
    fs::create_symlink(Pty, Watched / "under-way");
    ASSERT_TRUE(manager.WaitForMessage("STATUS=0 completed, 0 failed, 1 running, 0 records to deliver"))
        << station.Out();

    std::ofstream(config) << "[station]\noperator = \"Bo\"\nrecords = \"" << other.string() << "\"\n";
    station.Signal(SIGUSR1);
    ASSERT_TRUE(
        station.WaitForError(config.string() + ": records changed; it takes effect at the next start"))
        << station.Err();
    EXPECT_TRUE(Eventually([&] { return manager.Count("READY=1") == 2; }));
    auto next = PlugIn("4139", "next");
    ASSERT_TRUE(manager.WaitFor([](const std::string& got) {
        return got.starts_with("STATUS=1 completed, 0 failed");
    })) << station.Out();
    station.Signal(SIGTERM);
    EXPECT_EQ(station.Wait().ExitCode, 128 + SIGTERM);

    EXPECT_FALSE(fs::exists(other));
    std::map<std::string, std::string> operators; // by device
    for (const std::string& line : ReadLines(records)) {
        const nlohmann::json record = nlohmann::json::parse(line);
        operators[record["device"]] = record["operator"];
    }
    EXPECT_EQ(operators, (std::map<std::string, std::string>{{(Watched / "under-way").string(), "Ann"},
                                                             {(Watched / "next").string(), "Bo"}}));
}

// A configuration file with a fault on reload is refused, an error for the journal naming FILE:LINE:COLUMN,
// and the station goes on with everything it had: its operator and its release.
TEST_F(Service, AReloadOfAConfigurationFileWithAFaultIsRefusedAndTheStationGoesOnWithWhatItHad) {
    NotifySocket manager;
    Environment.push_back(manager.Variable());
    const fs::path config = Folder / "station.conf";
    const fs::path records = Folder / "records.jsonl";
    std::ofstream(config) << "[station]\noperator = \"Ann\"\nrecords = \"" << records.string() << "\"\n";
    auto station = CliThroughShell("JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/2); export JOURNAL_STREAM;",
                                   Watching({"--config", config.string()}));
    ASSERT_TRUE(manager.WaitForMessage("READY=1")) << station->Err();

    // The firmware folder is gone too: nothing of the file is taken, so the release stays.
    std::ofstream(config) << "[station]\nfirmware-dir = \"" << (Folder / "absent").string()
                          << "\"\noperator = \"Bo\nrecords = \"" << records.string() << "\"\n";
    station->Signal(SIGUSR1);
    ASSERT_TRUE(station->WaitForError("<3>kvuploader-cli: " + config.string() +
                                      ":3:15: unterminated string: no closing quote before the line ends"))
        << station->Err();
    EXPECT_TRUE(station->WaitForError("<3>kvuploader-cli: reload refused: the station goes on with the "
                                      "configuration and the release it had"))
        << station->Err();
    EXPECT_TRUE(Eventually([&] { return manager.Count("READY=1") == 2; }));
    auto next = PlugIn("4139", "next");
    ASSERT_TRUE(manager.WaitForMessage("STATUS=1 completed, 0 failed, 0 running, 0 records to deliver"))
        << station->Out();
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait().ExitCode, 128 + SIGTERM);
    const std::vector<std::string> lines = ReadLines(records);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(lines[0])["operator"], "Ann");
}

} // namespace
} // namespace kv::test
