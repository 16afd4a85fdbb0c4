#include "SimProcess.h"

#include "sim/LinkFrame.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace kv::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto Patience = std::chrono::seconds(30);

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

speed_t SpeedConstant(unsigned baud) {
    return baud == 115200 ? B115200 : baud == 9600 ? B9600 : B38400;
}

// Starts kvsim with its standard output and error output on pipes; the pid, or throws.
int SpawnKvsim(std::vector<std::string> arguments, int& outFd, int& errFd) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    arguments.insert(arguments.begin(), KVSIM_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    int pid = -1;
    const int failed = posix_spawn(&pid, KVSIM_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    outFd = out[0];
    errFd = err[0];
    if (failed != 0)
        throw std::runtime_error("cannot start kvsim");
    return pid;
}

// Reads what kvsim printed on the two descriptors (each closed and set to -1 at its end); false once
// both are closed or the deadline passed.
bool PumpOutputs(int& outFd, int& errFd, std::string& output, std::string& errors,
                 Clock::time_point deadline) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    if ((outFd < 0 && errFd < 0) || poll(fds, 2, MillisecondsUntil(deadline)) <= 0)
        return false;
    for (auto [fd, into] : {std::pair{&outFd, &output}, std::pair{&errFd, &errors}}) {
        if (*fd < 0 || !(fds[fd == &outFd ? 0 : 1].revents & (POLLIN | POLLHUP)))
            continue;
        char buffer[4096];
        const ssize_t got = read(*fd, buffer, sizeof buffer);
        if (got > 0) {
            into->append(buffer, static_cast<std::size_t>(got));
        } else {
            close(*fd);
            *fd = -1;
        }
    }
    return true;
}

} // namespace

Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::span<const std::uint8_t> payload) {
    return BuildLinkFrame(id, subId, payload);
}

Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::string_view payload) {
    return MakeFrame(id, subId, Bytes(payload.begin(), payload.end()));
}

SimExit RunKvsim(std::vector<std::string> arguments) {
    SimExit result;
    int outFd = -1;
    int errFd = -1;
    const int pid = SpawnKvsim(std::move(arguments), outFd, errFd);
    const auto deadline = Clock::now() + Patience;
    while (PumpOutputs(outFd, errFd, result.Output, result.Errors, deadline)) {
    }
    const bool ended = outFd < 0 && errFd < 0;
    for (int fd : {outFd, errFd})
        if (fd >= 0)
            close(fd);
    if (!ended)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (ended && WIFEXITED(status))
        result.Code = WEXITSTATUS(status);
    return result;
}

SimProcess::SimProcess(std::vector<std::string> arguments) {
    Pid = SpawnKvsim(std::move(arguments), OutFd, ErrFd);

    const auto deadline = Clock::now() + Patience;
    while (Output.find('\n') == std::string::npos && Pump(deadline)) {
    }
    const auto end = Output.find('\n');
    if (end == std::string::npos)
        throw std::runtime_error("kvsim printed no terminal path");
    Slave = Output.substr(0, end);
    Output.erase(0, end + 1);
    Line = open(Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Line < 0)
        throw std::runtime_error("cannot open " + Slave);
    SetBaud(9600);
}

SimProcess::~SimProcess() {
    if (Pid > 0)
        Stop();
    for (int fd : {Line, OutFd, ErrFd})
        if (fd >= 0)
            close(fd);
}

void SimProcess::SetBaud(unsigned baud) {
    termios settings{};
    tcgetattr(Line, &settings);
    cfmakeraw(&settings);
    cfsetspeed(&settings, SpeedConstant(baud));
    tcsetattr(Line, TCSANOW, &settings);
}

void SimProcess::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(Line, bytes.data(), bytes.size());
        if (written <= 0)
            return;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

Bytes SimProcess::Read(std::size_t count) {
    Bytes bytes;
    for (const Bytes& piece : ReadPieces(count))
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

std::vector<Bytes> SimProcess::ReadPieces(std::size_t count) {
    std::vector<Bytes> pieces;
    const auto deadline = Clock::now() + Patience;
    for (std::size_t total = 0; total < count;) {
        pollfd fd{Line, POLLIN, 0};
        if (poll(&fd, 1, MillisecondsUntil(deadline)) <= 0 || !(fd.revents & POLLIN))
            break;
        std::uint8_t buffer[512];
        const ssize_t got = read(Line, buffer, std::min(sizeof buffer, count - total));
        if (got <= 0)
            break;
        pieces.emplace_back(buffer, buffer + got);
        total += static_cast<std::size_t>(got);
    }
    return pieces;
}

Bytes SimProcess::ReadUntil(std::span<const std::uint8_t> tail) {
    Bytes bytes;
    while (bytes.size() < tail.size() || !std::equal(tail.begin(), tail.end(), bytes.end() - tail.size())) {
        const Bytes next = Read(1);
        if (next.empty())
            break;
        bytes.push_back(next[0]);
    }
    return bytes;
}

bool SimProcess::Pump(Clock::time_point deadline) {
    return PumpOutputs(OutFd, ErrFd, Output, Errors, deadline);
}

bool SimProcess::WaitForError(std::string_view text) {
    const auto deadline = Clock::now() + Patience;
    while (Errors.find(text) == std::string::npos)
        if (!Pump(deadline))
            return false;
    return true;
}

int SimProcess::WaitForExit() {
    const auto deadline = Clock::now() + Patience;
    while (Pump(deadline)) {
    }
    int status = 0;
    waitpid(Pid, &status, 0);
    Pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int SimProcess::Finish() {
    close(Line);
    Line = -1;
    return WaitForExit();
}

int SimProcess::Stop() {
    kill(Pid, SIGTERM);
    return WaitForExit();
}

} // namespace kv::test
