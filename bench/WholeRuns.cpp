// kv_whole_runs: whole update runs of the real programs on pseudo-terminals (kvsim as the receiver,
// kvuploader-cli as the uploader, kv_floor as the least an uploader can do), and the one table of figures
// that `make bench` prints: the software's time per block against the floor, the wire efficiency of paced
// runs, the CPU used while connected and while handshaking, the peak memory of a two-stage run, and the
// production station's many units at once against one alone and its CPU while it waits for devices.
//
//   kv_whole_runs [--sim PATH] [--cli PATH] [--floor PATH] [--gui PATH] [--repeat N] [--quick]
//
// Every child runs under a deadline and is ended when a run fails; settings go to a temporary folder.
// Progress goes to stderr, the table to stdout. Exit 0 when every figure was measured (met or missed),
// 1 when a run failed, 2 for a bad command line.
#include "ChildProcess.h"
#include "FigureTable.h"
#include "TraceFigures.h"
#include "protocol/LinkLayout.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::bench {

namespace {

using std::chrono::seconds;

constexpr double FastBaud = kv::TransferBaud;
// One block on the wire at the transfer speed: an "SX" frame out, the acknowledgement back.
constexpr double BlockWireSeconds = (kv::BlockFrameSize + kv::AckFrameSize) * 10 / FastBaud;
constexpr double RatioGoal = 3;         // the uploader's time per block within 3x the floor's
constexpr double AboveFloorGoal = 1;    // percent of a block's wire time
constexpr double EfficiencyGoal = 1.02; // total time over wire time
constexpr double PacedFloorGoal = 0.3;  // percent: the paced Image4166 run's block time over the floor's
constexpr int PacedPairs = 3;           // alternating paced Image4166 runs of the uploader and the floor
constexpr double IdleCpuGoal = 1;       // percent of one core
constexpr auto CpuWindow = seconds(10);
constexpr auto Settle = seconds(1);
constexpr auto StartLimit = seconds(5);
constexpr auto EndLimit = seconds(15);
constexpr int CliPort = 3;
// The simulated line hands over each byte when its time on the wire has passed. Timed waits are late by
// up to the timer slack (50 us by default), once or twice a frame; kvsim gets the least, so that its lateness
// does not count against the uploader.
constexpr unsigned long SimTimerSlackNs = 1;

struct Settings {
    std::string Sim = KV_SIM_PATH;
    std::string Cli = KV_CLI_PATH;
    std::string Floor = KV_FLOOR_PATH;
    std::string Gui;
    int Repeats = 7;
    bool Quick = false; // leave out the paced runs
    std::string Temp;   // the run's temporary folder
};

void Progress(const std::string& text) {
    std::fprintf(stderr, "kv_whole_runs: %s\n", text.c_str());
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of("\r\n") + 1);
    std::size_t start = trimmed.find_last_of('\n');
    return start == std::string::npos ? trimmed : trimmed.substr(start + 1);
}

// "kvsim: exit 1 (failed: 3 of 1666 blocks arrived)": why a child did not do its part.
std::string Describe(const ChildProcess& child) {
    std::string why = LastLine(child.Err());
    if (why.empty())
        why = LastLine(child.Out());
    return child.Name() + ": " + child.Outcome() + (why.empty() ? "" : " (" + why + ")");
}

// Starts kvsim with the options and learns its terminal from the first line of its output.
std::string StartReceiver(const Settings& settings, ChildProcess& sim, std::vector<std::string> options,
                          std::string& terminal) {
    options.insert(options.begin(), settings.Sim);
    options.insert(options.end(), {"--linger", "2"});
    if (!sim.Start(options, {}, SimTimerSlackNs))
        return sim.Failure();
    auto hasLine = [](const std::string& out, const std::string&) {
        return out.find('\n') != std::string::npos;
    };
    if (!sim.WaitForOutput(hasLine, Clock::now() + StartLimit))
        return "kvsim did not name its terminal; " + Describe(sim);
    terminal = sim.Out().substr(0, sim.Out().find('\n'));
    return "";
}

// kvsim's options for a receiver that answers with the part, its bytes paced by the wire or not.
std::vector<std::string> PlayPart(const std::string& part, bool paced) {
    std::vector<std::string> options = {"--part", part};
    if (paced)
        options.push_back("--pace");
    return options;
}

// After the uploader has ended: the receiver must end too, having verified the whole firmware.
std::string ReceiverVerdict(ChildProcess& sim) {
    if (!sim.Wait(Clock::now() + EndLimit))
        return "kvsim did not end after the run";
    if (sim.ExitCode() != 0 || sim.Out().find("verified:") == std::string::npos)
        return Describe(sim);
    return "";
}

double CpuSecondsOf(const rusage& usage) {
    auto secondsOf = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// Every time one of the process's threads left the CPU: it went to sleep (voluntary) or was preempted.
double ContextSwitchesOf(const rusage& usage) {
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

struct UpdateRun {
    std::string Failure;
    TraceFigures Trace;
    long PeakRssKb = 0;
    double Cpu = 0;             // the uploader's whole run, all threads
    double ContextSwitches = 0; // the same
    double SwitchesPerBlock() const { return Trace.Blocks > 0 ? ContextSwitches / Trace.Blocks : 0; }
};

// One whole kvuploader-cli update against kvsim playing the part, with or without paced bytes and trace.
UpdateRun RunUpdate(const Settings& settings, const std::string& part, bool paced, bool traced,
                    seconds limit) {
    static int runs = 0;
    UpdateRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartReceiver(settings, sim, PlayPart(part, paced), terminal); !run.Failure.empty())
        return run;
    const std::string trace = settings.Temp + "/trace-" + std::to_string(++runs) + ".txt";
    std::vector<std::string> cli = {settings.Cli, "update", "--port",    std::to_string(CliPort),
                                    "--device",   terminal, "--timeout", std::to_string(limit.count())};
    if (traced)
        cli.insert(cli.end(), {"--trace", trace});
    ChildProcess uploader;
    if (!uploader.Start(cli)) {
        run.Failure = uploader.Failure();
        return run;
    }
    if (!uploader.Wait(Clock::now() + limit + EndLimit)) {
        run.Failure =
            "kvuploader-cli did not end within " + std::to_string((limit + EndLimit).count()) + " s";
        return run;
    }
    if (uploader.ExitCode() != 0) {
        run.Failure = Describe(uploader);
        return run;
    }
    if (run.Failure = ReceiverVerdict(sim); !run.Failure.empty())
        return run;
    run.PeakRssKb = uploader.Usage().ru_maxrss;
    run.Cpu = CpuSecondsOf(uploader.Usage());
    run.ContextSwitches = ContextSwitchesOf(uploader.Usage());
    if (traced) {
        run.Trace = ReadTraceFigures(trace);
        run.Failure = run.Trace.Failure;
        std::error_code error;
        std::filesystem::remove(trace, error);
    }
    return run;
}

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

FloorRun RunFloor(const Settings& settings, const std::string& part, bool paced, seconds limit) {
    FloorRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartReceiver(settings, sim, PlayPart(part, paced), terminal); !run.Failure.empty())
        return run;
    ChildProcess floor;
    if (!floor.Start({settings.Floor, terminal, part})) {
        run.Failure = floor.Failure();
        return run;
    }
    if (!floor.Wait(Clock::now() + limit)) {
        run.Failure = "kv_floor did not end within " + std::to_string(limit.count()) + " s";
        return run;
    }
    if (floor.ExitCode() != 0 ||
        std::sscanf(floor.Out().c_str(), "blocks %zu seconds %lf bytes %zu baud %u", &run.Blocks,
                    &run.Seconds, &run.WireBytes, &run.Baud) != 4 ||
        run.Blocks == 0 || run.Baud == 0) {
        run.Failure = Describe(floor);
        return run;
    }
    run.Cpu = CpuSecondsOf(floor.Usage());
    run.ContextSwitches = ContextSwitchesOf(floor.Usage());
    run.Failure = ReceiverVerdict(sim);
    return run;
}

// Figure 1: the software's own time per block, unpaced, against the floor on the same receiver. The runs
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
        UpdateRun run = RunUpdate(settings, part, false, true, seconds(60));
        if (!run.Failure.empty())
            return table.Fail(label, run.Failure);
        blocks = run.Trace.Blocks;
        uploader.push_back(run.Trace.SecondsPerBlock());
        uploaderCpu.push_back(run.Cpu / static_cast<double>(blocks));
        uploaderSwitches.push_back(run.SwitchesPerBlock());
        FloorRun base = RunFloor(settings, part, false, seconds(60));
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
    auto value = [&](double blockSeconds, double cpu, double switches) {
        return Printf("%.1f us/block, %.0f blocks/s; CPU %.1f us/block, %.2f context switches/block "
                      "(medians of %d)",
                      blockSeconds * 1e6, 1 / blockSeconds, cpu * 1e6, switches, settings.Repeats);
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

// Figure 2: with bytes taking their time on the wire, how close the run comes to the wire's own time.
// The floor over the same paced line shows what the simulated line and the kernel cost by themselves.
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
    if (settings.Quick) {
        for (const Paced& paced : runs)
            table.Add(paced.Label, "skipped (--quick)", goal, "-");
        table.Add(floorLabel, "skipped (--quick)", "", "-");
        return;
    }
    std::optional<UpdateRun> image4166;
    for (const Paced& paced : runs) {
        Progress(std::string("part ") + paced.Part + " paced, " + paced.Expected);
        UpdateRun run = RunUpdate(settings, paced.Part, true, true, paced.Limit);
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

    // The uploader's own share on the paced line: its first block to completion against the floor's first
    // block to last acknowledgement, over the same blocks. Single runs swing by more than the goal on a
    // busy machine, so the two alternate and the median of each pair's ratio counts.
    std::vector<double> ratios;
    std::vector<double> aboveSeconds; // per block
    std::vector<double> floorEfficiency;
    std::vector<double> floorSwitches;
    std::vector<double> uploaderSwitches;
    for (int k = 0; k < PacedPairs && image4166; ++k) {
        if (k > 0) {
            Progress(Printf("part 41S6 paced, pair %d of %d, about 45 s", k + 1, PacedPairs));
            image4166 = RunUpdate(settings, "41S6", true, true, seconds(90));
            if (!image4166->Failure.empty())
                return table.Fail("2 kvuploader-cli against the floor, Image4166 (41S6) paced",
                                  image4166->Failure);
        } else {
            Progress("the floor on part 41S6 paced, about 22 s");
        }
        FloorRun floor = RunFloor(settings, "41S6", true, seconds(90));
        if (!floor.Failure.empty())
            return table.Fail(floorLabel, floor.Failure);
        const std::size_t blocks = floor.Blocks;
        if (image4166->Trace.Blocks != blocks)
            return table.Fail(floorLabel, Printf("the floor sent %zu blocks, the uploader %zu", blocks,
                                                 image4166->Trace.Blocks));
        const double taken = image4166->Trace.Completed - image4166->Trace.FirstBlock;
        ratios.push_back(taken / floor.Seconds);
        aboveSeconds.push_back((taken - floor.Seconds) / static_cast<double>(blocks));
        floorEfficiency.push_back(floor.Efficiency());
        floorSwitches.push_back(floor.SwitchesPerBlock());
        uploaderSwitches.push_back(image4166->SwitchesPerBlock());
    }
    if (ratios.empty())
        return;
    const double above = (Median(ratios) - 1) * 100;
    table.Add(Printf("%s at %.0f", floorLabel, FastBaud),
              Printf("%.4f, %.2f context switches/block (medians of %d)", Median(floorEfficiency),
                     Median(floorSwitches), PacedPairs),
              "", "-");
    table.Add(
        "2 kvuploader-cli against the floor, Image4166 (41S6) paced",
        Printf("%+.2f %% (%.0f us/block; %.2f context switches/block against the floor's %.2f; medians of "
               "%d pairs, from %+.2f to %+.2f %%)",
               above, Median(aboveSeconds) * 1e6, Median(uploaderSwitches), Median(floorSwitches), PacedPairs,
               (*std::min_element(ratios.begin(), ratios.end()) - 1) * 100,
               (*std::max_element(ratios.begin(), ratios.end()) - 1) * 100),
        Printf("<= %.1f %%", PacedFloorGoal), Verdict(above <= PacedFloorGoal));
}

struct CpuRun {
    std::string Failure;
    double Cpu = 0;       // utime + stime over the window, seconds
    double Scheduled = 0; // the scheduler's account over the window, seconds
    double Wall = 0;
    std::size_t Handshakes = 0;
    double Percent() const { return Cpu / Wall * 100; }
};

using OutputReady = std::function<bool(const std::string& out, const std::string& err)>;

// The CPU a running program uses over CpuWindow, once it has started (its output says so) and settled;
// count() tells how many of the events it makes have happened so far, when given.
CpuRun MeasureCpu(ChildProcess& program, const OutputReady& started,
                  const std::function<std::size_t()>& count = {}) {
    CpuRun run;
    if (!program.WaitForOutput(started, Clock::now() + StartLimit) || program.Wait(Clock::now() + Settle)) {
        run.Failure = program.Name() + " did not start up; " + Describe(program);
        return run;
    }
    const auto start = Clock::now();
    const double cpu = program.CpuSeconds();
    const double scheduled = program.ScheduledSeconds();
    const std::size_t events = count ? count() : 0;
    if (program.Wait(start + CpuWindow)) {
        run.Failure = program.Name() + " ended early; " + Describe(program);
        return run;
    }
    run.Cpu = program.CpuSeconds() - cpu;
    run.Scheduled = program.ScheduledSeconds() - scheduled;
    run.Wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.Handshakes = count ? count() - events : 0;
    if (cpu < 0 || scheduled < 0)
        run.Failure = "cannot read the CPU account in /proc";
    return run;
}

// kvuploader-cli connected to a receiver that never answers: over a window after start-up, the CPU it uses
// just connected (monitor) or calling the receiver every 300 ms (update).
CpuRun QuietLine(const Settings& settings, bool handshaking) {
    CpuRun run;
    ChildProcess sim;
    std::string terminal;
    if (run.Failure = StartReceiver(settings, sim, {"--part", "QT", "--silent"}, terminal);
        !run.Failure.empty())
        return run;
    const std::string trace = settings.Temp + "/handshakes.txt";
    std::vector<std::string> cli = {settings.Cli, handshaking ? "update" : "monitor",
                                    "--port",     std::to_string(CliPort),
                                    "--device",   terminal};
    if (handshaking)
        cli.insert(cli.end(), {"--timeout", "120", "--trace", trace});
    ChildProcess uploader;
    if (!uploader.Start(cli)) {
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

// Figure 3.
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

// Figure 4.
void Memory(const Settings& settings, FigureTable& table) {
    Progress("PXA271 + FPGA (4933) unpaced, peak memory");
    UpdateRun run = RunUpdate(settings, "4933", false, false, seconds(120));
    if (!run.Failure.empty())
        return table.Fail("4 peak RSS: kvuploader-cli, PXA271 + FPGA (4933)", run.Failure);
    table.Add("4 peak RSS: kvuploader-cli, PXA271 + FPGA (4933) unpaced",
              Printf("%.1f MB (%ld kB)", static_cast<double>(run.PeakRssKb) / 1024, run.PeakRssKb),
              "none set", "-");
}

// ---- Figure 5: the desktop window ------------------------------------------------------------------------
// The window's figures (its CPU idle and handshaking, its peak RSS, the longest gap between two event-loop
// iterations during a transfer) come from the window benchmark, named by --gui:
//   QT_QPA_PLATFORM=offscreen KVUPLOADER_SIM=<kvsim> kv_window_bench --measure
// prints its rows on stdout as lines beginning "window: ", which go into the table as they stand.
// Without --gui (a build without the window) the window is left to the README.
constexpr const char* WindowRowPrefix = "window: ";
constexpr auto WindowLimit = seconds(300);

void WindowFigures(const Settings& settings, FigureTable& table) {
    if (settings.Gui.empty()) {
        table.Note("window figures: see README");
        return;
    }
    Progress("the window's measuring mode");
    ChildProcess window;
    if (!window.Start({settings.Gui, "--measure"},
                      {"QT_QPA_PLATFORM=offscreen", "KVUPLOADER_SIM=" + settings.Sim})) {
        table.Fail("5 window figures", window.Failure());
        return;
    }
    if (!window.Wait(Clock::now() + WindowLimit) || window.ExitCode() != 0) {
        window.Stop();
        table.Fail("5 window figures", Describe(window));
        return;
    }
    std::size_t rows = 0;
    std::size_t at = 0;
    const std::string& out = window.Out();
    while (at < out.size()) {
        std::size_t end = std::min(out.find('\n', at), out.size());
        std::string line = out.substr(at, end - at);
        if (line.starts_with(WindowRowPrefix)) {
            table.Note(line);
            ++rows;
        }
        at = end + 1;
    }
    if (rows == 0)
        table.Fail("5 window figures", "the measuring mode printed no \"window: \" rows");
}
// ---- end of figure 5 -------------------------------------------------------------------------------------

// ---- Figure 6: the production station --------------------------------------------------------------------
constexpr int StationPaced = 4;          // paced receivers updated at once
constexpr int StationCrowd = 16;         // unpaced receivers updated at once
constexpr double StationTimeGoal = 1.03; // the paced units' end, all at once over one alone
constexpr double StationCpuGoal = 1.2;   // CPU per block, all at once over one alone
constexpr double IdleStationGoal = 0.1;  // percent of one core

struct StationRun {
    std::string Failure;
    double Seconds = 0;     // from starting the station to its end
    double Cpu = 0;         // the station's whole run, all threads
    std::size_t Blocks = 0; // arrived at all receivers together
    double CpuPerBlock() const { return Blocks > 0 ? Cpu / static_cast<double>(Blocks) : 0; }
};

// One kvuploader-cli station updating `units` receivers at once, each playing the part; every unit must
// complete and every receiver verify the whole firmware.
StationRun RunStation(const Settings& settings, const std::string& part, bool paced, int units,
                      seconds limit) {
    StationRun run;
    std::list<ChildProcess> receivers;
    std::vector<std::string> cli = {settings.Cli, "station", "--quiet", "--timeout",
                                    std::to_string(limit.count())};
    for (int k = 0; k < units; ++k) {
        std::string terminal;
        if (run.Failure = StartReceiver(settings, receivers.emplace_back(), PlayPart(part, paced), terminal);
            !run.Failure.empty())
            return run;
        cli.push_back(terminal);
    }
    ChildProcess station;
    const auto start = Clock::now();
    if (!station.Start(cli)) {
        run.Failure = station.Failure();
        return run;
    }
    if (!station.Wait(start + limit + EndLimit)) {
        run.Failure =
            "kvuploader-cli station did not end within " + std::to_string((limit + EndLimit).count()) + " s";
        return run;
    }
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (station.ExitCode() != 0) {
        run.Failure = Describe(station);
        return run;
    }
    for (ChildProcess& sim : receivers) {
        if (run.Failure = ReceiverVerdict(sim); !run.Failure.empty())
            return run;
        const std::size_t at = sim.Out().find("received: ");
        std::size_t blocks = 0;
        if (at == std::string::npos || std::sscanf(sim.Out().c_str() + at, "received: %zu", &blocks) != 1) {
            run.Failure = "kvsim did not say how many blocks arrived";
            return run;
        }
        run.Blocks += blocks;
    }
    run.Cpu = CpuSecondsOf(station.Usage());
    return run;
}

// A station watching an empty folder: the CPU it uses waiting for devices.
CpuRun IdleStation(const Settings& settings) {
    const std::string folder = settings.Temp + "/devices";
    std::filesystem::create_directories(folder);
    ChildProcess station;
    if (!station.Start({settings.Cli, "station", "--watch", folder})) {
        CpuRun run;
        run.Failure = station.Failure();
        return run;
    }
    auto watching = [](const std::string&, const std::string& err) {
        return err.find("watching") != std::string::npos;
    };
    return MeasureCpu(station, watching);
}

// Figure 6: many units at once against one alone, run back to back. The paced pair takes about 46 s and
// its ratio swings by a few tenths of a percent, far inside the goal, so one pair is enough; the unpaced
// pairs are short and swing by more, so they repeat as figure 1 does and the medians count.
void StationFigures(const Settings& settings, FigureTable& table) {
    const std::string part = "41S6";
    const std::string timeLabel =
        Printf("6 station: %d paced Image4166 (41S6) at once over 1 alone, at %.0f", StationPaced, FastBaud);
    const std::string timeGoal = Printf("<= %.2f", StationTimeGoal);
    if (settings.Quick) {
        table.Add(timeLabel, "skipped (--quick)", timeGoal, "-");
    } else {
        Progress(Printf("station, part 41S6 paced, 1 unit and then %d at once, about 46 s", StationPaced));
        const StationRun alone = RunStation(settings, part, true, 1, seconds(90));
        if (!alone.Failure.empty())
            return table.Fail(timeLabel, alone.Failure);
        const StationRun crowd = RunStation(settings, part, true, StationPaced, seconds(90));
        if (!crowd.Failure.empty())
            return table.Fail(timeLabel, crowd.Failure);
        const double ratio = crowd.Seconds / alone.Seconds;
        table.Add(timeLabel,
                  Printf("%.4f (station start to end: %.2f s for %d units, %.2f s for 1)", ratio,
                         crowd.Seconds, StationPaced, alone.Seconds),
                  timeGoal, Verdict(ratio <= StationTimeGoal));
    }

    const std::string cpuLabel =
        Printf("6 station: CPU per block, %d unpaced Image4166 (41S6) at once over 1 alone", StationCrowd);
    std::vector<double> ratios;
    std::vector<double> one;
    std::vector<double> many;
    Progress(Printf("station, part 41S6 unpaced, 1 unit and then %d at once, %d pairs", StationCrowd,
                    settings.Repeats));
    for (int k = 0; k < settings.Repeats; ++k) {
        const StationRun alone = RunStation(settings, part, false, 1, seconds(60));
        if (!alone.Failure.empty())
            return table.Fail(cpuLabel, alone.Failure);
        const StationRun crowd = RunStation(settings, part, false, StationCrowd, seconds(120));
        if (!crowd.Failure.empty())
            return table.Fail(cpuLabel, crowd.Failure);
        one.push_back(alone.CpuPerBlock());
        many.push_back(crowd.CpuPerBlock());
        ratios.push_back(crowd.CpuPerBlock() / alone.CpuPerBlock());
    }
    const double ratio = Median(ratios);
    table.Add(cpuLabel,
              Printf("%.2fx (station CPU over blocks: %.1f us/block for %d units, %.1f for 1; medians of %d "
                     "pairs, from %.2fx to %.2fx)",
                     ratio, Median(many) * 1e6, StationCrowd, Median(one) * 1e6, settings.Repeats,
                     *std::min_element(ratios.begin(), ratios.end()),
                     *std::max_element(ratios.begin(), ratios.end())),
              Printf("<= %.1fx", StationCpuGoal), Verdict(ratio <= StationCpuGoal));

    Progress("CPU of an idle station, " + std::to_string(CpuWindow.count()) + " s");
    const std::string idleLabel = "6 idle CPU: kvuploader-cli station --watch, empty folder";
    const CpuRun idle = IdleStation(settings);
    if (!idle.Failure.empty())
        return table.Fail(idleLabel, idle.Failure);
    // The clock-tick account is too coarse for this goal; the scheduler's counts nanoseconds.
    const double percent = idle.Scheduled / idle.Wall * 100;
    table.Add(idleLabel,
              Printf("%.3f %% of a core: %.2f ms scheduled in %.1f s (utime+stime: %.0f ms)", percent,
                     idle.Scheduled * 1e3, idle.Wall, idle.Cpu * 1e3),
              Printf("< %.1f %%", IdleStationGoal), Verdict(percent < IdleStationGoal));
}
// ---- end of figure 6 -------------------------------------------------------------------------------------

int Usage(const char* why) {
    std::fprintf(
        stderr,
        "kv_whole_runs: %s\nusage: kv_whole_runs [--sim PATH] [--cli PATH] [--floor PATH] [--gui PATH] "
        "[--repeat N] [--quick]\n",
        why);
    return 2;
}

int Main(int argc, char** argv) {
    Settings settings;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const bool hasValue = k + 1 < argc;
        if (option == "--quick")
            settings.Quick = true;
        else if (option == "--sim" && hasValue)
            settings.Sim = argv[++k];
        else if (option == "--cli" && hasValue)
            settings.Cli = argv[++k];
        else if (option == "--floor" && hasValue)
            settings.Floor = argv[++k];
        else if (option == "--gui" && hasValue)
            settings.Gui = argv[++k];
        else if (option == "--repeat" && hasValue && std::atoi(argv[k + 1]) > 0)
            settings.Repeats = std::atoi(argv[++k]);
        else
            return Usage(("unknown or incomplete option " + option).c_str());
    }
    TempFolder temp;
    if (!temp.Ok())
        return Usage("cannot make a temporary folder");
    settings.Temp = temp.Get();
    // Settings of every program go to the temporary folder, never to the user's.
    const std::string config = settings.Temp + "/config";
    std::filesystem::create_directories(config);
    setenv("KVUPLOADER_CONFIG_HOME", config.c_str(), 1);

    FigureTable table;
    SoftwareCost(settings, table);
    WireEfficiency(settings, table);
    IdleCost(settings, table);
    Memory(settings, table);
    WindowFigures(settings, table);
    StationFigures(settings, table);
    table.Print("== whole runs: kvsim and kvuploader-cli on pseudo-terminals, " +
                std::to_string(std::thread::hardware_concurrency()) + " cores");
    return table.HasFailures() ? 1 : 0;
}

} // namespace

} // namespace kv::bench

int main(int argc, char** argv) {
    return kv::bench::Main(argc, argv);
}
