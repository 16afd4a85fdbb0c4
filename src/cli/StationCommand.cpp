// kvuploader-cli station: a terminal view of the station engine (src/station). This file resolves the
// devices given, opens the records file, turns signals into a stop and shows what the engine reports:
// off a terminal one line per event, on a terminal the running units redrawn in place below a line of
// each unit that ended.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/WakeSignal.h"
#include "station/RecordDelivery.h"
#include "station/RecordsFile.h"
#include "station/Station.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

class TerminalView final : public StationObserver {
public:
    TerminalView(bool quiet, bool terminal) : Quiet(quiet), Terminal(terminal) {}

    bool Interactive() const { return Terminal && !Quiet; }
    // The running units and the summary, redrawn in place below the lines of the units that ended.
    void Redraw(const Station::Counts& counts);
    // The last line of a station that is not on a terminal: how many units completed and failed.
    void PrintSummary(const Station::Counts& counts) const;
    // The records of the units that ended without their record in the file.
    const std::vector<UnitRecord>& Unrecorded() const { return Missing; }

private:
    struct Shown {
        UnitStatus Status;
        int ReportedQuarter = 0; // the last 25 % step printed
        bool ReportedPart = false;
    };

    void OnUnitStarted(const UnitStatus& status) override;
    void OnUnitChanged(const UnitStatus& status) override;
    void OnUnitEnded(const UnitStatus& status, const UnitRecord& record, bool recorded) override;
    void OnDeviceRemoved(const std::string&) override {}
    void OnNotice(const std::string& text) override { PrintError(text); }

    void Print(const UnitStatus& status, const std::string& event) const;

    const bool Quiet;
    const bool Terminal;
    std::map<int, Shown> Running;   // by id, which is the order the units started in
    std::vector<std::string> Ended; // not drawn yet
    std::vector<UnitRecord> Missing;
    int DrawnLines = 0;
};

// The terminal's height in rows.
int TerminalRows() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
}

// How many quarters of the image went out (0 to 4).
int Quarters(const UnitStatus& status) {
    return status.Upper ? static_cast<int>(std::uint64_t(status.Position) * 4 / status.Upper) : 0;
}

std::string Summary(const Station::Counts& counts) {
    return std::to_string(counts.Completed) + " completed / " + std::to_string(counts.Failed) + " failed / " +
           std::to_string(counts.Running) + " running";
}

void TerminalView::OnUnitStarted(const UnitStatus& status) {
    Running[status.Id] = Shown{status};
    if (!Interactive() && !Quiet)
        Print(status, "started (" + status.Tty + ")");
}

void TerminalView::OnUnitChanged(const UnitStatus& status) {
    Shown& shown = Running[status.Id];
    shown.Status = status;
    if (Interactive() || Quiet)
        return;
    if (!status.PartNumber.empty() && !shown.ReportedPart) {
        shown.ReportedPart = true;
        Print(status, "part number " + status.PartNumber);
    }
    for (; shown.ReportedQuarter < Quarters(status) && shown.ReportedQuarter < 3; ++shown.ReportedQuarter)
        Print(status, std::to_string((shown.ReportedQuarter + 1) * 25) + " %");
}

void TerminalView::OnUnitEnded(const UnitStatus& status, const UnitRecord& record, bool recorded) {
    Running.erase(status.Id);
    if (!recorded)
        Missing.push_back(record);
    bool completed = *status.Outcome == RunOutcome::Completed;
    // An interrupted unit's detail begins with the word.
    std::string outcome = completed ? std::string("completed")
                          : *status.Outcome == RunOutcome::Interrupted
                              ? status.Detail
                              : OutcomeName(*status.Outcome) + std::string(": ") + status.Detail;
    if (Interactive())
        Ended.push_back(status.Device + "  " + outcome);
    else if (!Quiet || !completed)
        Print(status, outcome);
}

void TerminalView::Print(const UnitStatus& status, const std::string& event) const {
    std::printf("%s: %s\n", status.Device.c_str(), event.c_str());
    std::fflush(stdout);
}

void TerminalView::PrintSummary(const Station::Counts& counts) const {
    std::printf("%s\n", Summary(counts).c_str());
    std::fflush(stdout);
}

void TerminalView::Redraw(const Station::Counts& counts) {
    std::string screen;
    if (DrawnLines > 0)
        screen += "\033[" + std::to_string(DrawnLines) + "F";
    for (const std::string& line : Ended)
        screen += "\033[K" + line + "\n";
    Ended.clear();
    // Only what fits below the cursor's reach is redrawn: the units sending blocks first, then those
    // still waiting, then how many more there are.
    std::vector<const UnitStatus*> units;
    for (const auto& [id, shown] : Running)
        units.push_back(&shown.Status);
    std::stable_sort(units.begin(), units.end(), [](const UnitStatus* a, const UnitStatus* b) {
        return (a->Position > 0) > (b->Position > 0);
    });
    const std::size_t room = static_cast<std::size_t>(std::max(TerminalRows() - 2, 0)); // below: the summary
    const std::size_t hidden = units.size() > room ? units.size() - std::max<std::size_t>(room, 1) + 1 : 0;
    units.resize(units.size() - hidden);
    std::size_t width = 0;
    for (const UnitStatus* status : units)
        width = std::max(width, status->Device.size());
    for (const UnitStatus* unit : units) {
        const UnitStatus& status = *unit;
        std::string text;
        if (status.Position > 0 && status.Upper > 0)
            text = "updating " + status.PartNumber + "  " +
                   ProgressBar(status.Position, status.Upper, SteadyClock::now() - status.Started);
        else if (!status.PartNumber.empty())
            text = "part number " + status.PartNumber;
        else
            text = "waiting";
        screen += "\033[K" + status.Device + std::string(width - status.Device.size() + 2, ' ') + text + "\n";
    }
    if (hidden > 0)
        screen += "\033[K... and " + std::to_string(hidden) + " more running\n";
    screen += "\033[K" + Summary(counts) + "\n\033[J";
    DrawnLines = static_cast<int>(units.size()) + (hidden > 0 ? 1 : 0) + 1;
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int RunStation(const StationOptions& options) {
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
    std::optional<FirmwareStore> firmware = LoadReleasedFirmware(options.FirmwareDir, options.Sums);
    if (!firmware)
        return ExitFirmwareUnusable;
    RecordsFile records;
    std::optional<DeliverySettings> deliverySettings =
        PrepareRecording(options.Records, options.Recording, records);
    if (!deliverySettings)
        return ExitUsage;
    TerminalView view(options.Quiet, isatty(STDOUT_FILENO) == 1);
    RecordDelivery delivery(*deliverySettings, [](const std::string& line) { PrintError(line); });
    Station station({options.StallSeconds, options.TimeoutSeconds, options.Units}, std::move(*firmware),
                    records.IsOpen() ? &records : nullptr, view);
    station.SetRecordIdentity(IdentityOf(options.Recording));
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
            std::vector<pollfd> waits{{stopped.Handle(), POLLIN, 0}};
            for (int handle : station.Handles())
                waits.push_back({handle, POLLIN, 0});
            // The terminal view redraws the time left a few times a second; otherwise events wake us.
            poll(waits.data(), waits.size(), view.Interactive() ? 250 : -1);
            stopped.Clear();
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
    if (delivered.FailedCommands > 0)
        std::printf("%d --on-result command%s failed\n", delivered.FailedCommands,
                    delivered.FailedCommands == 1 ? "" : "s");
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
