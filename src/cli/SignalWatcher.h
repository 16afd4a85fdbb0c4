// Stops a run cleanly on SIGINT, SIGTERM or SIGHUP. The constructor blocks the three signals in the
// calling thread, so construct it before any other thread starts (they inherit the mask); a watcher
// thread reads them from a signalfd and calls onSignal once. No other signal reaches the watcher, so
// none can disable it; SIGUSR1 and SIGUSR2 are ignored from then on.
#pragma once

#include "cli/CliCommands.h"

#include <atomic>
#include <functional>
#include <thread>

namespace kv::cli {

class SignalWatcher {
public:
    explicit SignalWatcher(std::function<void()> onSignal);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The signal that stopped the run, 0 when none came.
    int Signal() const { return Received.load(); }
    // The conventional exit status for that signal.
    int ExitCode() const { return ExitForSignal(Received.load()); }

private:
    std::function<void()> OnSignal;
    std::atomic<int> Received{0};
    int SignalDescriptor = -1;
    int StopDescriptor = -1; // eventfd: the destructor ends the watcher through it
    std::thread Watcher;
};

} // namespace kv::cli
