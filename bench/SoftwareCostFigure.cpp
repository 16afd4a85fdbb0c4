#include "Figures.h"
#include "UpdateRuns.h"

#include <string>
#include <vector>

namespace kv::bench {

namespace {

// One block on the wire at the transfer speed: an "SX" frame out, the acknowledgement back.
constexpr double BlockWireSeconds = (kv::BlockFrameSize + kv::AckFrameSize) * 10 / FastBaud;
constexpr double RatioGoal = 3;      // the uploader's time per block within 3x the floor's
constexpr double AboveFloorGoal = 1; // percent of a block's wire time

} // namespace

// The software's own time per block, unpaced, against the floor on the same receiver. The runs
// alternate, so that a disturbance on the machine touches both sides alike; the medians count.
void SoftwareCost(const Settings& settings, FigureTable& table) {
    const std::string part = "41S6";
    const std::string label = "1 time per block, Image4166 unpaced";
    std::vector<double> uploader;
    std::vector<double> uploaderCpu;
    std::vector<double> uploaderSwitches;
    std::vector<double> floor;
    std::vector<double> floorCpu;
    std::vector<double> floorSwitches;
    std::size_t blocks = 0;
    Progress("Image4166 unpaced, kvuploader-cli and the floor, " + std::to_string(settings.Repeats) +
             " runs each");
    for (int k = 0; k < settings.Repeats; ++k) {
        UpdateRun run = RunUpdate(settings, {part}, true, seconds(60));
        if (!run.Failure.empty())
            return table.Fail(label, run.Failure);
        blocks = run.Trace.Blocks;
        uploader.push_back(run.Trace.SecondsPerBlock());
        uploaderCpu.push_back(run.Cpu / static_cast<double>(blocks));
        uploaderSwitches.push_back(run.SwitchesPerBlock());
        FloorRun base = RunFloor(settings, {part}, seconds(60));
        if (!base.Failure.empty())
            return table.Fail(label + ", floor", base.Failure);
        if (base.Blocks != blocks)
            return table.Fail(label,
                              Printf("the floor sent %zu blocks, the uploader %zu", base.Blocks, blocks));
        floor.push_back(base.Seconds / static_cast<double>(base.Blocks));
        floorCpu.push_back(base.Cpu / static_cast<double>(base.Blocks));
        floorSwitches.push_back(base.SwitchesPerBlock());
    }
    const double perBlock = Median(uploader);
    const double floorPerBlock = Median(floor);
    auto value = [&](double perBlockSeconds, double cpu, double switches) {
        return Printf("%.1f us/block, %.0f blocks/s; CPU %.1f us/block, %.2f context switches/block "
                      "(medians of %d)",
                      perBlockSeconds * 1e6, 1 / perBlockSeconds, cpu * 1e6, switches, settings.Repeats);
    };
    table.Add("1 kvuploader-cli --trace, Image4166 (" + std::to_string(blocks) + " blocks) unpaced",
              value(perBlock, Median(uploaderCpu), Median(uploaderSwitches)), "", "-");
    table.Add("1 floor: kv_floor, same receiver and blocks",
              value(floorPerBlock, Median(floorCpu), Median(floorSwitches)), "", "-");
    const double ratio = perBlock / floorPerBlock;
    table.Add("1 kvuploader-cli / floor", Printf("%.2fx", ratio), Printf("<= %.0fx", RatioGoal),
              Verdict(ratio <= RatioGoal));
    const double above = (perBlock - floorPerBlock) / BlockWireSeconds * 100;
    table.Add("1 above the floor, share of a block's wire time at 115200",
              Printf("%.3f %% (%.1f us of %.2f ms)", above, (perBlock - floorPerBlock) * 1e6,
                     BlockWireSeconds * 1e3),
              Printf("< %.0f %%", AboveFloorGoal), Verdict(above < AboveFloorGoal));
}

} // namespace kv::bench
