/*
 * Tests ResultCommand, which runs a shell command with a record on its standard input. Each
 * failure is reported as one line to a sink: a non-zero exit together with the last line of error
 * output, a signal, a failed start, an exceeded time limit or a stop. Run returns at once while
 * the command runs beside the caller. Wait, or the command's destruction, waits for it, and Stop
 * ends both running and later commands. Reports gathers the sink's lines under a lock, so a test
 * can wait for lines sent from other threads.
 */
#include "delivery/ResultCommand.h"

#include "Eventually.h"
#include "TempFolder.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {
namespace {

// What the commands reported, waited for with a bound.
class Reports {
public:
    // The sink captures this, so a Reports must outlive every command holding its sink; each test
    // here declares it before its commands.
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(Lock);
            Lines.push_back(line);
            Changed.notify_all();
        };
    }
    // Returns the lines gathered once count is reached or 30 seconds pass, so callers check the
    // size; WaitFor(0) returns at once, after the command was waited for.
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(Lock);
        Changed.wait_for(lock, std::chrono::seconds(30), [&] { return Lines.size() >= count; });
        return Lines;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Lines;
};

// An absent file reads as empty text, which the wait for a written process number relies on.
std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True once the file exists, within a bound.
bool WaitForFile(const std::filesystem::path& file) {
    return Eventually([&] { return std::filesystem::exists(file); }, std::chrono::seconds(20));
}

TEST(ResultCommand, TheCommandReadsTheRecordAndItsFailureIsReported) {
    TempFolder folder("kvresult");
    const std::string record = "{\"outcome\":\"completed\"}\n";
    const struct {
        const char* What;
        std::string Command;
        std::string Report; // empty: none
    } cases[] = {
        {"succeeds", "cat > " + (folder.Path() / "got").string(), ""},
        {"fails", "cat > /dev/null; echo first >&2; echo 'no database' >&2; exit 3",
         "unit: --on-result command exited with status 3: no database"},
        {"ignores its input and fails", "exit 4", "unit: --on-result command exited with status 4"},
        {"killed by a signal", "kill -9 $$", "unit: --on-result command ended by signal 9"},
    };
    for (const auto& c : cases) {
        Reports reports;
        {
            ResultCommand command(c.Command, reports.Sink());
            command.Run("unit", record);
        } // waits for the command
        std::vector<std::string> lines = reports.WaitFor(0);
        if (c.Report.empty())
            EXPECT_TRUE(lines.empty()) << c.What << ": " << lines.front();
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.Report}) << c.What;
    }
    EXPECT_EQ(FileText(folder.Path() / "got"), record);
}

// A command that cannot start (here the descriptors run out between its two pipes) is a failure, with the
// system's reason. In a child, so that the limit stays there.
TEST(ResultCommand, ACommandThatCannotStartIsAFailureWithTheSystemsReason) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string said;
        ResultCommand command("exit 0", [&said](const std::string& line) { said += line; });
        // The command is built before the limit drops. Every free descriptor is then taken by dup
        // and three are given back: room for the first pipe's two ends, but not for the second
        // pipe.
        const rlimit few{64, 64};
        setrlimit(RLIMIT_NOFILE, &few);
        std::vector<int> taken;
        for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
            taken.push_back(fd);
        // Three left: one pipe, not two (a sanitizer's runtime may take a pipe of its own and give it back).
        for (int i = 0; i < 3 && !taken.empty(); ++i) {
            close(taken.back());
            taken.pop_back();
        }
        command.Run("unit", "{}\n");
        command.Wait();
        // _exit passes the verdict to the parent as the exit status without running the child's
        // exit handlers; the expected reason is the system's text for running out of descriptors.
        _exit(said == "unit: --on-result command could not start: Too many open files" &&
                      command.Failures() == 1
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the start's failure was not reported";
}

TEST(ResultCommand, AHangingCommandIsKilledWithWhatItStartedAndDelaysNothing) {
    Reports reports;
    // Both sleeps, the background one and the foreground one, outlast the 300 ms limit; the two
    // runs are timed separately and each counts as a failure.
    ResultCommand command("sleep 300 & sleep 300", reports.Sink(), std::chrono::milliseconds(300));
    auto before = std::chrono::steady_clock::now();
    command.Run("first", "{}\n");
    command.Run("second", "{}\n");
    // Run returns at once: the commands run beside the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    std::vector<std::string> lines = reports.WaitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("--on-result command stopped after 0.3 s"), std::string::npos) << line;
    EXPECT_EQ(command.Failures(), 2);
}

// True once the process has ended: no such process, or one that only waits to be reaped (whoever inherits
// an orphan's end may be slow to take it).
bool Ended(pid_t pid) {
    // When no signal can be sent, the process is gone only if the error is ESRCH.
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in the stat line is in parentheses and may itself hold a ')', so the last
    // one is used; a "Z" state after it means a zombie, and a text without ')' means the process
    // ended meanwhile.
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

TEST(ResultCommand, TheTimeLimitEndsWhatTheShellStartedInTheBackgroundToo) {
    TempFolder folder("kvresult");
    const std::filesystem::path child = folder.Path() / "child";
    Reports reports;
    // $! writes the background sleep's process number to child; the 2 s limit must then end both
    // the shell and that sleep.
    ResultCommand command("sleep 300 > /dev/null & echo $! > " + child.string() + "; sleep 300",
                          reports.Sink(), std::chrono::seconds(2));
    command.Run("unit", "{}\n");
    // The child is there before the time is up (the shell writes its number at once).
    ASSERT_TRUE(Eventually([&] { return !FileText(child).empty(); }, std::chrono::seconds(20)));
    const pid_t pid = std::atoi(FileText(child).c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(reports.WaitFor(1), std::vector<std::string>{"unit: --on-result command stopped after 2 s"});
    command.Wait();
    EXPECT_TRUE(Eventually([&] { return Ended(pid); }, std::chrono::seconds(20)))
        << "the background child " << pid << " outlived its command";
    if (!Ended(pid))
        kill(pid, SIGKILL); // what a broken kill left behind
}

TEST(ResultCommand, TheCommandHasTheStationsEnvironmentWithoutTheServersToken) {
    TempFolder folder("kvresult");
    // Set in the test's own environment before the command starts and removed afterwards, so no
    // later test inherits them.
    setenv("KVUPLOADER_POST_AUTHORIZATION", "Bearer secret-token", 1);
    setenv("CREDENTIALS_DIRECTORY", "/run/credentials/kvuploader-station.service", 1);
    setenv("KV_RESULT_MARK", "kept", 1);
    Reports reports;
    {
        // The scope's end waits for the command, so env has finished writing before the file is
        // read.
        ResultCommand command("env > " + (folder.Path() / "env").string(), reports.Sink());
        command.Run("unit", "{}\n");
    }
    unsetenv("KVUPLOADER_POST_AUTHORIZATION");
    unsetenv("CREDENTIALS_DIRECTORY");
    unsetenv("KV_RESULT_MARK");
    const std::string environment = FileText(folder.Path() / "env");
    EXPECT_NE(environment.find("KV_RESULT_MARK=kept\n"), std::string::npos) << environment;
    // Neither the authorization variable's name nor its value reaches the command, and the
    // credentials folder is dropped too, while an ordinary variable is kept.
    EXPECT_EQ(environment.find("KVUPLOADER_POST_AUTHORIZATION"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("secret-token"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("CREDENTIALS_DIRECTORY"), std::string::npos) << environment;
    EXPECT_TRUE(reports.WaitFor(0).empty());
}

TEST(ResultCommand, TheShellsOwnExitDecidesAndItsBackgroundChildrenAreNotWaitedFor) {
    TempFolder folder("kvresult");
    const std::string child = (folder.Path() / "child").string();
    // The child keeps the error output open for a minute; its standard output is not the test's.
    const std::string leaveChild = "sleep 60 > /dev/null & echo $! > " + child + "; ";
    const struct {
        const char* What;
        std::string Command;
        std::string Report; // empty: none
    } cases[] = {
        {"succeeds", "echo noise >&2; " + leaveChild + "exit 0", ""},
        {"fails", "echo 'no database' >&2; " + leaveChild + "exit 5",
         "unit: --on-result command exited with status 5: no database"},
    };
    for (const auto& c : cases) {
        Reports reports;
        // The 20 s limit is shorter than the child's 60 s, so a Wait that held out for the error
        // output's end would report a stop instead of the shell's status.
        ResultCommand command(c.Command, reports.Sink(), std::chrono::seconds(20));
        command.Run("unit", "{}\n");
        command.Wait();
        std::vector<std::string> lines = reports.WaitFor(0);
        if (c.Report.empty())
            EXPECT_TRUE(lines.empty()) << c.What << ": " << lines.front();
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.Report}) << c.What;
        EXPECT_EQ(command.Failures(), c.Report.empty() ? 0 : 1) << c.What;
        const int pid = std::atoi(FileText(child).c_str());
        ASSERT_GT(pid, 0) << c.What;
        // The background child outlives its command here by design and is ended by the test.
        kill(pid, SIGKILL);
    }
}

TEST(ResultCommand, StopEndsTheRunningCommandsAtOnceAndStartsNoMore) {
    TempFolder folder("kvresult");
    const auto file = [&](const char* name) { return (folder.Path() / name).string(); };
    const std::string record = "{\"outcome\":\"interrupted\"}\n";
    Reports reports;
    ResultCommand quick("cat > " + file("got"), reports.Sink());
    // The trapping command ends cleanly on TERM by writing "cleaned"; the ignoring one ignores
    // TERM and must still end. Each touches its file after setting its trap, so the waits below
    // mean both traps are in place before Stop.
    ResultCommand trapping("trap 'echo cleaned > " + file("cleaned") +
                               "; exit 0' TERM; sleep 60 > /dev/null & touch " + file("trapping") + "; wait",
                           reports.Sink());
    ResultCommand ignoring("trap '' TERM; touch " + file("ignoring") + "; sleep 60 > /dev/null",
                           reports.Sink());
    ResultCommand late("touch " + file("late"), reports.Sink());
    quick.Run("quick", record);
    // quick has finished before Stop, so its Stop reports nothing.
    quick.Wait();
    trapping.Run("trapping", record);
    ignoring.Run("ignoring", record);
    ASSERT_TRUE(WaitForFile(file("trapping")));
    ASSERT_TRUE(WaitForFile(file("ignoring")));
    // From another thread, as the signal watcher does, and twice.
    std::thread([&] {
        for (ResultCommand* each : {&quick, &trapping, &ignoring, &late}) {
            each->Stop();
            each->Stop();
        }
    }).join();
    // Run after Stop starts nothing, so no "late" file appears, yet a stop line is reported for
    // it.
    late.Run("late", record);
    trapping.Wait();
    ignoring.Wait();
    late.Wait();

    std::vector<std::string> lines = reports.WaitFor(3);
    // Three commands report in any order, hence the sort.
    std::sort(lines.begin(), lines.end());
    const std::string stopped = ": --on-result command stopped: the station is stopping";
    EXPECT_EQ(lines,
              (std::vector<std::string>{"ignoring" + stopped, "late" + stopped, "trapping" + stopped}));
    // A stop counts as no failure for any command.
    for (ResultCommand* each : {&quick, &trapping, &ignoring, &late})
        EXPECT_EQ(each->Failures(), 0);
    EXPECT_EQ(FileText(file("got")), record);
    EXPECT_EQ(FileText(file("cleaned")), "cleaned\n");
    EXPECT_FALSE(std::filesystem::exists(file("late")));
}

} // namespace
} // namespace kv::test
