// The line's own command for each ended unit (--on-result CMD): `/bin/sh -c CMD` with the unit's record
// (one JSON line) on its standard input, and the station's environment without the server's token. Each
// runs on a thread of its own beside the station, so a slow command never delays a unit, and is killed
// (with everything it started) when it outlasts its time. A failure is reported with the command's exit
// status and the last line of its error output; it never changes the unit's outcome.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {

class ResultCommand {
public:
    // `report` hears each failure, and each run cut short, on the command's thread or (after Stop) on
    // Run's: "<label>: <what failed>".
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
    // The station is stopping: every running command's process group gets SIGTERM, and SIGKILL 2 s
    // later if its shell is still there; later runs start no command. Each is reported as cut short,
    // not as a failure. Returns at once; safe from any thread and more than once.
    void Stop();
    // How many runs failed so far.
    int Failures() const;

    // How a run ended, for the report.
    struct Ending {
        std::string What; // empty: the command exited 0
        bool CutShort = false;
    };

private:
    // Runs the command to its shell's end (not its background children's): spawn, feed, watch, describe.
    Ending Execute(const std::string& recordLine) const;

    const std::string Command;
    const std::function<void(const std::string&)> Report;
    const std::chrono::milliseconds KillAfter;
    const std::vector<std::string> Environment;
    // Readable once Stop was called (an eventfd that is never read).
    const UniqueFd StopEvent;
    std::atomic<bool> Stopped{false};
    struct Running {
        std::thread Thread;
        bool Done = false; // set under the lock as the thread's last act
    };
    mutable std::mutex Lock;
    int Failed = 0;
    std::list<Running> Commands;
};

} // namespace kv
