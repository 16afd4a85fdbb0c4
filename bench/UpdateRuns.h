// Whole update runs against kvsim: kvuploader-cli's (with its trace for the figures) and the floor's
// (kv_floor, the least an uploader can do), and the two alternating on the same paced receiver.
#pragma once

#include "RunSupport.h"
#include "TraceFigures.h"

#include <optional>
#include <string>
#include <vector>

namespace kv::bench {

struct UpdateRun {
    std::string Failure;
    TraceFigures Trace;
    long PeakRssKb = 0;
    double Cpu = 0;             // the uploader's whole run, all threads
    double ContextSwitches = 0; // the same
    double SwitchesPerBlock() const { return Trace.Blocks > 0 ? ContextSwitches / Trace.Blocks : 0; }
};

// One whole kvuploader-cli update against kvsim playing the receiver, with or without the trace.
UpdateRun RunUpdate(const Settings& settings, const Receiver& receiver, bool traced, seconds limit);

struct FloorRun {
    std::string Failure;
    std::size_t Blocks = 0;
    double Seconds = 0;
    std::size_t WireBytes = 0; // block frames and acknowledgements
    unsigned Baud = 0;
    double Cpu = 0;
    double ContextSwitches = 0;
    double Efficiency() const { return Seconds / (static_cast<double>(WireBytes) * 10 / Baud); }
    double SwitchesPerBlock() const { return Blocks > 0 ? ContextSwitches / static_cast<double>(Blocks) : 0; }
};

FloorRun RunFloor(const Settings& settings, const Receiver& receiver, seconds limit);

// The uploader's own share on a paced line: its first block to completion against the floor's first block
// to last acknowledgement, over the same blocks. Single runs swing by more than the goals on a busy
// machine, so the two alternate and each pair's figures are kept for the medians.
struct FloorPairs {
    std::string Failure;
    std::vector<double> Ratios;          // the uploader's time over the floor's
    std::vector<double> AboveSeconds;    // the uploader's time beyond the floor's, per block
    std::vector<double> SecondsPerBlock; // the uploader's
    std::vector<double> FloorPerBlock;   // the floor's seconds per block
    std::vector<double> FloorEfficiency; // the floor's time over its wire time
    std::vector<double> Switches;        // the uploader's context switches per block
    std::vector<double> FloorSwitches;   // the floor's
};

// `pairs` pairs of traced kvuploader-cli and floor runs, the first pair's uploader run given or made.
FloorPairs PairWithFloor(const Settings& settings, const Receiver& receiver, int pairs, seconds limit,
                         std::optional<UpdateRun> first = std::nullopt);

} // namespace kv::bench
