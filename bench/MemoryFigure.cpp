/*
 * Adds figure 4 from one update run of part 4933. The row shows the peak resident set the run
 * returns, in MB (kB / 1024) and in kB, with no goal. If the run reports a failure, a failed row
 * is added instead.
 */
#include "Figures.h"
#include "UpdateRuns.h"

namespace kv::bench {

void Memory(const Settings& settings, FigureTable& table) {
    Progress("PXA271 + FPGA (4933) unpaced, peak memory");
    UpdateRun run = RunUpdate(settings, {"4933"}, false, seconds(120));
    if (!run.Failure.empty())
        return table.Fail("4 peak RSS: kvuploader-cli, PXA271 + FPGA (4933)", run.Failure);
    table.Add("4 peak RSS: kvuploader-cli, PXA271 + FPGA (4933) unpaced",
              Printf("%.1f MB (%ld kB)", static_cast<double>(run.PeakRssKb) / 1024, run.PeakRssKb),
              "none set", "-");
}

} // namespace kv::bench
