#include "Figures.h"
#include "UpdateRuns.h"

#include <algorithm>
#include <string>

namespace kv::bench {

namespace {

constexpr int LatencyPairs = 5;        // alternating runs of the uploader and the floor per latency
constexpr double LowLatencyGoal = 0.3; // percent over the floor at the low-latency setting
constexpr double SwitchesGoal = 1.5;   // the uploader's context switches per block over the floor's

struct Latency {
    int Ms;
    const char* Setting;
    bool Goals; // the goals hold for the low-latency setting, which the uploader asks for on open
    seconds Limit;
};

} // namespace

// A real USB adapter hands over what arrived once per latency-timer tick; the paced Image4166 run at
// 115200 through such an adapter, the low-latency setting and the default one, each against the floor
// behind the same adapter. The pairs alternate and the medians count.
void AdapterLatency(const Settings& settings, FigureTable& table) {
    const Latency latencies[] = {
        {1, "low-latency setting", true, seconds(90)},
        {16, "default setting", false, seconds(180)},
    };
    for (const Latency& latency : latencies) {
        const std::string label = Printf("7 Image4166 (41S6) paced at %.0f, adapter latency %d ms (%s)",
                                         FastBaud, latency.Ms, latency.Setting);
        if (settings.Quick) {
            table.Add(label, "skipped (--quick)", "", "-");
            continue;
        }
        const FloorPairs pairs =
            PairWithFloor(settings, {"41S6", true, latency.Ms}, LatencyPairs, latency.Limit);
        if (!pairs.Failure.empty()) {
            table.Fail(label, pairs.Failure);
            continue;
        }
        const double above = (Median(pairs.Ratios) - 1) * 100;
        const double switches = Median(pairs.Switches) / Median(pairs.FloorSwitches);
        table.Add(
            label + ": kvuploader-cli against the floor",
            Printf("%+.2f %% (%.2f ms/block against the floor's %.2f; medians of %d pairs, from %+.2f to "
                   "%+.2f %%)",
                   above, Median(pairs.SecondsPerBlock) * 1e3, Median(pairs.FloorPerBlock) * 1e3,
                   LatencyPairs, (*std::min_element(pairs.Ratios.begin(), pairs.Ratios.end()) - 1) * 100,
                   (*std::max_element(pairs.Ratios.begin(), pairs.Ratios.end()) - 1) * 100),
            latency.Goals ? Printf("<= %.1f %%", LowLatencyGoal) : "",
            latency.Goals ? Verdict(above <= LowLatencyGoal) : "-");
        table.Add(label + ": context switches per block",
                  Printf("%.2fx (%.2f against the floor's %.2f)", switches, Median(pairs.Switches),
                         Median(pairs.FloorSwitches)),
                  latency.Goals ? Printf("<= %.1fx", SwitchesGoal) : "",
                  latency.Goals ? Verdict(switches <= SwitchesGoal) : "-");
    }
}

} // namespace kv::bench
