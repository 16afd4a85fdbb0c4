// What every figure of the whole runs shares: the settings of the run, the deadlines, progress lines, the
// receiver (kvsim) started and judged, and the accounting of a child's resource use.
#pragma once

#include "ChildProcess.h"
#include "protocol/LinkLayout.h"

#include <chrono>
#include <string>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace kv::bench {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;
using test::ChildOptions;
using test::ChildProcess;

constexpr double FastBaud = kv::TransferBaud;
constexpr auto StartLimit = seconds(5);
constexpr auto EndLimit = seconds(15);
constexpr int CliPort = 3;

struct Settings {
    std::string Sim = KV_SIM_PATH;
    std::string Cli = KV_CLI_PATH;
    std::string Floor = KV_FLOOR_PATH;
    std::string OpenPage = KV_OPEN_PAGE_PATH; // scripts/open-page: a page in headless Chromium
    std::string Gui;
    int Repeats = 7;
    bool Quick = false;       // leave out the paced runs
    std::vector<int> Figures; // the figures to measure; empty: all
    std::string Temp;         // the run's temporary folder
    // Entries added to the environment of every program started: the settings folder in Temp.
    std::vector<std::string> Environment;
};

// How kvsim plays the receiver: the part number it reports and how its bytes cross the line.
struct Receiver {
    Receiver(std::string part, bool paced = false, int latencyMs = 0)
        : Part(std::move(part)), Paced(paced), LatencyMs(latencyMs) {}

    std::string Part;
    bool Paced = false;
    int LatencyMs = 0; // an adapter's latency timer (paced); 0: none
};

void Progress(const std::string& text);
double Median(std::vector<double> values);
// "kvsim: exit 1 (failed: 3 of 1666 blocks arrived)": why a child did not do its part.
std::string Describe(const ChildProcess& child);

// Starts kvsim playing the receiver and learns its terminal from the first line of its output; the
// failure, or empty.
std::string StartReceiver(const Settings& settings, ChildProcess& sim, const Receiver& receiver,
                          std::string& terminal);
// kvsim playing a receiver that never answers.
std::string StartSilentReceiver(const Settings& settings, ChildProcess& sim, std::string& terminal);
// After the uploader has ended: the receiver must end too, having verified the whole firmware.
std::string ReceiverVerdict(ChildProcess& sim);

double CpuSecondsOf(const rusage& usage);
// Every time one of the process's threads left the CPU: it went to sleep (voluntary) or was preempted.
double ContextSwitchesOf(const rusage& usage);

} // namespace kv::bench
