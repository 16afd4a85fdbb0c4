/*
 * Runs a program as a child process and watches its output for the end-to-end tests. The
 * constructor forks the program with stdout and stderr on pipes and stdin on /dev/null. Collect is
 * the one read loop that every wait uses: it polls both pipes and appends to Out and Err until a
 * condition holds, both pipes close or a deadline passes. Wait reaps the child and sets Pid to -1,
 * so the destructor only kills and reaps a child that was never waited for.
 */
#include "Processes.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {

Child::Child(const std::string& program, const std::vector<std::string>& arguments,
             std::optional<uid_t> runAs) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return;
    // The child branch rewires its descriptors before exec; the pipe ends themselves are
    // O_CLOEXEC, so only the dup2 copies survive execv.
    Pid = fork();
    if (Pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        // The group is dropped before the user, because once setuid gives up root the process may
        // no longer change its group; exit code 126 marks a failed drop.
        if (runAs && (setgid(*runAs) != 0 || setuid(*runAs) != 0))
            _exit(126);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails; 127 tells that case apart from the program's own codes.
        _exit(127);
    }
    // The parent closes its copies of the write ends so that read returns 0, and the pipe closes,
    // once the child and its descendants have exited.
    close(out[1]);
    close(err[1]);
    OutFd = out[0];
    ErrFd = err[0];
}

Child::~Child() {
    if (Pid > 0) {
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
    }
    if (OutFd >= 0)
        close(OutFd);
    if (ErrFd >= 0)
        close(ErrFd);
}

void Child::Signal(int signal) const {
    if (Pid > 0)
        kill(Pid, signal);
}

bool Child::Collect(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
    for (;;) {
        if (done())
            return true;
        pollfd fds[2] = {{OutFd, POLLIN, 0}, {ErrFd, POLLIN, 0}};
        int open = (OutFd >= 0) + (ErrFd >= 0);
        if (open == 0)
            return done();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // A timeout or an interrupted poll loops back, so the condition and the deadline are
        // checked again.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? OutFd : ErrFd;
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? Out : Err).append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fd);
                fd = -1;
            }
        }
    }
}

std::string Child::FirstLine(std::chrono::seconds timeout) {
    if (!Collect(std::chrono::steady_clock::now() + timeout,
                 [&] { return Out.find('\n') != std::string::npos; }))
        return {};
    std::string line = Out.substr(0, Out.find('\n'));
    // The line and its newline are consumed, so a later FirstLine returns the next line.
    Out.erase(0, line.size() + 1);
    return line;
}

bool Child::WaitForError(const std::string& text, std::chrono::seconds timeout) {
    return Collect(std::chrono::steady_clock::now() + timeout,
                   [&] { return Err.find(text) != std::string::npos; });
}

bool Child::WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
    return Collect(std::chrono::steady_clock::now() + timeout,
                   [&] { return Out.find(text) != std::string::npos; });
}

Finished Child::Wait(std::chrono::seconds timeout) {
    Finished result;
    if (Pid <= 0)
        return result;
    bool ended = Collect(std::chrono::steady_clock::now() + timeout, [&] { return OutFd < 0 && ErrFd < 0; });
    // On timeout the child is killed and still reaped; ExitCode stays -1, as it does for an exit
    // by signal.
    if (!ended)
        kill(Pid, SIGKILL);
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    if (ended && WIFEXITED(status))
        result.ExitCode = WEXITSTATUS(status);
    result.Out = Out;
    result.Err = Err;
    return result;
}

} // namespace kv::test
