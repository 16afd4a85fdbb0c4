// One program started by a test or a benchmark: its output collected through pipes, every wait bounded by
// a deadline, its end seen through a pidfd, and the process ended (politely, then by force) when its owner
// lets go of it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace kv::test {

// How a child starts beside its command line.
struct ChildOptions {
    // "NAME=VALUE" entries added to the inherited environment for the child only (replacing any of the
    // same name).
    std::vector<std::string> Environment;
    // Above 0, replaces the child's timer slack (50 us by default) for its timed waits.
    unsigned long TimerSlackNs = 0;
    // When set, the child drops to this user (and group) id before it runs the program.
    std::optional<uid_t> RunAs = std::nullopt;
};

// How a child that was waited for to its end ended.
struct Finished {
    int ExitCode = -1; // -1 when a signal ended it or it had to be killed at the deadline
    std::string Out;
    std::string Err;
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Starts the program at once (see Start); a program that could not be started finishes with -1 and
    // Failure() as its error output.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments, its input /dev/null. False with Failure() set when the program
    // could not be started.
    bool Start(const std::vector<std::string>& argv, const ChildOptions& options = {});

    // Collects output until ready(stdout, stderr) holds; false when the child ended or the deadline passed.
    bool WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& ready,
                       std::chrono::steady_clock::time_point deadline);
    // True once the standard output, or the error output, holds the text within the timeout.
    bool WaitForOutput(const std::string& text,
                       std::chrono::steady_clock::duration timeout = std::chrono::seconds(20));
    bool WaitForError(const std::string& text,
                      std::chrono::steady_clock::duration timeout = std::chrono::seconds(20));
    // The first line of the standard output (kvsim's terminal path), taken off Out(); empty when none came
    // within the timeout.
    std::string FirstLine(std::chrono::steady_clock::duration timeout = std::chrono::seconds(20));
    // Collects output until the child has ended (true) or the deadline has passed (false).
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);
    // Waits for the end, collecting the outputs; kills the child when the timeout passes first.
    Finished Wait(std::chrono::steady_clock::duration timeout = std::chrono::seconds(45));
    // Ends a running child: SIGTERM, then SIGKILL when it has not ended within the grace time.
    void Stop(std::chrono::steady_clock::duration grace = std::chrono::seconds(5));
    void Signal(int signal) const;

    bool Running() const { return Pid > 0 && !Ended; }
    pid_t Id() const { return Pid; }
    // Valid once the child has ended: its exit code, or -1 when a signal ended it.
    int ExitCode() const;
    // Valid once the child has ended: the signal that ended it, or 0.
    int EndingSignal() const;
    // "exit 3", "killed by SIGKILL", or "still running".
    std::string Outcome() const;
    // Resource use of the ended child (peak resident set size in ru_maxrss, kilobytes).
    const rusage& Usage() const { return Resources; }

    const std::string& Out() const { return StdOut; }
    const std::string& Err() const { return StdErr; }
    const std::string& Failure() const { return Error; }
    std::string Name() const;

    // CPU time of the running child so far, all threads: utime + stime from /proc/PID/stat (clock ticks),
    // and the scheduler's nanosecond account summed over /proc/PID/task/*/schedstat. Negative when unknown.
    double CpuSeconds() const;
    double ScheduledSeconds() const;

private:
    // Reads what the pipes hold; waits at most until the deadline for output or the child's end.
    void Collect(std::chrono::steady_clock::time_point deadline);
    void Reap();
    void CloseDescriptors();

    pid_t Pid = -1;
    int ExitWatch = -1; // pidfd: readable once the child has ended
    int OutPipe = -1;
    int ErrPipe = -1;
    bool Ended = false;
    int Status = 0;
    rusage Resources{};
    std::string StdOut;
    std::string StdErr;
    std::string Error;
    std::string Program;
};

} // namespace kv::test
