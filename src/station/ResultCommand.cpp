#include "station/ResultCommand.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kv {

namespace {

// A pipe whose ends are not inherited by the command unless the spawn hands them over.
bool MakePipe(int ends[2]) {
    return pipe2(ends, O_CLOEXEC) == 0;
}

std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::size_t start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

} // namespace

ResultCommand::ResultCommand(std::string command, std::function<void(const std::string&)> report,
                             std::chrono::milliseconds killAfter)
    : Command(std::move(command)), Report(std::move(report)), KillAfter(killAfter) {}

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

void ResultCommand::Run(const std::string& label, const std::string& recordLine) {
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
        std::string failure = Execute(recordLine);
        if (!failure.empty()) {
            {
                std::lock_guard counted(Lock);
                ++Failed;
            }
            Report(label + ": --on-result command " + failure);
        }
        std::lock_guard done(Lock);
        command.Done = true;
    });
}

int ResultCommand::Failures() const {
    std::lock_guard lock(Lock);
    return Failed;
}

std::string ResultCommand::Execute(const std::string& recordLine) const {
    int input[2], errors[2];
    if (!MakePipe(input))
        return std::string("could not start: ") + std::strerror(errno);
    if (!MakePipe(errors)) {
        close(input[0]);
        close(input[1]);
        return std::string("could not start: ") + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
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
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, "/bin/sh", &actions, &attributes, const_cast<char**>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    close(errors[1]);
    if (spawned != 0) {
        close(input[1]);
        close(errors[0]);
        return std::string("could not start: ") + std::strerror(spawned);
    }
    // The record is one line, far below a pipe's capacity. A command that exits without reading it
    // must not raise SIGPIPE in the station: the signal is held on this thread and taken back.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    if (write(input[1], recordLine.data(), recordLine.size()) < 0 && errno == EPIPE) {
        timespec now{};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(input[1]);

    const auto deadline = std::chrono::steady_clock::now() + KillAfter;
    std::string errorText;
    bool killed = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd wait{errors[0], POLLIN, 0};
        int ready = poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buffer[4096];
        ssize_t got = read(errors[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the command and everything holding its error output ended
        errorText.append(buffer, static_cast<std::size_t>(got));
        if (errorText.size() > 65536)
            errorText.erase(0, errorText.size() - 4096);
    }
    close(errors[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (killed) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(KillAfter.count()) / 1000);
        return std::string("stopped after ") + seconds + " s";
    }
    std::string last = LastLine(errorText);
    std::string suffix = last.empty() ? std::string() : ": " + last;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    if (WIFEXITED(status))
        return "exited with status " + std::to_string(WEXITSTATUS(status)) + suffix;
    return "ended by signal " + std::to_string(WTERMSIG(status)) + suffix;
}

} // namespace kv
