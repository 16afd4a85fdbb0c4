// kvuploader-cli station: the station engine (src/station) on the command line. This file resolves the
// devices given, prepares the firmware, the scanner, the records file and their delivery, feeds the scans
// it reads to the engine, turns signals into a stop, hands what the engine reports to the terminal view
// (StationView.h) and, under a service manager, tells it that the station is ready, its counts, and, from
// the loop that tends the engine, that it is alive.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/StationView.h"
#include "delivery/RecordDelivery.h"
#include "platform/IntervalTimer.h"
#include "platform/Registry.h"
#include "platform/ServiceNotify.h"
#include "platform/SignalWatcher.h"
#include "platform/WakeSignal.h"
#include "records/RecordOfRun.h"
#include "records/RecordsFile.h"
#include "station/LiveEvents.h"
#include "station/ScanInput.h"
#include "station/Station.h"
#include "station/StationEnd.h"
#include "station/StationNameLock.h"
#include "stationoptions/StationReload.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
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

// "2 scans not used: KV1, KV2".
std::string ScansNotUsed(const std::deque<std::string>& serials) {
    std::string line =
        std::to_string(serials.size()) + (serials.size() == 1 ? " scan" : " scans") + " not used: ";
    for (std::size_t i = 0; i < serials.size(); ++i)
        line += (i == 0 ? "" : ", ") + serials[i];
    return line;
}

// `systemctl reload` (ReloadStation): `options` are those in force, the reload's from now.
void Reload(StationOptions& options, Station& station, const ServiceNotify& service, StationEvents* events) {
    service.Reloading();
    // --quiet, the command's own flag, is a key of the file too.
    std::optional<ReloadedStation> reloaded = ReloadStation(
        options, [](CLI::App& table) { table.add_flag("--quiet"); }, {}, false,
        [](LinePriority priority, const std::string& line) {
            if (priority == LinePriority::Error)
                PrintError(line);
            else
                PrintNote(priority, line);
        });
    if (reloaded) {
        station.UseFirmware(std::move(reloaded->Firmware));
        station.SetRecordIdentity(RecordIdentityOf(reloaded->Options.Recording));
        station.UseUnitSettings(SettingsOf(reloaded->Options));
        options = std::move(reloaded->Options);
    }
    if (events)
        events->Reloaded(reloaded ? std::optional(RecordIdentityOf(options.Recording)) : std::nullopt);
    service.Ready();
}

// The records the file still refuses, again on stderr, to be added by hand; with a regular records file
// their intents keep them too, and the next start appends them. One that its intent could not keep is said
// apart: the next start finds only its intent, and records its unit as interrupted.
} // namespace

int RunStation(StationOptions options, bool quiet, const std::filesystem::path& settings) {
    Registry registry(settings);
    PortMap ports = LoadPortMap(registry);
    std::vector<std::string> devices;
    for (const std::string& given : options.Devices) {
        std::optional<std::string> device = ports.DeviceOf(given);
        if (!device) {
            PrintError("station: " + given + " names no device (give a path or a COM name with a device)");
            return ExitUsage;
        }
        devices.push_back(*device);
    }
    // Before anything is read or written: a second station of this name would mix its records with the
    // first's.
    StationNameLock nameLock;
    if (std::string problem =
            nameLock.Take(RecordIdentityOf(options.Recording).Station, "kvuploader-cli station");
        !problem.empty()) {
        PrintError("station: " + problem);
        return ExitUsage;
    }
    // With "-", standard output is the events' alone from here on.
    EventsOutput events;
    if (const std::string problem = events.Open(options.Events); !problem.empty()) {
        PrintError(Placed(options, "events", problem));
        return ExitUsage;
    }
    std::optional<FirmwareStore> firmware =
        LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (!firmware)
        return ExitFirmwareUnusable;
    ScanInput scanInput;
    if (std::string problem = scanInput.Open(options.Scans); !problem.empty()) {
        PrintError(Placed(options, "scanner", problem));
        return ExitPortUnavailable;
    }
    RecordsFile records;
    // Delivery's reports are retries, refusals and stops: warnings; what they lose ends in exit 8 or 9.
    std::optional<RecordDelivery> recording;
    if (!OpenRecording(options.Records, options.Recording, records, recording,
                       [](const std::string& line) { PrintNote(LinePriority::Warning, line); }))
        return ExitUsage;
    RecordDelivery& delivery = *recording;
    TerminalView view(quiet, isatty(STDOUT_FILENO) == 1);
    std::optional<StationEvents> liveEvents;
    if (events.IsOpen())
        liveEvents.emplace(view, events, RecordIdentityOf(options.Recording));
    Station station(SettingsOf(options), std::move(*firmware), records.IsOpen() ? &records : nullptr,
                    liveEvents ? static_cast<StationObserver&>(*liveEvents) : view,
                    RecordIdentityOf(options.Recording));
    station.SetDelivery(&delivery);
    if (!options.WatchDir.empty())
        if (const OsResult watched = station.Watch(options.WatchDir); !watched) {
            PrintError(
                Placed(options, "watch", "cannot watch " + options.WatchDir + ": " + watched.Reason()));
            return ExitUsage;
        }
    WakeSignal stopped;
    int stopSignal = 0;
    std::atomic<bool> reloadAsked{false};
    // Watched until the end: a stop while the last records are posted cuts that short too.
    SignalWatcher signals(
        [&] {
            stopped.Raise();
            delivery.Stop();
        },
        [&] {
            reloadAsked = true;
            stopped.Raise();
        });
    const ServiceNotify service;
    // The watchdog hears from this loop only, so that a loop that hangs stops the pings.
    std::optional<IntervalTimer> alive;
    if (service.AliveInterval())
        alive.emplace(*service.AliveInterval());
    const auto takeScans = [&] {
        std::string ended;
        for (const std::string& scan : scanInput.ReadReady(ended))
            view.ShowScan(station.Scan(scan));
        if (!ended.empty())
            PrintError(ended);
    };
    {
        // A stop that came during the start (the watcher takes it at once) starts no unit.
        if (signals.Signal() != 0)
            station.StopAll();
        // Scans typed ahead, or piped in, go to the first units: to the devices given here too.
        takeScans();
        for (std::size_t i = 0; i < devices.size(); ++i)
            station.Add(options.Devices[i], devices[i]);
        if (!options.WatchDir.empty())
            PrintNote(LinePriority::Info, "watching " + options.WatchDir + " for devices; Ctrl+C ends");
        service.Ready();
        std::optional<Station::Counts> told;
        unsigned toldChanges = 0; // the delivery's changes the status shows
        for (;;) {
            if (signals.Signal() != 0 && stopSignal == 0) {
                stopSignal = signals.Signal();
                service.Stopping();
                station.StopAll();
            }
            if (reloadAsked.exchange(false) && stopSignal == 0)
                Reload(options, station, service, liveEvents ? &*liveEvents : nullptr);
            bool done = station.Tend();
            const Station::Counts counts = station.GetCounts();
            if (view.Interactive())
                view.Redraw(counts);
            // The records to deliver change as the poster delivers them, also between units.
            const unsigned changes = delivery.Changes();
            if (!told || counts.Completed != told->Completed || counts.Failed != told->Failed ||
                counts.Running != told->Running || changes != toldChanges) {
                service.Status(ServiceStatus(counts, delivery.Pending().Waiting));
                told = counts;
                toldChanges = changes;
            }
            if (alive && alive->Expired())
                service.Alive();
            if (done)
                break;
            std::vector<pollfd> waits{{stopped.Handle(), POLLIN, 0}, {scanInput.Handle(), POLLIN, 0}};
            for (int handle : station.Handles())
                waits.push_back({handle, POLLIN, 0});
            if (alive)
                waits.push_back({alive->Handle(), POLLIN, 0});
            // The terminal view redraws the time left a few times a second; otherwise events wake us.
            poll(waits.data(), waits.size(), view.Interactive() ? 250 : -1);
            stopped.Clear();
            if (waits[1].revents != 0)
                takeScans();
        }
    }
    // A label scanned for no unit is said, so that nobody takes it for written.
    if (!station.ScansWaiting().empty())
        PrintNote(LinePriority::Warning, ScansNotUsed(station.ScansWaiting()));
    // Ending by itself, the station is stopping too; posting the last records may take a while.
    if (stopSignal == 0)
        service.Stopping();
    if (!view.Interactive())
        view.PrintSummary(station.GetCounts());
    // Nothing is lost: a record the file still refuses goes to stderr again, to be added by hand.
    const HeldRecordsText held =
        HeldRecordsLines(options.Records, station.UnwrittenRecords(),
                         records.IsRegularFile() ? station.UnwrittenRecords(true) : std::vector<UnitRecord>(),
                         records.IsRegularFile());
    for (const std::string& line : held.Summaries)
        PrintError(line);
    for (const std::string& line : held.Records)
        PrintLine(stderr, LinePriority::Error, line);
    // The line's commands do not change any unit's outcome; their failures are counted here.
    DeliveryResult delivered = delivery.Finish();
    for (const std::string& line : delivered.Summary())
        PrintLine(stdout, LinePriority::Info, line);
    if (stopSignal == 0)
        stopSignal = signals.Signal();
    return StationExitCode(station.GetCounts(), delivered, stopSignal);
}

} // namespace kv::cli
