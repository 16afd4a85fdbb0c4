// Stops a program cleanly on SIGINT, SIGTERM or SIGHUP. BlockStopSignals is the first thing every main
// does, before any thread exists, so that every thread inherits the blocked mask and none can die of a
// signal's default action; a SignalWatcher then reads the three from a signalfd on a thread of its own and
// calls onSignal once, for the first that came. SIGUSR1 asks a station to reload (ReloadSignal): the
// watcher calls onReload for each, and it never stops anything. SIGUSR1 and SIGUSR2 are ignored besides,
// so a stray user signal cannot kill a run that is writing into a receiver.
#pragma once

#include "platform/UniqueFd.h"

#include <atomic>
#include <functional>
#include <thread>

namespace kv {

// `systemctl reload`'s signal (the unit's ExecReload=): SIGHUP keeps its meaning, a closed terminal.
inline constexpr int ReloadSignal = 10; // SIGUSR1 on Linux

// Blocks SIGINT, SIGTERM, SIGHUP and SIGUSR1 in the calling thread and ignores SIGUSR1 and SIGUSR2.
void BlockStopSignals();
// Lets the three through again, for a program that holds nothing a stop must give back: their default
// action ends it. Call before it starts any thread.
void UnblockStopSignals();

// Whether a stop signal (SIGINT, SIGTERM, SIGHUP) waits, blocked, for a watcher to take it: a long step of
// a start, before the program's watcher exists, asks this so that a stop ends it at once.
[[nodiscard]] bool StopSignalPending();

// A program stopped by a signal exits with 128 + the signal's number: 129 SIGHUP, 130 SIGINT, 143 SIGTERM.
constexpr int ExitForSignal(int signal) {
    return 128 + signal;
}

class SignalWatcher {
public:
    // Blocks the signals in the calling thread too, which is enough only for threads started later:
    // call BlockStopSignals first in main. A stop signal that came before (during a long start) is taken
    // before the constructor returns, `onSignal` called on the caller's thread, so that Signal() says it
    // at once and no unit is started after it.
    // `onReload`, when given, is called on the watcher's thread for each ReloadSignal.
    explicit SignalWatcher(std::function<void()> onSignal, std::function<void()> onReload = {});
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // The signal that stopped the program, 0 when none came.
    int Signal() const { return Received.load(); }
    // The conventional exit status for that signal.
    int ExitCode() const { return ExitForSignal(Received.load()); }

private:
    std::function<void()> OnSignal;
    std::function<void()> OnReload;
    std::atomic<int> Received{0};
    UniqueFd SignalDescriptor;
    UniqueFd StopDescriptor; // eventfd: the destructor ends the watcher through it
    std::thread Watcher;
};

} // namespace kv
