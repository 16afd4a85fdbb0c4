/*
 * Measures a running program's CPU over a fixed window. It waits for the program's start-up output
 * and then lets it settle for one second. It reads the clock-tick and scheduler accounts and the
 * optional event count before and after the window, and reports the differences.
 */
#include "CpuWindow.h"

#include "RunSupport.h"

namespace kv::bench {

namespace {

constexpr auto Settle = seconds(1);

} // namespace

CpuRun MeasureCpu(ChildProcess& program, const OutputReady& started,
                  const std::function<std::size_t()>& count, std::chrono::seconds window) {
    CpuRun run;
    if (!program.WaitForOutput(started, Clock::now() + StartLimit) ||
        program.WaitUntil(Clock::now() + Settle)) {
        run.Failure = program.Name() + " did not start up; " + Describe(program);
        return run;
    }
    const auto start = Clock::now();
    const double cpu = program.CpuSeconds();
    const double scheduled = program.ScheduledSeconds();
    const std::size_t events = count ? count() : 0;
    // A true WaitUntil is treated as the program having ended before the window closed.
    if (program.WaitUntil(start + window)) {
        run.Failure = program.Name() + " ended early; " + Describe(program);
        return run;
    }
    run.Cpu = program.CpuSeconds() - cpu;
    run.Scheduled = program.ScheduledSeconds() - scheduled;
    run.Wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.Handshakes = count ? count() - events : 0;
    // The header gives a negative reading when /proc cannot be read, so such a run is marked
    // failed.
    if (cpu < 0 || scheduled < 0)
        run.Failure = "cannot read the CPU account in /proc";
    return run;
}

} // namespace kv::bench
