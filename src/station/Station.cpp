#include "station/Station.h"

#include "delivery/RecordDelivery.h"
#include "platform/AtomicFile.h"
#include "records/RecordId.h"
#include "records/RecordOfRun.h"
#include "records/RecordsFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <thread>
#include <utility>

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

// The device node behind a path (the path itself when it leads nowhere).
std::string TtyOf(const std::string& path) {
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    return error ? path : resolved.string();
}

bool SameShown(const UnitStatus& a, const UnitStatus& b) {
    return a.PartNumber == b.PartNumber && a.Image == b.Image && a.Position == b.Position &&
           a.Upper == b.Upper && a.RouteCheck.has_value() == b.RouteCheck.has_value();
}

// The run's set-up with the unit's route gate (none: the unit does not ask the line).
RunSetup WithRouteGate(RunSetup setup, RouteGate* gate) {
    setup.Route = gate;
    return setup;
}

// The milestones that are the unit's last trace in its intent: the receiver's identity, each quarter.
bool Milestone(const UnitStatus& now, const UnitStatus& before) {
    const auto quarter = [](const UnitStatus& s) {
        return s.Upper ? std::uint64_t(s.Position) * 4 / s.Upper : 0;
    };
    return now.PartNumber != before.PartNumber || quarter(now) != quarter(before);
}

} // namespace

namespace {

// A wait's reason as the events name it and as people read it, kept together.
struct WaitWords {
    const char* Code;
    const char* Text;
};

WaitWords WordsOf(WaitReason reason) {
    switch (reason) {
    case WaitReason::Paused:
        return {"paused", "new units are not taken"};
    case WaitReason::NeedsScan:
        return {"needs-scan", "scan the unit's label"};
    case WaitReason::RecordsRefused:
        break;
    }
    return {"records-refused", "the records file takes no records"};
}

} // namespace

const char* WaitText(WaitReason reason) {
    return WordsOf(reason).Text;
}

const char* WaitCode(WaitReason reason) {
    return WordsOf(reason).Code;
}

// A unit's run asks the line through its unit, which tells the station what the line said.
class Station::Unit final : public UpdateViewObserver, private RouteGate {
public:
    Unit(Station& station, UnitStatus status, RunSetup setup, std::optional<RouteCheck> route)
        : Shown(std::move(status)), Owner(station), Route(std::move(route)),
          Run(WithRouteGate(std::move(setup), Route ? this : nullptr), Boxes, this) {
        State = Shown;
    }
    ~Unit() override {
        if (Thread.joinable())
            Thread.join();
    }

    void Start() {
        Thread = std::thread([this] {
            RunOutcome outcome = Run.Execute();
            OutcomeValues values = ValuesOfRun(Run, outcome);
            {
                std::lock_guard lock(Owner.Lock);
                State.Outcome = outcome;
                State.Detail = Run.RecordDetail();
                State.Values = std::move(values);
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

    UnitStatus Shown;        // the tending thread's: what the observer was told last
    std::string RecordId;    // made when it started, for its intent and its record
    RecordIdentity Identity; // the station's when it started: a reload changes the next units' only
    HeldIntent Intent;       // the tending thread's; none without a regular records file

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

    RouteAnswer Ask(const RouteQuestion& question, const std::atomic<bool>& stop) override {
        RouteAnswer answer = Route->Ask(question, stop);
        std::lock_guard lock(Owner.Lock);
        // Told with the identity the line was asked about: a unit it refuses adds no line that tells it.
        State.PartNumber = question.PartNumber;
        State.Image = question.Image;
        State.RouteCheck = answer;
        Owner.Raise();
        return answer;
    }

    Station& Owner;
    UnitStatus State; // written by the unit's thread under the station's lock
    NoBoxes Boxes;
    std::optional<RouteCheck> Route;
    UpdateRun Run;
    std::thread Thread;
};

UnitRecord Station::Unit::Record() const {
    UnitRecord record =
        RecordOfRun(Run, *State.Outcome, State.Device, State.Tty, State.Socket, State.Started);
    record.RecordId = RecordId;
    record.Identity = Identity;
    record.Attempt = State.Attempt;
    record.UnitSerial = State.UnitSerial;
    record.Detail = State.Detail;
    return record;
}

Station::Station(StationSettings settings, FirmwareStore firmware, RecordsFile* records,
                 StationObserver& observer, RecordIdentity identity)
    : Settings(std::move(settings)), Firmware(std::move(firmware)), Records(records),
      Identity(std::move(identity)),
      ScannerTty(Settings.Scanner.empty() ? std::string() : TtyOf(Settings.Scanner)),
      Scans(Settings.SerialPattern), Observer(observer) {
    // What this station did today to a unit scanned again.
    Scans.SetStation(Identity.Station);
    if (Records)
        Scans.LearnRecords(Records->Path());
    if (Records && Records->IsRegularFile())
        IntentFolder = IntentFolderOf(Records->Path());
    if (!Settings.MetricsFile.empty()) {
        Metrics.emplace(ImageDigestsOf(Firmware), Firmware.RecordName(), std::chrono::system_clock::now());
        Metrics->SetRelease(Firmware.Sums() ? Firmware.Sums()->Sha256() : std::string());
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

void Station::Reload(const ReloadNews& news) {
    if (news.Applied) {
        UseFirmware(news.Applied->Firmware);
        Identity = news.Applied->Identity;
        Scans.SetStation(Identity.Station);
        UseUnitSettings(news.Applied->Settings);
    }
    Observer.OnReloaded(news);
}

void Station::UseFirmware(FirmwareStore firmware) {
    Firmware = std::move(firmware);
    if (Metrics) {
        Metrics->SetImages(ImageDigestsOf(Firmware), Firmware.RecordName());
        Metrics->SetRelease(Firmware.Sums() ? Firmware.Sums()->Sha256() : std::string());
        // At once: the file names the release the next units take from the moment they take it.
        WriteMetrics();
    }
}

void Station::UseUnitSettings(const StationSettings& settings) {
    Settings.StallSeconds = settings.StallSeconds;
    Settings.TimeoutSeconds = settings.TimeoutSeconds;
    Settings.RequireSerial = settings.RequireSerial;
    Settings.SerialPattern = settings.SerialPattern;
    Scans.SetPattern(Settings.SerialPattern);
    // A device that waited for its scan may start now, or wait for one now.
    StartWaiting();
}

void Station::Add(const std::string& device) {
    Add(device, device);
}

void Station::Add(const std::string& device, const std::string& path) {
    if (Stopping || UnitsReached())
        return;
    const std::string tty = TtyOf(path);
    if (tty == ScannerTty) {
        Observer.OnNotice(device + " is the scanner (" + tty + "); not a unit");
        return;
    }
    for (const auto& unit : Units)
        if (unit->Shown.Tty == tty) {
            Observer.OnNotice(device + " is the device of " + unit->Shown.Device + " (" + tty +
                              "), which is already a unit");
            return;
        }
    for (const WaitingDevice& waiting : Waiting)
        if (waiting.Tty == tty) {
            Observer.OnNotice(device + " is the device of " + waiting.Device + " (" + tty +
                              "), which already waits");
            return;
        }
    Waiting.push_back({device, tty, std::nullopt});
    StartWaiting();
}

void Station::StartWaiting() {
    for (auto it = Waiting.begin(); it != Waiting.end();) {
        if (UnitsReached()) {
            it = Waiting.erase(it); // never a unit, as a device that appears after the last one
            continue;
        }
        std::optional<WaitReason> reason;
        if (!Unwritten.empty() || IntentWait)
            reason = WaitReason::RecordsRefused;
        else if (!Taking)
            reason = WaitReason::Paused;
        else if (Settings.RequireSerial && Scans.Serials().empty())
            reason = WaitReason::NeedsScan;
        if (!reason && Start(*it)) {
            it = Waiting.erase(it);
            continue;
        }
        // No unit starts without its intent: it waits as for a records file that takes no records.
        reason = reason.value_or(WaitReason::RecordsRefused);
        if (it->Reason != reason) {
            it->Reason = reason;
            Observer.OnDeviceWaiting(it->Device, *reason);
        }
        ++it;
    }
}

bool Station::Start(const WaitingDevice& device) {
    UnitStatus status;
    status.Id = Started + 1;
    status.Device = device.Device;
    status.Tty = device.Tty;
    status.Socket = SocketOf(status.Tty, Settings.SocketFolder);
    status.Started = SteadyClock::now();
    // The next scan and the counts are taken only once the unit starts.
    const std::optional<std::string> serial =
        Scans.Serials().empty() ? std::nullopt : std::optional(Scans.Serials().front());
    const std::string place = status.Socket.empty() ? status.Device : status.Socket;
    status.UnitSerial = serial.value_or(std::string());
    status.Attempt = serial ? SerialAttempts[*serial] + 1 : Attempts[place] + 1;
    // Without random bytes the record goes without an id: it is still written, and has no intent.
    const std::string recordId = NewRecordId().value_or(std::string());
    HeldIntent intent;
    if (!IntentFolder.empty() && !recordId.empty()) {
        const UnitIntent written{recordId,
                                 status.Device,
                                 status.Tty,
                                 status.Socket,
                                 status.UnitSerial,
                                 status.Attempt,
                                 Identity,
                                 std::chrono::system_clock::now(),
                                 Delivery && !Delivery->SpoolFolder().empty()
                                     ? std::filesystem::absolute(Delivery->SpoolFolder()).string()
                                     : std::string()};
        if (!IntentWritten(intent.Write(IntentFolder, written), status.Device))
            return false;
    }
    ++Started;
    ++Attempts[place];
    if (serial) {
        ++SerialAttempts[*serial];
        Scans.Take();
    }
    // Each unit has a map of its own that names only its device.
    PortMap ports;
    ports.MapForRun(1, status.Tty);
    RunSetup setup{std::move(ports), 1, Firmware, Settings.StallSeconds, Settings.TimeoutSeconds, nullptr};
    std::optional<RouteCheck> route;
    if (Settings.RouteCheck)
        route.emplace(*Settings.RouteCheck, RouteUnit{recordId, status.UnitSerial, status.Attempt, Identity});
    status.RecordId = recordId;
    Unit& unit =
        *Units.emplace_back(std::make_unique<Unit>(*this, status, std::move(setup), std::move(route)));
    unit.RecordId = recordId;
    unit.Identity = Identity;
    unit.Intent = std::move(intent);
    if (serial)
        Observer.OnScansWaiting({Scans.Serials().begin(), Scans.Serials().end()});
    Observer.OnUnitStarted(unit.Shown);
    TellCounts();
    unit.Start();
    return true;
}

bool Station::IntentWritten(const OsResult& written, const std::string& device) {
    if (!written) {
        const std::string problem = written.Text();
        if (problem != IntentProblem)
            Observer.OnNotice(
                "cannot write the intent of the unit on " + device + " in " + IntentFolder.string() + ": " +
                problem + "; no unit starts without one: new units wait, and it is tried again every 2 s");
        IntentProblem = problem;
        IntentWait = true;
        if (!RetryTimer)
            RetryTimer.emplace(std::chrono::seconds(2));
        return false;
    }
    if (!IntentProblem.empty())
        Observer.OnNotice("the intents of units can be written in " + IntentFolder.string() +
                          " again: new units start");
    IntentProblem.clear();
    return true;
}

OsResult Station::Watch(const std::string& folder) {
    const OsResult started = DeviceFolder.Start(folder);
    Watching = started.Ok();
    if (Watching)
        HandleWatch();
    return started;
}

void Station::HandleWatch() {
    DeviceWatch::Events events = DeviceFolder.Take();
    for (const std::string& notice : events.Notices)
        Observer.OnNotice(notice);
    for (const std::string& device : events.Present)
        Observer.OnDevicePresent(device);
    for (const std::string& device : events.Removed) {
        Waiting.remove_if([&](const WaitingDevice& waiting) { return waiting.Device == device; });
        Observer.OnDeviceRemoved(device);
    }
    for (const std::string& device : events.Appeared)
        Add(device);
}

void Station::SetTakingNewUnits(bool taking) {
    Taking = taking;
    StartWaiting();
}

ScanResult Station::Scan(const std::string& text) {
    ScanResult result = Scans.Offer(text);
    if (result.Verdict != ScanVerdict::Accepted && result.Verdict != ScanVerdict::AlreadyUpdated)
        return result;
    const int before = Started;
    StartWaiting();
    if (Started == before)
        Observer.OnScansWaiting({Scans.Serials().begin(), Scans.Serials().end()});
    else if (result.Verdict == ScanVerdict::Accepted) // a device waited for it, and told what waits
        result.Message = result.Serial + " goes to the unit on " + Units.back()->Shown.Device;
    return result;
}

void Station::ClearScans() {
    Scans.Clear();
    Observer.OnScansWaiting({});
}

void Station::StopAll() {
    Stopping = true;
    TellEnding(true);
    for (const WaitingDevice& waiting : Waiting)
        Observer.OnNotice(waiting.Device + " waited and is not updated: the station is stopping");
    Waiting.clear();
    for (auto& unit : Units)
        unit->Stop();
}

std::vector<int> Station::Handles() const {
    std::vector<int> handles{Wake.Handle()};
    if (DeviceFolder.Handle() >= 0)
        handles.push_back(DeviceFolder.Handle());
    if (MetricsTimer)
        handles.push_back(MetricsTimer->Handle());
    if (Delivery && Delivery->ChangedHandle() >= 0)
        handles.push_back(Delivery->ChangedHandle());
    if (RetryTimer)
        handles.push_back(RetryTimer->Handle());
    return handles;
}

bool Station::Tend() {
    Wake.Clear();
    if (Delivery)
        Delivery->ClearChanged();
    bool ended = false;
    if (RetryTimer && RetryTimer->Expired())
        Retry();
    for (auto it = Units.begin(); it != Units.end();) {
        Unit& unit = **it;
        UnitStatus status = unit.Snapshot();
        if (!SameShown(status, unit.Shown)) {
            if (Milestone(status, unit.Shown))
                unit.Intent.Touch();
            unit.Shown = status;
            Observer.OnUnitChanged(status);
        }
        if (!status.Outcome) {
            ++it;
            continue;
        }
        unit.Join(); // the thread's last act was to set the outcome
        UnitEnding ending(unit.Record(), std::move(unit.Intent), Delivery);
        // After the records held before it, in order.
        const bool recorded = Unwritten.empty() && Write(ending);
        const bool completed = *status.Outcome == RunOutcome::Completed;
        ++(completed && recorded ? Completed : Failed);
        const UnitRecord record = ending.Record();
        if (!recorded)
            Hold(std::move(ending));
        status.Spooled = recorded ? ending.Spooled() : Unwritten.back().Ending.Spooled();
        it = Units.erase(it);
        if (!record.UnitSerial.empty())
            Scans.Remember(record.UnitSerial, completed, record.Time);
        if (Metrics && recorded)
            Metrics->AddUnit(*status.Outcome, record.TransferSeconds, record.Time);
        else if (Metrics)
            Metrics->AddUnrecordedUnit();
        if (Metrics && record.RouteCheck)
            Metrics->AddRouteCheck(record.RouteCheck->Result);
        ended = true;
        TellCounts();
        Observer.OnUnitEnded(status, record, recorded);
        if (!recorded)
            Observer.OnNotice("cannot append to the records file " + Records->Path() + ": " + RefusedReason +
                              "; the record of " + record.Device +
                              " is held and appended once the file takes records; new units wait");
    }
    // After the ended units are gone: a receiver plugged straight back in, on the node the kernel gave
    // it before, is a new unit, not one that is already under way.
    if (Watching)
        HandleWatch();
    // The timer is read whenever it is due, so that it does not keep the poll awake.
    const bool spoolChanged = Delivery && Delivery->Changes() != MetricsSpoolChanges;
    if (Metrics && (MetricsTimer->Expired() || ended || spoolChanged || !MetricsWritten))
        WriteMetrics();
    bool enough = !Watching || (Settings.Units && Completed + Failed >= *Settings.Units);
    const bool done = Units.empty() && Waiting.empty() && (enough || Stopping);
    if (done)
        TellEnding(false);
    return done;
}

bool Station::Write(UnitEnding& ending) {
    const OsResult written =
        ending.Write(Records, [this](const std::string& notice) { Observer.OnNotice(notice); });
    if (!written)
        RefusedReason = written.Reason();
    return written.Ok();
}

void Station::Hold(UnitEnding ending) {
    bool unkept = false;
    if (ending.HasIntent()) {
        const OsResult kept = ending.Keep();
        unkept = !kept;
        if (!kept)
            Observer.OnNotice("cannot keep the record of " + ending.Record().Device + " in its intent " +
                              ending.IntentPath().string() + ": " + kept.Text() +
                              "; should the station stop before the records file takes it, the next start "
                              "records the unit as interrupted");
    } else {
        // No recovery could find it: the line's systems have it at once.
        ending.Deliver();
    }
    Unwritten.push_back({std::move(ending), unkept});
    if (!RetryTimer)
        RetryTimer.emplace(std::chrono::seconds(2));
    StartWaiting();
}

void Station::Retry() {
    // The devices that waited for their intents try again, after the held records.
    IntentWait = false;
    if (!Unwritten.empty())
        WriteHeld();
    else
        StartWaiting();
    if (Unwritten.empty() && !IntentWait)
        RetryTimer.reset();
}

void Station::WriteHeld() {
    const std::size_t held = Unwritten.size();
    while (!Unwritten.empty() && Write(Unwritten.front().Ending)) {
        Observer.OnHeldRecordWritten(Unwritten.front().Ending.Record());
        Unwritten.pop_front();
    }
    TellCounts();
    if (!Unwritten.empty())
        return;
    Observer.OnNotice("the records file " + Records->Path() + " takes records again: " +
                      std::to_string(held) + " held record" + (held == 1 ? "" : "s") + " appended");
    StartWaiting();
}

std::vector<UnitRecord> Station::UnwrittenRecords(bool unkeptOnly) const {
    std::vector<UnitRecord> records;
    for (const Held& held : Unwritten)
        if (!unkeptOnly || held.Unkept)
            records.push_back(held.Ending.Record());
    return records;
}

void Station::WriteMetrics() {
    Metrics->SetRunning(static_cast<int>(Units.size()));
    if (Delivery) {
        MetricsSpoolChanges = Delivery->Changes(); // before the counts, so that no later change is missed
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

void Station::TellEnding(bool stopped) {
    if (!std::exchange(EndingTold, true))
        Observer.OnStationEnding(GetCounts(), stopped);
}

Station::Counts Station::GetCounts() const {
    return {Completed, Failed, static_cast<int>(Units.size()), static_cast<int>(Unwritten.size())};
}

void Station::TellCounts() {
    const StationCounts counts = GetCounts();
    if (counts.Completed == Told.Completed && counts.Failed == Told.Failed &&
        counts.Running == Told.Running && counts.Unwritten == Told.Unwritten)
        return;
    Told = counts;
    Observer.OnCountsChanged(counts);
}

} // namespace kv
