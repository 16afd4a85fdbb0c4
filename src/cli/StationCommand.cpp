// kvuploader-cli station: many receivers at once. Every device given, and every device that appears in
// the watched folder, becomes a unit: an UpdateRun of its own on a thread of its own, so one unit that
// stalls, loses its port or has no firmware never holds up another. The main thread starts units,
// shows their state and appends one record per unit when it ends.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/DeviceWatch.h"
#include "cli/SignalWatcher.h"
#include "cli/StationRecords.h"
#include "cli/UpdateRun.h"
#include "platform/PortDetails.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace kv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A unit's boxes are not shown: the station shows the unit's state, and the run's detail says why it
// did not complete.
class NoBoxes final : public MessageBoxService {
public:
    void Show(const std::wstring&, const std::wstring&, BoxIcon) override {}
};

// What the main thread shows of a unit; written by the unit's thread under the station's lock.
struct UnitState {
    std::string PartNumber;
    std::uint32_t Position = 0;
    std::uint32_t Upper = 0;
    std::optional<RunOutcome> Outcome;
    std::string Detail;

    // How many quarters of the image went out (0 to 4).
    int Quarters() const { return Upper ? static_cast<int>(std::uint64_t(Position) * 4 / Upper) : 0; }
};

class Station;

class Unit final : public UpdateViewObserver {
public:
    Unit(Station& station, std::string device, std::string tty, RunSetup setup);
    ~Unit() override;

    void Start();
    void Stop() { Run.Stop(); }
    void Join() { Thread.join(); }
    // The record of the ended unit; call after its thread was joined.
    UnitRecord Record() const;

    const std::string Device;
    const std::string Tty;
    UnitState State;         // guarded by the station's lock
    int ReportedQuarter = 0; // main thread only: the last 25 % step printed
    bool ReportedPart = false;
    SteadyClock::time_point Started = SteadyClock::now();

private:
    void OnLineAdded(const std::wstring& line, bool replaced) override;
    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override;

    Station& Owner;
    NoBoxes Boxes;
    UpdateRun Run;
    std::thread Thread;
};

class Station {
public:
    Station(const StationOptions& options, FirmwareStore firmware, RecordsFile* records)
        : Options(options), Firmware(std::move(firmware)), Records(records),
          Terminal(isatty(STDOUT_FILENO) == 1) {
        Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Station() { close(Wake); }

    // A new unit: the device as given or found, and the path to open.
    void Add(const std::string& device, const std::string& path);
    void StopAll();
    // Shows what changed, records the units that ended and lets them go; true when the station is done.
    bool Tend();
    // The last line of a station that is not on a terminal: how many units completed and failed.
    void PrintSummary() const;
    int WakeHandle() const { return Wake; }
    void Notify() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(Wake, &one, sizeof one);
    }
    std::mutex Lock;
    int ExitCode() const;
    bool AcceptsMore() const { return !Options.Units || Started < *Options.Units; }
    bool Interactive() const { return Terminal && !Options.Quiet; }

private:
    void Print(const Unit& unit, const std::string& event);
    // The running units and the summary, redrawn in place below the lines of the units that ended.
    void Redraw(const std::vector<std::string>& ended);
    std::string Summary() const;

    const StationOptions& Options;
    const FirmwareStore Firmware;
    RecordsFile* Records;
    bool Terminal;
    int Wake = -1;
    std::list<std::unique_ptr<Unit>> Units;
    int Started = 0;
    int Completed = 0;
    int Failed = 0;
    int DrawnLines = 0;
    bool Stopping = false;
};

Unit::Unit(Station& station, std::string device, std::string tty, RunSetup setup)
    : Device(std::move(device)), Tty(std::move(tty)), Owner(station), Run(std::move(setup), Boxes, this) {}

Unit::~Unit() {
    if (Thread.joinable())
        Thread.join();
}

void Unit::Start() {
    Thread = std::thread([this] {
        RunOutcome outcome = Run.Execute();
        {
            std::lock_guard lock(Owner.Lock);
            State.Outcome = outcome;
            State.Detail = Run.Detail();
        }
        Owner.Notify();
    });
}

void Unit::OnLineAdded(const std::wstring&, bool) {
    std::string part = Run.ReportedPartNumber();
    std::lock_guard lock(Owner.Lock);
    if (part != State.PartNumber) {
        State.PartNumber = part;
        Owner.Notify();
    }
}

void Unit::OnProgressChanged(std::uint32_t position, std::uint32_t upper) {
    std::lock_guard lock(Owner.Lock);
    int before = State.Quarters();
    State.Position = position;
    State.Upper = upper;
    if (State.Quarters() != before)
        Owner.Notify();
}

UnitRecord Unit::Record() const {
    UnitRecord record;
    record.Time = std::chrono::system_clock::now();
    record.Device = Device;
    record.Tty = Tty;
    PortDetails details = ReadPortDetails(Tty);
    if (!details.Vendor.empty())
        record.Usb =
            UsbRecord{details.Vendor, details.Product, details.Manufacturer, details.Model, details.Serial};
    const CUpdateView& view = Run.View();
    record.PartNumber = Run.ReportedPartNumber();
    const RunRecord& facts = view.GetRunRecord();
    record.Image = facts.Image;
    record.Firmware = facts.Firmware;
    record.Sha256 = facts.Sha256();
    record.Bytes = facts.Bytes;
    record.Blocks = facts.Blocks;
    record.Seconds = std::chrono::duration<double>(SteadyClock::now() - Started).count();
    record.Outcome = OutcomeName(*State.Outcome);
    record.Detail = State.Detail;
    return record;
}

void Station::Add(const std::string& device, const std::string& path) {
    if (Stopping || !AcceptsMore())
        return;
    ++Started;
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    std::string tty = error ? path : resolved.string();
    // Each unit has a map of its own that names only its device.
    PortMap ports;
    ports.MapForRun(1, tty);
    RunSetup setup{std::move(ports), 1, Firmware, Options.StallSeconds, Options.TimeoutSeconds, nullptr};
    auto& unit = Units.emplace_back(std::make_unique<Unit>(*this, device, tty, std::move(setup)));
    if (!Interactive() && !Options.Quiet)
        Print(*unit, "started (" + tty + ")");
    unit->Start();
}

void Station::StopAll() {
    Stopping = true;
    for (auto& unit : Units)
        unit->Stop();
}

bool Station::Tend() {
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = read(Wake, &count, sizeof count);
    std::vector<std::string> ended;
    for (auto it = Units.begin(); it != Units.end();) {
        Unit& unit = **it;
        UnitState state;
        {
            std::lock_guard lock(Lock);
            state = unit.State;
        }
        if (!Interactive() && !Options.Quiet) {
            if (!state.PartNumber.empty() && !unit.ReportedPart) {
                unit.ReportedPart = true;
                Print(unit, "part number " + state.PartNumber);
            }
            for (; unit.ReportedQuarter < state.Quarters() && unit.ReportedQuarter < 3;
                 ++unit.ReportedQuarter)
                Print(unit, std::to_string((unit.ReportedQuarter + 1) * 25) + " %");
        }
        if (!state.Outcome) {
            ++it;
            continue;
        }
        unit.Join(); // the thread's last act was to set the outcome
        bool completed = *state.Outcome == RunOutcome::Completed;
        ++(completed ? Completed : Failed);
        std::string outcome = completed ? std::string("completed")
                                        : OutcomeName(*state.Outcome) + std::string(": ") + state.Detail;
        if (Interactive())
            ended.push_back(unit.Device + "  " + outcome);
        else if (!Options.Quiet || !completed)
            Print(unit, outcome);
        if (Records && !Records->Append(unit.Record()))
            PrintError("cannot append to the records file " + Options.Records + ": " + std::strerror(errno));
        it = Units.erase(it);
    }
    if (Interactive())
        Redraw(ended);
    bool enough = Options.WatchDir.empty() || (Options.Units && Completed + Failed >= *Options.Units);
    return Units.empty() && (enough || Stopping);
}

int Station::ExitCode() const {
    return Failed == 0 && Completed > 0 ? ExitOk : ExitUnitFailed;
}

void Station::Print(const Unit& unit, const std::string& event) {
    std::printf("%s: %s\n", unit.Device.c_str(), event.c_str());
    std::fflush(stdout);
}

std::string Station::Summary() const {
    int running = Started - Completed - Failed;
    return std::to_string(Completed) + " completed / " + std::to_string(Failed) + " failed / " +
           std::to_string(running) + " running";
}

void Station::PrintSummary() const {
    std::printf("%s\n", Summary().c_str());
    std::fflush(stdout);
}

void Station::Redraw(const std::vector<std::string>& ended) {
    std::string screen;
    if (DrawnLines > 0)
        screen += "\033[" + std::to_string(DrawnLines) + "F";
    for (const std::string& line : ended)
        screen += "\033[K" + line + "\n";
    std::size_t width = 0;
    for (const auto& unit : Units)
        width = std::max(width, unit->Device.size());
    for (const auto& unit : Units) {
        UnitState state;
        {
            std::lock_guard lock(Lock);
            state = unit->State;
        }
        std::string text;
        if (state.Position > 0 && state.Upper > 0)
            text = "updating " + state.PartNumber + "  " +
                   ProgressBar(state.Position, state.Upper, SteadyClock::now() - unit->Started);
        else if (!state.PartNumber.empty())
            text = "part number " + state.PartNumber;
        else
            text = "waiting";
        screen += "\033[K" + unit->Device + std::string(width - unit->Device.size() + 2, ' ') + text + "\n";
    }
    screen += "\033[K" + Summary() + "\n\033[J";
    DrawnLines = static_cast<int>(Units.size()) + 1;
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

int RunStation(const StationOptions& options) {
    Registry registry(Registry::DefaultPath());
    PortMap ports = LoadPortMap(registry);
    std::vector<std::string> devices;
    for (const std::string& given : options.Devices) {
        std::optional<std::string> device = DeviceOf(given, ports);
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
    if (!options.Records.empty() && !records.Open(options.Records)) {
        PrintError("cannot write the records file " + options.Records + ": " + std::strerror(errno));
        return ExitUsage;
    }
    DeviceWatch watch;
    if (!options.WatchDir.empty() && !watch.Start(options.WatchDir)) {
        PrintError("cannot watch " + options.WatchDir + ": " + std::strerror(errno));
        return ExitUsage;
    }
    Station station(options, std::move(*firmware), records.IsOpen() ? &records : nullptr);
    int stopSignal = 0;
    {
        SignalWatcher signals([&] { station.Notify(); });
        for (std::size_t i = 0; i < devices.size(); ++i)
            station.Add(options.Devices[i], devices[i]);
        if (watch.Handle() >= 0)
            PrintError("watching " + options.WatchDir + " for devices; Ctrl+C ends");
        for (;;) {
            if (signals.Signal() != 0 && stopSignal == 0) {
                stopSignal = signals.Signal();
                station.StopAll();
            }
            if (station.Tend())
                break;
            pollfd waits[2] = {{station.WakeHandle(), POLLIN, 0}, {watch.Handle(), POLLIN, 0}};
            // The terminal view redraws the time left a few times a second; otherwise events wake us.
            int timeout = station.Interactive() ? 250 : -1;
            if (poll(waits, watch.Handle() >= 0 ? 2 : 1, timeout) > 0 && waits[1].revents != 0)
                for (const std::string& device : watch.TakeAppeared())
                    station.Add(device, device);
        }
    }
    if (!station.Interactive())
        station.PrintSummary();
    return stopSignal != 0 ? 128 + stopSignal : station.ExitCode();
}

} // namespace kv::cli
