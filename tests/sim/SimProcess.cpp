/*
 * Runs kvsim as a child process for the tests and holds the uploader's end of its pseudo-terminal.
 * The constructor takes the slave path from kvsim's first output line, opens it and puts it in raw
 * mode at 9600 baud. After that, writes and reads go straight to that descriptor, and each read
 * loop is bounded by a 30-second deadline. A run ends in one of two ways: Finish closes the line
 * and waits, while Stop sends SIGTERM and waits. Both report through ExitForSignal when a signal
 * ended kvsim.
 */
#include "SimProcess.h"

#include "cli/CliCommands.h"
#include "sim/LinkFrame.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace kv::test {

namespace {

using Clock = std::chrono::steady_clock;
// One deadline serves the start, every read loop and the wait for kvsim to end.
constexpr auto Patience = std::chrono::seconds(30);

// Milliseconds left for poll, clamped at 0. A deadline that has passed makes poll return at once;
// a negative timeout would make it wait forever.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

speed_t SpeedConstant(unsigned baud) {
    // Only 115200 and 9600 get their own constants; any other rate falls back to 38400.
    return baud == 115200 ? B115200 : baud == 9600 ? B9600 : B38400;
}

} // namespace

Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::span<const std::uint8_t> payload) {
    return BuildLinkFrame(id, subId, payload);
}

Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::string_view payload) {
    return MakeFrame(id, subId, Bytes(payload.begin(), payload.end()));
}

Finished RunKvsim(const std::vector<std::string>& arguments) {
    return ChildProcess(KVSIM_PATH, arguments).Wait(Patience);
}

SimProcess::SimProcess(const std::vector<std::string>& arguments) : Sim(KVSIM_PATH, arguments) {
    Slave = Sim.FirstLine(Patience);
    // An empty first line means kvsim ended or failed before it opened a terminal.
    if (Slave.empty())
        throw std::runtime_error("kvsim printed no terminal path: " + Sim.Failure() + Sim.Err());
    Line = open(Slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Line < 0)
        throw std::runtime_error("cannot open " + Slave);
    SetBaud(9600);
}

SimProcess::~SimProcess() {
    // Stops a kvsim that is still running before the line is closed. After Finish, Line is -1, so
    // the descriptor is not closed twice.
    if (Sim.Running())
        Stop();
    if (Line >= 0)
        close(Line);
}

void SimProcess::SetBaud(unsigned baud) {
    termios settings{};
    tcgetattr(Line, &settings);
    // Raw mode turns off echo and line editing, so frame bytes such as CR LF pass through
    // unchanged.
    cfmakeraw(&settings);
    cfsetspeed(&settings, SpeedConstant(baud));
    tcsetattr(Line, TCSANOW, &settings);
}

void SimProcess::Write(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(Line, bytes.data(), bytes.size());
        // A failed or zero write drops the rest without a report; the caller then sees a missing
        // reply.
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
    // Each read asks only for what is still missing, so bytes past count stay in the terminal for
    // the next call.
    for (std::size_t total = 0; total < count;) {
        pollfd fd{Line, POLLIN, 0};
        // Stops on a timeout, a poll error, or a hang-up with nothing left to read.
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
    // Reads one byte at a time so that nothing after the tail is consumed. With a 13-byte tail,
    // the comparison starts once 13 bytes are held.
    while (bytes.size() < tail.size() || !std::equal(tail.begin(), tail.end(), bytes.end() - tail.size())) {
        const Bytes next = Read(1);
        if (next.empty())
            break;
        bytes.push_back(next[0]);
    }
    return bytes;
}

bool SimProcess::WaitForError(std::string_view text) {
    return Sim.WaitForError(std::string(text), Patience);
}

int SimProcess::WaitForExit() {
    const int code = Sim.Wait(Patience).ExitCode;
    // When a signal ended kvsim, the code comes from ExitForSignal rather than from the child's
    // exit status.
    return Sim.EndingSignal() != 0 ? kv::ExitForSignal(Sim.EndingSignal()) : code;
}

int SimProcess::Finish() {
    // Closing the slave tells kvsim the uploader is done. Line is reset so the destructor leaves
    // it alone.
    close(Line);
    Line = -1;
    return WaitForExit();
}

int SimProcess::Stop() {
    Sim.Signal(SIGTERM);
    return WaitForExit();
}

} // namespace kv::test
