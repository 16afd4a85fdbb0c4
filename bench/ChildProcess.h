// One program started by the whole-run benchmarks: its output collected through pipes, every wait bounded
// by a deadline, and the process ended (politely, then by force) when its owner lets go of it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace kv::bench {

using Clock = std::chrono::steady_clock;

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] with the arguments; extraEnvironment holds "NAME=VALUE" entries added for the child
    // only; a timer slack above 0 replaces the child's (50 us by default) for its timed waits.
    // False with Failure() set when the program could not be started.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment = {},
               unsigned long timerSlackNs = 0);

    // Collects output until ready(stdout, stderr) holds; false when the child ended or the deadline passed.
    bool WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& ready,
                       Clock::time_point deadline);
    // Collects output until the child has ended (true) or the deadline has passed (false).
    bool Wait(Clock::time_point deadline);
    // Ends a running child: SIGTERM, then SIGKILL when it has not ended within the grace time.
    void Stop(Clock::duration grace = std::chrono::seconds(5));

    bool Running() const { return Pid > 0 && !Ended; }
    pid_t ProcessId() const { return Pid; }
    // Valid once the child has ended: its exit code, or -1 when a signal ended it.
    int ExitCode() const;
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
    void Collect(Clock::time_point deadline);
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

// A fresh folder under $TMPDIR (else /tmp), removed with everything in it when the object goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool Ok() const { return !Path.empty(); }
    const std::string& Get() const { return Path; }

private:
    std::string Path;
};

} // namespace kv::bench
