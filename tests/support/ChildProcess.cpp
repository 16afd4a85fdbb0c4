/*
 * Runs one program for a test with fork and execve, its standard output and error in non-blocking
 * pipes and its input /dev/null, and reports a failed exec back to the parent through a
 * close-on-exec pipe. Once started, every wait goes through Collect, which polls a pidfd and both
 * pipes until a deadline, drains whatever is there, and calls Reap when the pidfd shows the end.
 * Reap keeps the wait4 status and resource use, sets Ended and closes the descriptors, so
 * Running() turns false only there. Stop and Wait escalate to SIGKILL when a deadline passes.
 */
#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Read by ChildEnvironment, which copies the parent's environment for the child.
extern char** environ;

namespace kv::test {

namespace {

using Clock = std::chrono::steady_clock;

// The child's environment: ours, with the extra entries replacing those of the same name.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
    // Example: with PATH=/bin and HOME=/h inherited and extra {"HOME=/t"}, the result is PATH=/bin
    // then HOME=/t, because replaced entries are dropped and the extra ones are appended at the
    // end.
    std::vector<std::string> entries;
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        bool replaced = std::any_of(extra.begin(), extra.end(),
                                    [&](const std::string& x) { return nameOf(x) == nameOf(entry); });
        if (!replaced)
            entries.push_back(std::move(entry));
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// The pointers point into the strings' own buffers, so texts must outlive them and must not change
// size; the closing null is the terminator execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Appends what the descriptor holds now; closes it and sets it to -1 at its end.
void Drain(int& descriptor, std::string& into) {
    char buffer[65536];
    while (descriptor >= 0) {
        // Reads until EAGAIN, which means nothing more for now (the pipes are non-blocking), or
        // until EOF or any other error, which closes the descriptor; set to -1, it is then ignored
        // by poll.
        ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN)
            return;
        close(descriptor);
        descriptor = -1;
    }
}

int MillisecondsUntil(Clock::time_point deadline) {
    // Rounds up so a deadline 0.4 ms away waits 1 ms instead of spinning on 0. A passed deadline
    // gives 0, and anything past 60 s is capped so the value fits poll's int; callers loop.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

} // namespace

ChildProcess::~ChildProcess() {
    if (Running())
        Stop(std::chrono::seconds(2));
    CloseDescriptors();
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const ChildOptions& options) {
    // argv[0] is the program itself, and execve takes it as the path.
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Start(argv, options);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options) {
    Program = argv.empty() ? std::string() : argv.front();
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // The pipes are O_CLOEXEC, so the child's copies close on a successful exec; dup2 clears that
    // flag on the new descriptors 1 and 2.
    int report[2] = {-1, -1}; // the exec error, if any; closed by a successful exec
    if (argv.empty() || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
        pipe2(report, O_CLOEXEC) != 0) {
        Error = argv.empty() ? "no program" : std::string("pipe: ") + std::strerror(errno);
        for (int fd : {out[0], out[1], err[0], err[1], report[0], report[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    // Every pointer vector is built before fork, so the child only makes system calls before
    // execve.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = ChildEnvironment(options.Environment);
    std::vector<char*> argumentPointers = Pointers(arguments);
    std::vector<char*> environmentPointers = Pointers(environment);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        if (options.TimerSlackNs > 0)
            prctl(PR_SET_TIMERSLACK, options.TimerSlackNs);
        // The group is set before the user, because once the user id is dropped setgid would no
        // longer be permitted.
        if (options.RunAs && (setgid(*options.RunAs) != 0 || setuid(*options.RunAs) != 0))
            _exit(126);
        execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        int error = errno;
        [[maybe_unused]] ssize_t written = write(report[1], &error, sizeof error);
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(report[1]);
    if (pid < 0) {
        Error = std::string("fork: ") + std::strerror(errno);
        close(out[0]);
        close(err[0]);
        close(report[0]);
        return false;
    }
    Pid = pid;
    OutPipe = out[0];
    ErrPipe = err[0];
    // Non-blocking, so Drain returns at EAGAIN while the child is alive but silent.
    fcntl(OutPipe, F_SETFL, O_NONBLOCK);
    fcntl(ErrPipe, F_SETFL, O_NONBLOCK);
    int execError = 0;
    // Zero bytes means the exec closed the pipe and succeeded; a full int is the child's errno
    // from a failed execve.
    ssize_t got = read(report[0], &execError, sizeof execError);
    close(report[0]);
    ExitWatch = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (got == sizeof execError) {
        Error = "cannot run " + Program + ": " + std::strerror(execError);
        Reap();
        return false;
    }
    if (ExitWatch < 0) {
        Error = std::string("pidfd_open: ") + std::strerror(errno);
        // Without a pidfd, poll never reports the end, so Stop waits the whole second and then
        // kills and reaps.
        Stop(std::chrono::seconds(1));
        return false;
    }
    return true;
}

void ChildProcess::Collect(Clock::time_point deadline) {
    pollfd waits[] = {{ExitWatch, POLLIN, 0}, {OutPipe, POLLIN, 0}, {ErrPipe, POLLIN, 0}};
    // Any other poll error returns without draining; the caller's loop checks its deadline again.
    if (poll(waits, 3, MillisecondsUntil(deadline)) < 0 && errno != EINTR)
        return;
    Drain(OutPipe, StdOut);
    Drain(ErrPipe, StdErr);
    if (waits[0].revents != 0)
        Reap();
}

void ChildProcess::Reap() {
    if (Pid <= 0 || Ended)
        return;
    // Blocks, but only once the end is known or after SIGKILL; EINTR is retried.
    while (wait4(Pid, &Status, 0, &Resources) < 0 && errno == EINTR) {
    }
    Ended = true;
    // Whatever is left in the pipes; a program that handed them on to its own children is not waited for.
    Drain(OutPipe, StdOut);
    Drain(ErrPipe, StdErr);
    CloseDescriptors();
}

void ChildProcess::CloseDescriptors() {
    // Each descriptor is reset to -1 so that Reap followed by the destructor does not close it
    // twice.
    for (int* fd : {&ExitWatch, &OutPipe, &ErrPipe}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

bool ChildProcess::WaitForOutput(const std::function<bool(const std::string&, const std::string&)>& ready,
                                 Clock::time_point deadline) {
    for (;;) {
        // Checked before Running(), so output drained by the final Reap is still seen.
        if (ready(StdOut, StdErr))
            return true;
        if (!Running() || Clock::now() >= deadline)
            return false;
        Collect(deadline);
    }
}

bool ChildProcess::WaitUntil(Clock::time_point deadline) {
    while (Running()) {
        if (Clock::now() >= deadline)
            return false;
        Collect(deadline);
    }
    // False when no child was ever started.
    return Pid > 0;
}

void ChildProcess::Stop(Clock::duration grace) {
    if (!Running())
        return;
    kill(Pid, SIGTERM);
    if (WaitUntil(Clock::now() + grace))
        return;
    kill(Pid, SIGKILL);
    Reap();
}

bool ChildProcess::WaitForOutput(const std::string& text, Clock::duration timeout) {
    return WaitForOutput(
        [&](const std::string& out, const std::string&) { return out.find(text) != std::string::npos; },
        Clock::now() + timeout);
}

bool ChildProcess::WaitForError(const std::string& text, Clock::duration timeout) {
    return WaitForOutput(
        [&](const std::string&, const std::string& err) { return err.find(text) != std::string::npos; },
        Clock::now() + timeout);
}

std::string ChildProcess::FirstLine(Clock::duration timeout) {
    auto hasLine = [](const std::string& out, const std::string&) {
        return out.find('\n') != std::string::npos;
    };
    if (!WaitForOutput(hasLine, Clock::now() + timeout))
        return {};
    // Example: with StdOut "a\nb", "a" is returned and "b" is left for the next call.
    std::string line = StdOut.substr(0, StdOut.find('\n'));
    StdOut.erase(0, line.size() + 1);
    return line;
}

Finished ChildProcess::Wait(Clock::duration timeout) {
    // ExitCode() stays -1 after the kill, since the status is a signal.
    if (Running() && !WaitUntil(Clock::now() + timeout)) {
        kill(Pid, SIGKILL);
        Reap();
    }
    // When the start failed, Pid is still -1, so the start error stands in for the error output.
    return {ExitCode(), StdOut, Pid > 0 ? StdErr : Error};
}

void ChildProcess::Signal(int signal) const {
    if (Running())
        kill(Pid, signal);
}

int ChildProcess::ExitCode() const {
    return Ended && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

int ChildProcess::EndingSignal() const {
    return Ended && WIFSIGNALED(Status) ? WTERMSIG(Status) : 0;
}

std::string ChildProcess::Outcome() const {
    if (!Ended)
        return "still running";
    if (WIFEXITED(Status))
        return "exit " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status)) {
        // glibc's abbreviation comes without the SIG prefix (9 gives "KILL") and is null for an
        // unknown number, which is then printed as a number.
        const char* name = sigabbrev_np(WTERMSIG(Status));
        return std::string("killed by SIG") + (name ? name : std::to_string(WTERMSIG(Status)).c_str());
    }
    return "ended";
}

std::string ChildProcess::Name() const {
    return std::filesystem::path(Program).filename().string();
}

double ChildProcess::CpuSeconds() const {
    if (!Running())
        return -1;
    std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it are blank-separated.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        else if (number == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    // Example: utime 150 and stime 50 with 100 ticks per second give 2.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildProcess::ScheduledSeconds() const {
    if (!Running())
        return -1;
    std::error_code error;
    unsigned long long nanoseconds = 0;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", error)) {
        std::ifstream schedstat(task.path() / "schedstat");
        unsigned long long onCpu = 0;
        // The first schedstat field is nanoseconds spent on the CPU; a thread that exits mid-scan
        // adds nothing.
        if (schedstat >> onCpu)
            nanoseconds += onCpu;
    }
    // An error opening the task directory, for example when the process is gone, gives -1.
    return error ? -1 : static_cast<double>(nanoseconds) / 1e9;
}

} // namespace kv::test
