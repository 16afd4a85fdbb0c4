#include "station/ResultCommand.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// False when the system gives no pipe.
bool MakePipe(Pipe& pipe) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    pipe.Read.Reset(ends[0]);
    pipe.Write.Reset(ends[1]);
    return true;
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

void ResultCommand::EndGroup(int pid, int exitWatch) {
    kill(-pid, SIGTERM);
    if (!WaitReadable(exitWatch, std::chrono::seconds(2)))
        kill(-pid, SIGKILL);
}

ResultCommand::Ending ResultCommand::Execute(const std::string& recordLine) const {
    Pipe input, errors;
    if (!MakePipe(input) || !MakePipe(errors))
        return {std::string("could not start: ") + std::strerror(errno)};
    // The station reads the error output only while the shell runs, and never waits on it.
    fcntl(errors.Read.Get(), F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.Read.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.Write.Get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that the time limit ends whatever the shell started too; the station's
    // signal mask and ignored SIGPIPE are not the command's.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* arguments[] = {"/bin/sh", "-c", Command.c_str(), nullptr};
    std::vector<char*> environment;
    for (const std::string& entry : Environment)
        environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(arguments),
                              environment.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    input.Read.Reset();
    errors.Write.Reset();
    // The shell's end is watched on its own: a child it left running in the background may hold the
    // error output open long after.
    UniqueFd exitWatch(spawned == 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1);
    if (spawned == 0 && !exitWatch.IsOpen()) {
        spawned = errno;
        kill(-pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (spawned != 0)
        return {std::string("could not start: ") + std::strerror(spawned)};
    // The record is one line, far below a pipe's capacity. A command that exits without reading it
    // must not raise SIGPIPE in the station: the signal is held on this thread and taken back.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    if (write(input.Write.Get(), recordLine.data(), recordLine.size()) < 0 && errno == EPIPE) {
        timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    input.Write.Reset();

    const auto deadline = std::chrono::steady_clock::now() + KillAfter;
    std::string errorText;
    bool errorsOpen = true, killed = false, cutShort = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd watched[] = {{exitWatch.Get(), POLLIN, 0},
                            {StopEvent.Get(), POLLIN, 0},
                            {errorsOpen ? errors.Read.Get() : -1, POLLIN, 0}};
        if (poll(watched, 3, static_cast<int>(left.count())) <= 0)
            continue;
        if (watched[2].revents != 0)
            errorsOpen = ReadErrors(errors.Read.Get(), errorText);
        if (watched[0].revents != 0) {
            // The shell ended: what it wrote is in the pipe already.
            if (errorsOpen)
                ReadErrors(errors.Read.Get(), errorText);
            break;
        }
        if (watched[1].revents != 0) {
            EndGroup(pid, exitWatch.Get());
            cutShort = true;
            break;
        }
    }
    errors.Read.Reset();
    exitWatch.Reset();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (cutShort)
        return {"stopped: the station is stopping", true};
    if (killed) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(KillAfter.count()) / 1000);
        return {std::string("stopped after ") + seconds + " s"};
    }
    std::string last = LastLine(errorText);
    std::string suffix = last.empty() ? std::string() : ": " + last;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return {"exited with status " + std::to_string(WEXITSTATUS(status)) + suffix};
    return {"ended by signal " + std::to_string(WTERMSIG(status)) + suffix};
}

} // namespace kv
