// kvuploader-cli station: the station's life (StationLife.h) on the command line. This file resolves the
// devices given, tends the engine in a loop that also reads the scans and turns signals into a stop or a
// reload, hands what the engine reports to the terminal view (StationView.h) and, under a service
// manager, tells it that the station is ready, its counts, and, from the loop that tends the engine, that
// it is alive.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/StationView.h"
#include "platform/IntervalTimer.h"
#include "platform/Registry.h"
#include "platform/ServiceNotify.h"
#include "platform/SignalWatcher.h"
#include "platform/WakeSignal.h"
#include "station/StationLife.h"
#include "stationoptions/StationReload.h"

#include <atomic>
#include <poll.h>
#include <unistd.h>

namespace kv::cli {

namespace {

// The service's status line: "12 completed, 1 failed, 3 running, 2 records to deliver".
std::string ServiceStatus(const Station::Counts& counts, std::size_t toDeliver) {
    return std::to_string(counts.Completed) + " completed, " + std::to_string(counts.Failed) + " failed, " +
           std::to_string(counts.Running) + " running, " + std::to_string(toDeliver) + " record" +
           (toDeliver == 1 ? "" : "s") + " to deliver";
}

// The station's lines on the command line: notes on stderr under the program's name, records whole on
// stderr, the delivery's summary on stdout.
class CliLines final : public StationLines {
public:
    void Note(LinePriority priority, const std::string& line) override { PrintNote(priority, line); }
    void Record(const std::string& line) override { PrintLine(stderr, LinePriority::Error, line); }
    void Summary(const std::string& line) override { PrintLine(stdout, LinePriority::Info, line); }
};

// The devices given, each as the path it stands for (a COM name's device); nothing (said) when one names
// no device.
std::optional<std::vector<std::string>> DevicePaths(const std::vector<std::string>& given,
                                                    const Registry& registry) {
    PortMap ports = LoadPortMap(registry);
    std::vector<std::string> paths;
    for (const std::string& device : given) {
        std::optional<std::string> path = ports.DeviceOf(device);
        if (!path) {
            PrintError("station: " + device + " names no device (give a path or a COM name with a device)");
            return std::nullopt;
        }
        paths.push_back(*path);
    }
    return paths;
}

// The loop that tends a started station until it is done: its units, the scans, the signals (a stop, a
// reload), the service manager's status and watchdog.
class StationLoop {
public:
    StationLoop(StationLife& life, Station& station, TerminalView& view, StationReloader reloader)
        : Life(life), Engine(station), View(view), Reloader(std::move(reloader)) {
        // The watchdog hears from this loop only, so that a loop that hangs stops the pings.
        if (Service.AliveInterval())
            Alive.emplace(*Service.AliveInterval());
    }

    void Run(const StationRun& run, CliLines& lines) {
        // A stop that came during the start (the watcher takes it at once) starts no unit.
        if (Signals.Signal() != 0)
            Engine.StopAll();
        // Scans typed ahead, or piped in, go to the first units: to the devices given here too.
        TakeScans();
        AddDevices(Engine, run);
        if (!run.WatchFolder.empty())
            PrintNote(LinePriority::Info, "watching " + run.WatchFolder + " for devices; Ctrl+C ends");
        Service.Ready();
        while (!TendOnce(lines))
            Wait();
        // Ending by itself, the station is stopping too; posting the last records may take a while.
        if (StopSignal == 0)
            Service.Stopping();
    }
    // Watched until the end: a stop while the last records are posted cuts that short too.
    const SignalWatcher& StopSignals() const { return Signals; }

private:
    // One round: true when the station is done.
    bool TendOnce(CliLines& lines) {
        if (Signals.Signal() != 0 && StopSignal == 0) {
            StopSignal = Signals.Signal();
            Service.Stopping();
            Engine.StopAll();
        }
        if (ReloadAsked.exchange(false) && StopSignal == 0) {
            Service.Reloading();
            Engine.Reload(ReadReload(Reloader, &lines));
            Service.Ready();
        }
        const bool done = Engine.Tend();
        const Station::Counts counts = Engine.GetCounts();
        if (View.Interactive())
            View.Redraw(counts);
        // The records to deliver change as the poster delivers them, also between units.
        const unsigned changes = Life.Delivery().Changes();
        if (!Told || counts.Completed != Told->Completed || counts.Failed != Told->Failed ||
            counts.Running != Told->Running || changes != ToldChanges) {
            Service.Status(ServiceStatus(counts, Life.Delivery().Pending().Waiting));
            Told = counts;
            ToldChanges = changes;
        }
        if (Alive && Alive->Expired())
            Service.Alive();
        return done;
    }
    void Wait() {
        std::vector<pollfd> waits{{Stopped.Handle(), POLLIN, 0}, {Life.Scans().Handle(), POLLIN, 0}};
        for (int handle : Engine.Handles())
            waits.push_back({handle, POLLIN, 0});
        if (Alive)
            waits.push_back({Alive->Handle(), POLLIN, 0});
        // The terminal view redraws the time left a few times a second; otherwise events wake us.
        poll(waits.data(), waits.size(), View.Interactive() ? 250 : -1);
        Stopped.Clear();
        if (waits[1].revents != 0)
            TakeScans();
    }
    void TakeScans() {
        std::string ended;
        for (const std::string& scan : Life.Scans().ReadReady(ended))
            View.ShowScan(Engine.Scan(scan));
        if (!ended.empty())
            PrintError(ended);
    }

    StationLife& Life;
    Station& Engine;
    TerminalView& View;
    const StationReloader Reloader;
    WakeSignal Stopped;
    std::atomic<bool> ReloadAsked{false};
    SignalWatcher Signals{[this] {
                              Stopped.Raise();
                              Life.Delivery().Stop();
                          },
                          [this] {
                              ReloadAsked = true;
                              Stopped.Raise();
                          }};
    const ServiceNotify Service;
    std::optional<IntervalTimer> Alive;
    int StopSignal = 0;
    std::optional<Station::Counts> Told;
    unsigned ToldChanges = 0; // the delivery's changes the status shows
};

} // namespace

int RunStation(StationOptions options, bool quiet, const std::filesystem::path& settings) {
    Registry registry(settings);
    const std::optional<std::vector<std::string>> paths = DevicePaths(options.Devices, registry);
    if (!paths)
        return ExitUsage;
    CliLines lines;
    StationLife life(lines);
    if (const std::optional<StartFailure> failed =
            life.Start(PlanOf(options, "kvuploader-cli station", ToolVersion(), *paths))) {
        PrintError(Placed(options, failed->Key, failed->Problem));
        return failed->Exit;
    }
    TerminalView view(quiet, isatty(STDOUT_FILENO) == 1);
    const StationRun run = life.Run();
    std::string problem;
    const StartedEngine started = StartEngine(run, view, problem);
    Station& station = *started.Engine;
    if (!problem.empty()) {
        PrintError(Placed(options, "watch", problem));
        return ExitUsage;
    }
    // --quiet, the command's own flag, is a key of the file too.
    StationLoop loop(
        life, station, view,
        ReloaderOf(
            options, [](CLI::App& table) { table.add_flag("--quiet"); }, {}, false, ToolVersion()));
    loop.Run(run, lines);
    if (!view.Interactive())
        view.PrintSummary(station.GetCounts());
    return life.End(StateOf(station), loop.StopSignals());
}

} // namespace kv::cli
