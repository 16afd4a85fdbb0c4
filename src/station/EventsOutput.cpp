#include "station/EventsOutput.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

namespace kv {

namespace {

// How long one line may wait for a reader that takes nothing, before the events stop.
constexpr auto LongestWait = std::chrono::seconds(2);

bool IsFifo(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

} // namespace

std::string EventsOutput::Open(const std::string& path) {
    if (path.empty())
        return {};
    if (path != "-") {
        Name = path;
        // Non-blocking: a FIFO without a reader is refused at once, and one whose reader stops taking
        // lines cannot hold a write (the descriptor is the program's own).
        Out.Reset(
            open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        if (Out.IsOpen())
            return {};
        if (errno == ENXIO && IsFifo(path))
            return "--events: " + path + " is a FIFO that no reader has open; start the reader first";
        return "--events: cannot write " + path + ": " + std::strerror(errno);
    }
    Name = "standard output";
    Out.Reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!Out.IsOpen())
        return std::string("--events: cannot take standard output: ") + std::strerror(errno);
    // A pipe's inherited descriptor shares its flags with the programs around: the events get one of
    // their own to make non-blocking. Anything else (a file, a terminal) is written as it is.
    struct stat info {};
    if (fstat(Out.Get(), &info) == 0 && S_ISFIFO(info.st_mode)) {
        const std::string own = "/proc/self/fd/" + std::to_string(Out.Get());
        if (const int reopened = open(own.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); reopened >= 0)
            Out.Reset(reopened);
    }
    dup2(STDERR_FILENO, STDOUT_FILENO);
    return {};
}

std::string EventsOutput::Write(const std::string& line) {
    if (!Out.IsOpen())
        return {};
    const std::string text = line + "\n";
    const auto deadline = std::chrono::steady_clock::now() + LongestWait;
    std::string problem;
    for (std::size_t done = 0; done < text.size() && problem.empty();) {
        const ssize_t written = write(Out.Get(), text.data() + done, text.size() - done);
        if (written >= 0) {
            done += static_cast<std::size_t>(written);
        } else if (errno == EAGAIN) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd room{Out.Get(), POLLOUT, 0};
            if (left.count() <= 0 || poll(&room, 1, static_cast<int>(left.count())) == 0)
                problem = "the events reader has taken nothing for 2 s";
        } else if (errno != EINTR) {
            problem = errno == EPIPE ? "the events reader went away" : std::strerror(errno);
        }
    }
    if (problem.empty())
        return {};
    Out.Reset();
    return problem + " (" + Name + "): no more events are written";
}

} // namespace kv
