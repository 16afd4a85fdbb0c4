// Whole programs as child processes for the end-to-end tests: kvsim on its pseudo-terminal and
// kvuploader-cli against it, with their output captured and deadlines near their real length.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kv::test {

struct Finished {
    int ExitCode = -1; // -1 when it had to be killed at the deadline
    std::string Out;
    std::string Err;
};

class Child {
public:
    // Starts the program; with runAs set, the child drops to that user id first.
    Child(const std::string& program, const std::vector<std::string>& arguments,
          std::optional<uid_t> runAs = std::nullopt);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line the program printed (kvsim's terminal path).
    std::string FirstLine(std::chrono::seconds timeout = std::chrono::seconds(20));
    // True once the program's error output holds the text.
    bool WaitForError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20));
    // True once the program's standard output holds the text.
    bool WaitForOutput(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Waits for the end, collecting the outputs; kills the program after the timeout.
    Finished Wait(std::chrono::seconds timeout = std::chrono::seconds(45));
    void Signal(int signal) const;
    pid_t Id() const { return Pid; }

private:
    // Reads both outputs until done() holds, both are closed (true) or the deadline passes (false).
    bool Collect(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);

    pid_t Pid = -1;
    int OutFd = -1;
    int ErrFd = -1;
    std::string Out;
    std::string Err;
};

} // namespace kv::test
