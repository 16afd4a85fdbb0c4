// The longest busy stretch of a window's event loop, for the window benchmarks.
#pragma once

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QObject>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>

namespace kv::bench {

// The longest time a window's event loop was busy without a break, during a transfer.
//
// How it is measured: the event dispatcher emits aboutToBlock whenever the loop is about to wait for new
// events (the glib dispatcher at the start of each iteration, before its poll; the plain Unix one right
// before its poll). The first event delivered after that (seen by an application-wide event filter) marks
// the end of the wait. From there to the next aboutToBlock the loop is busy, and a click, a key or a paint
// request arriving meanwhile waits: that busy stretch is the gap between two iterations as the operator
// meets it. The wait itself is not counted, so an idle line does not look like a hang.
// A 0 ms QTimer was not used: the glib dispatcher runs such timers at idle priority, so under the steady
// stream of posted events of a transfer it may fire only every other iteration and overstate the gap; and it
// keeps the window thread spinning, which takes a core from kvsim and the serial threads and changes the
// very run being measured.
class GapMeter final : public QObject {
    using SteadyClock = std::chrono::steady_clock;

public:
    // Stretches longer than goalMs are counted apart.
    explicit GapMeter(double goalMs) : Goal(goalMs) {
        qApp->installEventFilter(this);
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { EndStretch(); });
    }

    // From now on; the stretch under way counts from here.
    void Start() {
        Measuring = true;
        Busy = true;
        Began = StretchStart = SteadyClock::now();
        StretchCpu = ThreadCpuMs();
    }
    void Stop() {
        EndStretch();
        if (Measuring)
            Seconds = std::chrono::duration<double>(SteadyClock::now() - Began).count();
        Measuring = false;
    }
    bool Started() const { return Measuring || Seconds > 0; }

    std::function<int()> Position; // where the transfer stands, noted with the longest stretch
    double Longest = 0;            // milliseconds
    // The window thread's own CPU in the longest stretch, and the most it used in any one stretch
    // (milliseconds): a stretch far longer than its CPU was spent waiting for a core.
    double LongestCpu = 0;
    double MostCpu = 0;
    int LongestAt = 0;
    std::size_t Stretches = 0;
    std::size_t OverGoal = 0;
    double Seconds = 0;

protected:
    bool eventFilter(QObject*, QEvent*) override {
        if (Measuring && !Busy) {
            Busy = true;
            StretchStart = SteadyClock::now();
            StretchCpu = ThreadCpuMs();
        }
        return false;
    }

private:
    static double ThreadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    void EndStretch() {
        if (!Measuring || !Busy)
            return;
        Busy = false;
        const double ms =
            std::chrono::duration<double, std::milli>(SteadyClock::now() - StretchStart).count();
        const double cpu = ThreadCpuMs() - StretchCpu;
        MostCpu = std::max(MostCpu, cpu);
        ++Stretches;
        if (ms > Goal)
            ++OverGoal;
        if (ms > Longest) {
            Longest = ms;
            LongestCpu = cpu;
            LongestAt = Position ? Position() : 0;
        }
    }

    double Goal;
    bool Measuring = false;
    bool Busy = false;
    SteadyClock::time_point Began;
    SteadyClock::time_point StretchStart;
    double StretchCpu = 0;
};

} // namespace kv::bench
