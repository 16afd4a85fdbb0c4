#include "delivery/ResultCommand.h"

#include "platform/OsResult.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv {

namespace {

// A pipe whose ends are not inherited by the command unless the spawn hands them over.
struct Pipe {
    UniqueFd Read;
    UniqueFd Write;
};

OsResult MakePipe(Pipe& pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return OsResult::Failed("pipe2");
    pipe.Read.Reset(ends[0]);
    pipe.Write.Reset(ends[1]);
    return {};
}

std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

// The station's environment without the server's token, nor where the service manager put it as a
// credential: the command is the line's, the token is not.
std::vector<std::string> CommandEnvironment() {
    constexpr std::string_view Withheld[] = {"KVUPLOADER_POST_AUTHORIZATION=", "CREDENTIALS_DIRECTORY="};
    std::vector<std::string> kept;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::none_of(std::begin(Withheld), std::end(Withheld), [entry](std::string_view name) {
                return std::string_view(*entry).starts_with(name);
            }))
            kept.emplace_back(*entry);
    return kept;
}

// Reads what the error pipe holds now, keeping its tail; false once it is closed.
bool ReadErrors(int pipe, std::string& text) {
    for (;;) {
        char buffer[4096];
        ssize_t got = read(pipe, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno == EAGAIN;
        if (got == 0)
            return false;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > 65536)
            text.erase(0, text.size() - 4096);
    }
}

// Waits until the descriptor is readable or the time has passed; true when readable.
bool WaitReadable(int fd, std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd wait{fd, POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// The spawn's file actions and attributes, destroyed with it: the record's pipe as standard input, the
// error pipe as standard error, a process group of its own (so that the time limit ends whatever the
// shell started too), and neither the station's signal mask nor its ignored SIGPIPE. Failure names the
// first call that failed; nothing may be spawned with it then.
class SpawnSettings {
public:
    SpawnSettings(int input, int errors) {
        if (!Check("posix_spawn_file_actions_init", posix_spawn_file_actions_init(&Actions)))
            return;
        HaveActions = true;
        if (!Check("posix_spawnattr_init", posix_spawnattr_init(&Attributes)))
            return;
        HaveAttributes = true;
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        Check("posix_spawn_file_actions_adddup2",
              posix_spawn_file_actions_adddup2(&Actions, input, STDIN_FILENO)) &&
            Check("posix_spawn_file_actions_adddup2",
                  posix_spawn_file_actions_adddup2(&Actions, errors, STDERR_FILENO)) &&
            Check("posix_spawnattr_setpgroup", posix_spawnattr_setpgroup(&Attributes, 0)) &&
            Check("posix_spawnattr_setsigmask", posix_spawnattr_setsigmask(&Attributes, &none)) &&
            Check("posix_spawnattr_setsigdefault", posix_spawnattr_setsigdefault(&Attributes, &all)) &&
            Check("posix_spawnattr_setflags",
                  posix_spawnattr_setflags(&Attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnSettings() {
        if (HaveActions)
            posix_spawn_file_actions_destroy(&Actions);
        if (HaveAttributes)
            posix_spawnattr_destroy(&Attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t Actions;
    posix_spawnattr_t Attributes;
    OsResult Failure;

private:
    bool Check(const char* call, int error) {
        if (error != 0)
            Failure = OsResult::Failed(call, error);
        return error == 0;
    }
    bool HaveActions = false;
    bool HaveAttributes = false;
};

// A started command: its shell, the shell's end as a readable descriptor, the record's way in and the
// error output's way out (non-blocking).
struct Started {
    pid_t Pid = -1;
    UniqueFd ExitWatch;
    UniqueFd Input;
    UniqueFd Errors;
    std::string Problem; // why nothing runs, as the report says it; empty when the shell started
};

// Starts `/bin/sh -c command` with `environment`.
Started Spawn(const std::string& command, const std::vector<std::string>& environment) {
    Started started;
    Pipe input, errors;
    OsResult piped = MakePipe(input);
    if (piped)
        piped = MakePipe(errors);
    if (!piped) {
        started.Problem = piped.Reason();
        return started;
    }
    // The station reads the error output only while the shell runs, and never waits on it.
    fcntl(errors.Read.Get(), F_SETFL, O_NONBLOCK);
    int spawned = 0;
    {
        SpawnSettings settings(input.Read.Get(), errors.Write.Get());
        if (const OsResult& failed = settings.Failure; !failed) {
            started.Problem = std::string(failed.Call) + ": " + failed.Reason();
            return started;
        }
        const char* arguments[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        std::vector<char*> entries;
        for (const std::string& entry : environment)
            entries.push_back(const_cast<char*>(entry.c_str()));
        entries.push_back(nullptr);
        spawned = posix_spawn(&started.Pid, "/bin/sh", &settings.Actions, &settings.Attributes,
                              const_cast<char**>(arguments), entries.data());
    }
    if (spawned != 0) {
        started.Problem = SystemText(spawned);
        return started;
    }
    // The shell's end is watched on its own: a child it left running in the background may hold the
    // error output open long after.
    started.ExitWatch.Reset(static_cast<int>(syscall(SYS_pidfd_open, started.Pid, 0)));
    if (!started.ExitWatch.IsOpen()) {
        started.Problem = OsResult::Failed("pidfd_open").Reason();
        kill(-started.Pid, SIGKILL);
        while (waitpid(started.Pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return started;
    }
    started.Input = std::move(input.Write);
    started.Errors = std::move(errors.Read);
    return started;
}

// Writes the record into the command's standard input and closes it. The record is one line, far
// below a pipe's capacity. A command that exits without reading it must not raise SIGPIPE in the
// station: the signal is held on this thread and taken back.
void Feed(UniqueFd& input, const std::string& recordLine) {
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    if (write(input.Get(), recordLine.data(), recordLine.size()) < 0 && errno == EPIPE) {
        timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    input.Reset();
}

// Ends the process group of a command cut short by a stop: SIGTERM, then SIGKILL when its shell has
// not ended within 2 s.
void EndGroup(int pid, int exitWatch) {
    kill(-pid, SIGTERM);
    if (!WaitReadable(exitWatch, std::chrono::seconds(2)))
        kill(-pid, SIGKILL);
}

// How a started command ended.
struct Watched {
    int Status = 0;        // the shell's wait status
    std::string ErrorText; // the tail of its error output
    bool Killed = false;   // it outlasted its time
    bool CutShort = false; // the station stopped
};

// Collects the error output until the shell ends, its time runs out (its group is killed) or the
// station stops (its group is ended); then reaps the shell.
Watched Watch(Started& started, int stopEvent, std::chrono::milliseconds killAfter) {
    Watched watched;
    const auto deadline = std::chrono::steady_clock::now() + killAfter;
    bool errorsOpen = true;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-started.Pid, SIGKILL);
            watched.Killed = true;
            break;
        }
        pollfd ready[] = {{started.ExitWatch.Get(), POLLIN, 0},
                          {stopEvent, POLLIN, 0},
                          {errorsOpen ? started.Errors.Get() : -1, POLLIN, 0}};
        if (poll(ready, 3, static_cast<int>(left.count())) <= 0)
            continue;
        if (ready[2].revents != 0)
            errorsOpen = ReadErrors(started.Errors.Get(), watched.ErrorText);
        if (ready[0].revents != 0) {
            // The shell ended: what it wrote is in the pipe already.
            if (errorsOpen)
                ReadErrors(started.Errors.Get(), watched.ErrorText);
            break;
        }
        if (ready[1].revents != 0) {
            EndGroup(started.Pid, started.ExitWatch.Get());
            watched.CutShort = true;
            break;
        }
    }
    started.Errors.Reset();
    started.ExitWatch.Reset();
    while (waitpid(started.Pid, &watched.Status, 0) < 0 && errno == EINTR) {
    }
    return watched;
}

// What the report says of a command's end: nothing for exit status 0.
ResultCommand::Ending Describe(const Watched& watched, std::chrono::milliseconds killAfter) {
    if (watched.CutShort)
        return {"stopped: the station is stopping", true};
    if (watched.Killed) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(killAfter.count()) / 1000);
        return {std::string("stopped after ") + seconds + " s"};
    }
    const std::string last = LastLine(watched.ErrorText);
    const std::string suffix = last.empty() ? std::string() : ": " + last;
    if (WIFEXITED(watched.Status) && WEXITSTATUS(watched.Status) == 0)
        return {};
    if (WIFEXITED(watched.Status))
        return {"exited with status " + std::to_string(WEXITSTATUS(watched.Status)) + suffix};
    return {"ended by signal " + std::to_string(WTERMSIG(watched.Status)) + suffix};
}

} // namespace

ResultCommand::ResultCommand(std::string command, std::function<void(const std::string&)> report,
                             std::chrono::milliseconds killAfter)
    : Command(std::move(command)), Report(std::move(report)), KillAfter(killAfter),
      Environment(CommandEnvironment()), StopEvent(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ResultCommand::~ResultCommand() {
    Wait();
}

void ResultCommand::Wait() {
    std::list<Running> running;
    {
        std::lock_guard lock(Lock);
        running.swap(Commands);
    }
    for (Running& command : running)
        command.Thread.join();
}

void ResultCommand::Stop() {
    Stopped = true;
    if (StopEvent.IsOpen())
        eventfd_write(StopEvent.Get(), 1);
}

void ResultCommand::Run(const std::string& label, const std::string& recordLine) {
    if (Stopped) {
        Report(label + ": --on-result command stopped: the station is stopping");
        return;
    }
    std::lock_guard lock(Lock);
    // The threads of commands that ended are let go here, so a long shift does not collect them.
    for (auto it = Commands.begin(); it != Commands.end();) {
        if (!it->Done) {
            ++it;
            continue;
        }
        it->Thread.join();
        it = Commands.erase(it);
    }
    Running& command = Commands.emplace_back();
    command.Thread = std::thread([this, &command, label, recordLine] {
        Ending ending = Execute(recordLine);
        if (!ending.What.empty()) {
            if (!ending.CutShort) {
                std::lock_guard counted(Lock);
                ++Failed;
            }
            Report(label + ": --on-result command " + ending.What);
        }
        std::lock_guard done(Lock);
        command.Done = true;
    });
}

int ResultCommand::Failures() const {
    std::lock_guard lock(Lock);
    return Failed;
}

ResultCommand::Ending ResultCommand::Execute(const std::string& recordLine) const {
    Started started = Spawn(Command, Environment);
    if (!started.Problem.empty())
        return {"could not start: " + started.Problem};
    Feed(started.Input, recordLine);
    return Describe(Watch(started, StopEvent.Get(), KillAfter), KillAfter);
}

} // namespace kv
