// kvuploader-cli station: the station engine (src/station) on the command line. This file resolves the
// devices given, prepares the firmware, the scanner, the records file and their delivery, feeds the scans
// it reads to the engine, turns signals into a stop and hands what the engine reports to the terminal view
// (StationView.h).
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ScanInput.h"
#include "cli/StationView.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/WakeSignal.h"
#include "station/RecordDelivery.h"
#include "station/RecordOfRun.h"
#include "station/RecordsFile.h"
#include "station/Station.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace kv::cli {

int RunStation(const StationOptions& options, const ScanSource& scans, bool quiet) {
    Registry registry(Registry::DefaultPath());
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
    std::optional<FirmwareStore> firmware =
        LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (!firmware)
        return ExitFirmwareUnusable;
    ScanInput scanInput;
    if (std::string problem = scanInput.Open(scans); !problem.empty()) {
        PrintError(problem);
        return ExitPortUnavailable;
    }
    RecordsFile records;
    std::optional<DeliverySettings> deliverySettings =
        OpenRecording(options.Records, options.Recording, records);
    if (!deliverySettings)
        return ExitUsage;
    TerminalView view(quiet, isatty(STDOUT_FILENO) == 1);
    RecordDelivery delivery(*deliverySettings, [](const std::string& line) { PrintError(line); });
    StationSettings settings;
    settings.StallSeconds = options.StallSeconds;
    settings.TimeoutSeconds = options.TimeoutSeconds;
    settings.Units = options.Units;
    settings.SocketFolder = SocketFolder();
    settings.RequireSerial = options.RequireSerial;
    settings.SerialPattern = options.SerialPattern;
    settings.Scanner = scans.Scanner;
    Station station(settings, std::move(*firmware), records.IsOpen() ? &records : nullptr, view);
    station.SetRecordIdentity(RecordIdentityOf(options.Recording));
    station.SetDelivery(&delivery);
    if (!options.WatchDir.empty() && !station.Watch(options.WatchDir)) {
        PrintError("cannot watch " + options.WatchDir + ": " + std::strerror(errno));
        return ExitUsage;
    }
    WakeSignal stopped;
    int stopSignal = 0;
    // Watched until the end: a stop while the last records are posted cuts that short too.
    SignalWatcher signals([&] {
        stopped.Raise();
        delivery.Stop();
    });
    {
        for (std::size_t i = 0; i < devices.size(); ++i)
            station.Add(options.Devices[i], devices[i]);
        if (!options.WatchDir.empty())
            PrintError("watching " + options.WatchDir + " for devices; Ctrl+C ends");
        for (;;) {
            if (signals.Signal() != 0 && stopSignal == 0) {
                stopSignal = signals.Signal();
                station.StopAll();
            }
            bool done = station.Tend();
            if (view.Interactive())
                view.Redraw(station.GetCounts());
            if (done)
                break;
            std::vector<pollfd> waits{{stopped.Handle(), POLLIN, 0}, {scanInput.Handle(), POLLIN, 0}};
            for (int handle : station.Handles())
                waits.push_back({handle, POLLIN, 0});
            // The terminal view redraws the time left a few times a second; otherwise events wake us.
            poll(waits.data(), waits.size(), view.Interactive() ? 250 : -1);
            stopped.Clear();
            if (waits[1].revents != 0) {
                std::string ended;
                for (const std::string& scan : scanInput.Read(waits[1].revents, ended))
                    view.ShowScan(station.Scan(scan));
                if (!ended.empty())
                    PrintError(ended);
            }
        }
    }
    if (!view.Interactive())
        view.PrintSummary(station.GetCounts());
    // Nothing is lost: a record that is not in the file goes to stderr, to be added by hand.
    if (!view.Unrecorded().empty()) {
        std::string missing;
        for (const UnitRecord& record : view.Unrecorded())
            missing += (missing.empty() ? "" : ", ") + record.Device;
        PrintError("the records file " + options.Records + " lacks " +
                   std::to_string(view.Unrecorded().size()) + " unit(s): " + missing +
                   "; their records follow");
        for (const UnitRecord& record : view.Unrecorded())
            std::fputs(RecordLine(record).c_str(), stderr);
        std::fflush(stderr);
    }
    // The line's commands do not change any unit's outcome; their failures are counted here.
    DeliveryResult delivered = delivery.Finish();
    for (const std::string& line : delivered.Summary())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (stopSignal == 0)
        stopSignal = signals.Signal();
    Station::Counts counts = station.GetCounts();
    if (stopSignal != 0)
        return 128 + stopSignal;
    if (counts.Failed > 0 || counts.Completed == 0 || !view.Unrecorded().empty() || delivered.Lost > 0)
        return ExitUnitFailed;
    return delivered.Undelivered() ? ExitNotDelivered : ExitOk;
}

} // namespace kv::cli
