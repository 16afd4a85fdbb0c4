#include "station/Station.h"

#include "platform/AtomicFile.h"
#include "station/RecordDelivery.h"
#include "station/RecordOfRun.h"
#include "station/RecordsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <thread>

namespace kv {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A unit's boxes are not shown: the station shows the unit's state, and the run's detail says why it
// did not complete.
class NoBoxes final : public MessageBoxService {
public:
    void Show(const std::wstring&, const std::wstring&, BoxIcon) override {}
};

// Hundredths of the image sent: the unit wakes the station when this moves, not for every block.
int Percent(std::uint32_t position, std::uint32_t upper) {
    return upper ? static_cast<int>(std::uint64_t(position) * 100 / upper) : 0;
}

bool SameShown(const UnitStatus& a, const UnitStatus& b) {
    return a.PartNumber == b.PartNumber && a.Image == b.Image && a.Position == b.Position &&
           a.Upper == b.Upper;
}

} // namespace

class Station::Unit final : public UpdateViewObserver {
public:
    Unit(Station& station, UnitStatus status, RunSetup setup)
        : Shown(std::move(status)), Owner(station), Run(std::move(setup), Boxes, this) {
        State = Shown;
    }
    ~Unit() override {
        if (Thread.joinable())
            Thread.join();
    }

    void Start() {
        Thread = std::thread([this] {
            RunOutcome outcome = Run.Execute();
            {
                std::lock_guard lock(Owner.Lock);
                State.Outcome = outcome;
                State.Detail = Run.RecordDetail();
            }
            Owner.Raise();
        });
    }
    void Stop() { Run.Stop(); }
    void Join() { Thread.join(); }
    UnitStatus Snapshot() const {
        std::lock_guard lock(Owner.Lock);
        return State;
    }
    // The record of the ended unit; call after its thread was joined.
    UnitRecord Record() const;

    UnitStatus Shown; // the tending thread's: what the observer was told last

private:
    void OnLineAdded(const std::wstring&, bool) override {
        // The part number and the image are set before the line that tells of them.
        std::string part = Run.ReportedPartNumber();
        std::string image = Run.View().GetRunRecord().Image;
        std::lock_guard lock(Owner.Lock);
        if (part != State.PartNumber || image != State.Image) {
            State.PartNumber = part;
            State.Image = image;
            Owner.Raise();
        }
    }
    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override {
        std::lock_guard lock(Owner.Lock);
        int before = Percent(State.Position, State.Upper);
        State.Position = position;
        State.Upper = upper;
        if (Percent(position, upper) != before)
            Owner.Raise();
    }

    Station& Owner;
    UnitStatus State; // written by the unit's thread under the station's lock
    NoBoxes Boxes;
    UpdateRun Run;
    std::thread Thread;
};

UnitRecord Station::Unit::Record() const {
    UnitRecord record =
        RecordOfRun(Run, *State.Outcome, State.Device, State.Tty, State.Socket, State.Started);
    record.Identity = Owner.Identity;
    record.Attempt = State.Attempt;
    record.Detail = State.Detail;
    return record;
}

Station::Station(StationSettings settings, FirmwareStore firmware, RecordsFile* records,
                 StationObserver& observer)
    : Settings(std::move(settings)), Firmware(std::move(firmware)), Records(records), Observer(observer) {
    if (!Settings.MetricsFile.empty()) {
        Metrics.emplace(ImageDigestsOf(Firmware), Firmware.RecordName(), std::chrono::system_clock::now());
        MetricsTimer.emplace(std::chrono::seconds(15));
    }
}

Station::~Station() {
    // Units still under way end as interrupted and keep their records, whoever lets the station go.
    StopAll();
    while (!Units.empty()) {
        pollfd wait{Wake.Handle(), POLLIN, 0};
        poll(&wait, 1, 100);
        Tend();
    }
    // The figures as the station leaves them, the records delivered by now included.
    if (Metrics)
        WriteMetrics();
}

void Station::Add(const std::string& device) {
    Add(device, device);
}

void Station::Add(const std::string& device, const std::string& path) {
    if (Stopping || !Taking || (Settings.Units && Started >= *Settings.Units))
        return;
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    const std::string tty = error ? path : resolved.string();
    for (const auto& unit : Units)
        if (unit->Shown.Tty == tty) {
            Observer.OnNotice(device + " is the device of " + unit->Shown.Device + " (" + tty +
                              "), which is already a unit");
            return;
        }
    ++Started;
    UnitStatus status;
    status.Id = Started;
    status.Device = device;
    status.Tty = tty;
    status.Socket = SocketOf(tty, Settings.SocketFolder);
    status.Started = SteadyClock::now();
    status.Attempt = ++Attempts[status.Socket.empty() ? status.Device : status.Socket];
    // Each unit has a map of its own that names only its device.
    PortMap ports;
    ports.MapForRun(1, status.Tty);
    RunSetup setup{std::move(ports), 1, Firmware, Settings.StallSeconds, Settings.TimeoutSeconds, nullptr};
    Unit& unit = *Units.emplace_back(std::make_unique<Unit>(*this, status, std::move(setup)));
    Observer.OnUnitStarted(unit.Shown);
    unit.Start();
}

bool Station::Watch(const std::string& folder) {
    Watching = DeviceFolder.Start(folder);
    if (Watching)
        HandleWatch();
    return Watching;
}

void Station::HandleWatch() {
    DeviceWatch::Events events = DeviceFolder.Take();
    for (const std::string& notice : events.Notices)
        Observer.OnNotice(notice);
    for (const std::string& device : events.Removed)
        Observer.OnDeviceRemoved(device);
    for (const std::string& device : events.Appeared)
        Add(device);
}

void Station::SetTakingNewUnits(bool taking) {
    Taking = taking;
}

void Station::StopAll() {
    Stopping = true;
    for (auto& unit : Units)
        unit->Stop();
}

std::vector<int> Station::Handles() const {
    std::vector<int> handles{Wake.Handle()};
    if (DeviceFolder.Handle() >= 0)
        handles.push_back(DeviceFolder.Handle());
    if (MetricsTimer)
        handles.push_back(MetricsTimer->Handle());
    return handles;
}

bool Station::Tend() {
    Wake.Clear();
    bool ended = false;
    for (auto it = Units.begin(); it != Units.end();) {
        Unit& unit = **it;
        UnitStatus status = unit.Snapshot();
        if (!SameShown(status, unit.Shown)) {
            unit.Shown = status;
            Observer.OnUnitChanged(status);
        }
        if (!status.Outcome) {
            ++it;
            continue;
        }
        unit.Join(); // the thread's last act was to set the outcome
        ++(*status.Outcome == RunOutcome::Completed ? Completed : Failed);
        UnitRecord record = unit.Record();
        // Spooled for the server before it is appended: a station killed in between has the record in
        // the spool, never in the file alone.
        if (Delivery)
            status.Spooled = Delivery->Deliver(record.Device, record.RecordId, RecordLine(record));
        const OsResult appended = Records ? Records->Append(record) : OsResult{};
        if (Metrics)
            Metrics->AddUnit(*status.Outcome, record.TransferSeconds, record.Time);
        ended = true;
        Observer.OnUnitEnded(status, record, appended.Ok());
        if (!appended)
            Observer.OnNotice("cannot append to the records file " + Records->Path() + ": " +
                              appended.Reason());
        it = Units.erase(it);
    }
    // After the ended units are gone: a receiver plugged straight back in, on the node the kernel gave
    // it before, is a new unit, not one that is already under way.
    if (Watching)
        HandleWatch();
    // The timer is read whenever it is due, so that it does not keep the poll awake.
    if (Metrics && (MetricsTimer->Expired() || ended || !MetricsWritten))
        WriteMetrics();
    bool enough = !Watching || (Settings.Units && Completed + Failed >= *Settings.Units);
    return Units.empty() && (enough || Stopping);
}

void Station::WriteMetrics() {
    Metrics->SetRunning(static_cast<int>(Units.size()));
    if (Delivery) {
        const SpoolCounts spool = Delivery->Pending();
        Metrics->SetSpool(spool.Waiting, spool.Refused);
    }
    const OsResult written = WriteFileAtomically(Settings.MetricsFile, Metrics->Render(Identity), 0644);
    MetricsWritten = true;
    const std::string problem =
        written ? std::string()
                : "cannot write the metrics file " + Settings.MetricsFile + ": " + written.Reason();
    if (!problem.empty() && problem != MetricsProblem)
        Observer.OnNotice(problem);
    MetricsProblem = problem;
}

Station::Counts Station::GetCounts() const {
    return {Completed, Failed, static_cast<int>(Units.size())};
}

} // namespace kv
