// The line's own command for each ended unit (--on-result CMD): `/bin/sh -c CMD` with the unit's record
// (one JSON line) on its standard input. Each runs on a thread of its own beside the station, so a slow
// command never delays a unit, and is killed (with everything it started) when it outlasts its time.
// A failure is reported with the command's exit status and the last line of its error output; it never
// changes the unit's outcome.
#pragma once

#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace kv {

class ResultCommand {
public:
    // `report` hears each failure, on the command's thread: "<label>: <what failed>".
    ResultCommand(std::string command, std::function<void(const std::string&)> report,
                  std::chrono::milliseconds killAfter = std::chrono::seconds(30));
    // Waits for the commands still running (each ends within its time).
    ~ResultCommand();
    ResultCommand(const ResultCommand&) = delete;
    ResultCommand& operator=(const ResultCommand&) = delete;

    // Starts the command for one ended unit; returns at once.
    void Run(const std::string& label, const std::string& recordLine);
    // Waits for the commands still running (each ends within its time).
    void Wait();
    // How many runs failed so far.
    int Failures() const;

private:
    // Runs the command to its end; empty when it exited 0, else why it failed.
    std::string Execute(const std::string& recordLine) const;

    const std::string Command;
    const std::function<void(const std::string&)> Report;
    const std::chrono::milliseconds KillAfter;
    struct Running {
        std::thread Thread;
        bool Done = false; // set under the lock as the thread's last act
    };
    mutable std::mutex Lock;
    int Failed = 0;
    std::list<Running> Commands;
};

} // namespace kv
