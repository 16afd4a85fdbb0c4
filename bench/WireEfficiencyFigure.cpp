#include "Figures.h"
#include "UpdateRuns.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kv::bench {

namespace {

constexpr double EfficiencyGoal = 1.02; // total time over wire time
constexpr double PacedFloorGoal = 0.3;  // percent: the paced Image4166 run's block time over the floor's
constexpr int PacedPairs = 3;           // alternating paced Image4166 runs of the uploader and the floor

} // namespace

// With bytes taking their time on the wire, how close the run comes to the wire's own time. The floor
// over the same paced line shows what the simulated line and the kernel cost by themselves.
void WireEfficiency(const Settings& settings, FigureTable& table) {
    struct Paced {
        const char* Part;
        const char* Label;
        const char* Expected;
        seconds Limit;
    };
    const Paced runs[] = {
        {"4933", "2 wire efficiency, PXA271 + FPGA (4933), paced", "about 150 s", seconds(300)},
        {"41S6", "2 wire efficiency, Image4166 (41S6), paced", "about 22 s", seconds(90)},
        {"QT", "2 wire efficiency, ImageQT (QT), paced", "about 69 s", seconds(180)},
    };
    const std::string goal = Printf("<= %.2f", EfficiencyGoal);
    const char* floorLabel = "2 reference: kv_floor, Image4166 (41S6), paced";
    const char* pairLabel = "2 kvuploader-cli against the floor, Image4166 (41S6) paced";
    if (settings.Quick) {
        for (const Paced& paced : runs)
            table.Add(paced.Label, "skipped (--quick)", goal, "-");
        table.Add(floorLabel, "skipped (--quick)", "", "-");
        return;
    }
    std::optional<UpdateRun> image4166;
    for (const Paced& paced : runs) {
        Progress(std::string("part ") + paced.Part + " paced, " + paced.Expected);
        UpdateRun run = RunUpdate(settings, {paced.Part, true}, true, paced.Limit);
        if (!run.Failure.empty()) {
            table.Fail(paced.Label, run.Failure);
            continue;
        }
        const TraceFigures& t = run.Trace;
        const double ratio = t.TransferSeconds() / t.WireSeconds();
        table.Add(Printf("%s at %u", paced.Label, t.BlockBaud),
                  Printf("%.4f (%.2f s for %.2f s on the wire, %zu blocks; %.2f context switches/block)",
                         ratio, t.TransferSeconds(), t.WireSeconds(), t.Blocks, run.SwitchesPerBlock()),
                  goal, Verdict(ratio <= EfficiencyGoal));
        if (std::string(paced.Part) == "41S6")
            image4166 = run;
    }
    if (!image4166)
        return;

    // The Image4166 run above is the first pair's.
    const FloorPairs pairs =
        PairWithFloor(settings, {"41S6", true}, PacedPairs, seconds(90), std::move(image4166));
    if (!pairs.Failure.empty())
        return table.Fail(pairLabel, pairs.Failure);
    const double above = (Median(pairs.Ratios) - 1) * 100;
    table.Add(Printf("%s at %.0f", floorLabel, FastBaud),
              Printf("%.4f, %.2f context switches/block (medians of %d)", Median(pairs.FloorEfficiency),
                     Median(pairs.FloorSwitches), PacedPairs),
              "", "-");
    table.Add(
        pairLabel,
        Printf("%+.2f %% (%.0f us/block; %.2f context switches/block against the floor's %.2f; medians of "
               "%d pairs, from %+.2f to %+.2f %%)",
               above, Median(pairs.AboveSeconds) * 1e6, Median(pairs.Switches), Median(pairs.FloorSwitches),
               PacedPairs, (*std::min_element(pairs.Ratios.begin(), pairs.Ratios.end()) - 1) * 100,
               (*std::max_element(pairs.Ratios.begin(), pairs.Ratios.end()) - 1) * 100),
        Printf("<= %.1f %%", PacedFloorGoal), Verdict(above <= PacedFloorGoal));
}

} // namespace kv::bench
