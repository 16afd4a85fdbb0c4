/*
 * The free functions set the process's signal mask and dispositions, which the watcher needs: a
 * signal a thread leaves unblocked would never reach the signalfd. The constructor first takes a
 * stop signal already pending, then opens a signalfd for the four signals and an eventfd. Its
 * thread polls both, calling OnReload for each reload and OnSignal for the first stop signal only.
 * The destructor writes the eventfd and joins the thread.
 */
#include "platform/SignalWatcher.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kv {

namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // The reload signal is blocked with the stops so that the signalfd receives it instead of its
    // disposition acting on it.
    sigaddset(&set, ReloadSignal);
    return set;
}

// The mask alone: setting SIGUSR1's disposition again would discard a reload that is already pending (one
// sent as soon as a station watches its folder, before its watcher exists).
void BlockInThisThread() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

} // namespace

void BlockStopSignals() {
    std::signal(SIGUSR1, SIG_IGN);
    std::signal(SIGUSR2, SIG_IGN);
    BlockInThisThread();
}

void UnblockStopSignals() {
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool StopSignalPending() {
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    // A pending reload does not count, as it never stops anything.
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

// The header's plain number must match this platform's SIGUSR1, or the build fails here.
static_assert(ReloadSignal == SIGUSR1);

SignalWatcher::SignalWatcher(std::function<void()> onSignal, std::function<void()> onReload)
    : OnSignal(std::move(onSignal)), OnReload(std::move(onReload)) {
    BlockInThisThread();
    sigset_t stops;
    sigemptyset(&stops);
    for (const int stop : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, stop);
    // A zero timeout makes sigtimedwait return at once; a stop it takes leaves the pending set, so
    // the signalfd never delivers it a second time.
    const timespec now{};
    if (const int waiting = sigtimedwait(&stops, nullptr, &now); waiting > 0) {
        Received = waiting;
        OnSignal();
    }
    sigset_t set = StopSignals();
    SignalDescriptor.Reset(signalfd(-1, &set, SFD_CLOEXEC));
    StopDescriptor.Reset(eventfd(0, EFD_CLOEXEC));
    Watcher = std::thread([this] {
        pollfd waits[2] = {{SignalDescriptor.Get(), POLLIN, 0}, {StopDescriptor.Get(), POLLIN, 0}};
        // An interrupted poll is retried; any other poll error ends the watcher's thread.
        while (poll(waits, 2, -1) >= 0 || errno == EINTR) {
            // The eventfd is checked first, so the destructor ends the thread even while signals
            // wait to be read.
            if (waits[1].revents != 0)
                return;
            signalfd_siginfo info{};
            if (waits[0].revents != 0 && read(SignalDescriptor.Get(), &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == ReloadSignal) {
                    if (OnReload)
                        OnReload();
                    continue;
                }
                int expected = 0;
                // Only a change from 0 calls OnSignal: later stop signals, or any after the
                // constructor took one, are read and dropped.
                if (Received.compare_exchange_strong(expected, static_cast<int>(info.ssi_signo)))
                    OnSignal();
            }
        }
    });
}

SignalWatcher::~SignalWatcher() {
    std::uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes the poll so join can return.
    [[maybe_unused]] ssize_t written = write(StopDescriptor.Get(), &one, sizeof one);
    Watcher.join();
}

} // namespace kv
