#include "CpuWindow.h"
#include "Figures.h"
#include "TraceFigures.h"

#include <functional>
#include <string>
#include <vector>

namespace kv::bench {

namespace {

constexpr double IdleCpuGoal = 1; // percent of one core

// kvuploader-cli connected to a receiver that never answers: over a window after start-up, the CPU it uses
// just connected (monitor) or calling the receiver every 300 ms (update).
CpuRun QuietLine(const Settings& settings, bool handshaking) {
    CpuRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartSilentReceiver(settings, sim, terminal); !run.Failure.empty())
        return run;
    const std::string trace = settings.Temp + "/handshakes.txt";
    std::vector<std::string> cli = {settings.Cli, handshaking ? "update" : "monitor",
                                    "--port",     std::to_string(CliPort),
                                    "--device",   terminal};
    if (handshaking)
        cli.insert(cli.end(), {"--timeout", "120", "--trace", trace});
    ChildProcess uploader;
    if (!uploader.Start(cli, {.Environment = settings.Environment})) {
        run.Failure = uploader.Failure();
        return run;
    }
    // Started: monitor says so on stderr; update has printed its opening lines.
    auto started = [&](const std::string& out, const std::string& err) {
        return handshaking ? out.find("Your serial port is") != std::string::npos
                           : err.find("monitoring") != std::string::npos;
    };
    std::function<std::size_t()> handshakes;
    if (handshaking)
        handshakes = [&] { return CountHandshakes(trace); };
    return MeasureCpu(uploader, started, handshakes);
}

} // namespace

void IdleCost(const Settings& settings, FigureTable& table) {
    Progress("CPU of kvuploader-cli on a silent line, 2 x " + std::to_string(CpuWindow.count()) + " s");
    auto value = [](const CpuRun& run) {
        return Printf("%.2f %% of a core: %.0f ms utime+stime in %.1f s (scheduler: %.1f ms)", run.Percent(),
                      run.Cpu * 1e3, run.Wall, run.Scheduled * 1e3);
    };
    const CpuRun idle = QuietLine(settings, false);
    if (!idle.Failure.empty())
        table.Fail("3 idle CPU: monitor, connected", idle.Failure);
    else
        table.Add("3 idle CPU: kvuploader-cli monitor, connected, nothing arriving", value(idle),
                  Printf("< %.0f %%", IdleCpuGoal), Verdict(idle.Percent() < IdleCpuGoal));

    const CpuRun calling = QuietLine(settings, true);
    if (calling.Failure.empty() && calling.Handshakes == 0)
        return table.Fail("3 handshaking CPU: update, silent receiver", "no handshake went out");
    if (!calling.Failure.empty())
        return table.Fail("3 handshaking CPU: update, silent receiver", calling.Failure);
    table.Add("3 handshaking CPU: kvuploader-cli update --trace, silent receiver", value(calling),
              Printf("< %.0f %%", IdleCpuGoal), Verdict(calling.Percent() < IdleCpuGoal));
    // A handshake's own work: the timer tick, the frame, the hand-over to the write thread and one write.
    // What the connected line costs anyway (the idle run's rate) is taken off.
    const double idleRate = idle.Failure.empty() ? idle.Scheduled / idle.Wall : 0;
    const double perHandshake =
        (calling.Scheduled - idleRate * calling.Wall) / static_cast<double>(calling.Handshakes);
    table.Add(
        "3 CPU per handshake beyond the idle line (scheduler account)",
        Printf("%.0f us (%zu handshakes in %.1f s)", perHandshake * 1e6, calling.Handshakes, calling.Wall),
        "-", "-");
}

} // namespace kv::bench
