// The CPU a running program uses over a window of time once it has started and settled, by the clock-tick
// account and by the scheduler's.
#pragma once

#include "RunSupport.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace kv::bench {

constexpr auto CpuWindow = std::chrono::seconds(10);

struct CpuRun {
    std::string Failure;
    double Cpu = 0;       // utime + stime over the window, seconds
    double Scheduled = 0; // the scheduler's account over the window, seconds
    double Wall = 0;
    std::size_t Handshakes = 0;
    double Percent() const { return Cpu / Wall * 100; }
};

using OutputReady = std::function<bool(const std::string& out, const std::string& err)>;

// The CPU a running program uses over `window`, once it has started (its output says so) and settled;
// count() tells how many of the events it makes have happened so far, when given.
CpuRun MeasureCpu(ChildProcess& program, const OutputReady& started,
                  const std::function<std::size_t()>& count = {}, std::chrono::seconds window = CpuWindow);

} // namespace kv::bench
