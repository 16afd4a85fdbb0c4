// One station's life, whichever front end drives it (kvuploader-cli station, kvuploader-station): its start
// in one order (the name lock, the live events, the scanner, the records file and what a stopped station left
// in it, the release, the delivery, then the engine with its devices and watched folder), a reload (read
// whole by the front end's reader, applied to the units that start after it and announced to the engine's
// observer), and its end (the scans not used, the held records, the delivery's summary and the exit code).
// The front ends show what the observer hears and forward the operator's commands; what a station does,
// in which order, and which exit it ends with, is decided here.
#pragma once

#include "delivery/RecordDelivery.h"
#include "platform/JournalStream.h"
#include "platform/SignalWatcher.h"
#include "records/RecordsFile.h"
#include "station/EventsOutput.h"
#include "station/LiveEvents.h"
#include "station/ScanInput.h"
#include "station/Station.h"
#include "station/StationNameLock.h"
#include "station/StationSetup.h"
#include "update/FirmwareStore.h"
#include "update/ReleasedFirmware.h"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Where a station's lines for the operator go, as each front end prints them: notes of what happened (with
// their weight for the journal; from any thread), records whole (to be added to the records file by hand),
// and the end's summary of what the delivery did.
class StationLines {
public:
    virtual ~StationLines() = default;
    virtual void Note(LinePriority priority, const std::string& line) = 0;
    virtual void Record(const std::string& line) = 0;
    virtual void Summary(const std::string& line) = 0;
};

// What the options give a station.
struct StationPlan {
    std::string Program; // names the lock's holder: "kvuploader-cli station"
    std::string Tool;    // the records' tool_version: "kvuploader-cli 6.5.2.8"
    StationSettings Settings;
    RecordOptions Recording;
    std::string RecordsPath; // empty: no records file
    std::string FirmwareDir, Sums, SumsKey;
    ScanSource Scans;
    std::string WatchFolder;              // empty: none
    std::vector<std::string> Devices;     // as given
    std::vector<std::string> DevicePaths; // the device each stands for (a COM name's), in the same order
    std::string Events;                   // the live events' file, "-" for standard output; empty: none
};

// Why a station did not start: its exit code, the key of the options at fault (empty when none is: the
// front end names the place of a key's value) and the problem.
struct StartFailure {
    int Exit = 0;
    std::string Key;
    std::string Problem;
    ReleaseFault Release = ReleaseFault::None; // a release that cannot be taken: what is wrong with it
};

// What the engine runs: its settings and firmware, where the records go (may be null) and how they are
// delivered, the folder to watch (empty: none) and the devices given.
struct StationRun {
    StationSettings Settings;
    FirmwareStore Firmware = FirmwareStore::BuiltIn();
    RecordsFile* Records = nullptr;
    RecordDelivery* Delivery = nullptr; // the line's command and server; may be null
    RecordIdentity Identity;            // who and where, in every record
    std::string WatchFolder;
    std::vector<std::string> Devices;     // as given
    std::vector<std::string> DevicePaths; // what each stands for; empty: the devices as given
    EventsOutput* Events = nullptr;       // live events; may be null
};

// A started engine, and the live events written on the way to its observer (none without them); the
// events outlive the engine, whose end they tell.
struct StartedEngine {
    std::unique_ptr<StationEvents> Events;
    std::unique_ptr<Station> Engine;
};

// The engine of a run, on the calling thread, which tends it from then on, with the folder watched;
// `problem` says why the folder cannot be watched (empty when it is, or none is given).
StartedEngine StartEngine(const StationRun& run, StationObserver& observer, std::string& problem);
// The devices given become units (after the scans typed ahead, which go to them first).
void AddDevices(Station& station, const StationRun& run);

// Reads the configuration and the release again; says each line for the operator through its argument;
// nothing when refused, and the station goes on as it was.
using StationReloader = std::function<std::optional<StationReloaded>(
    const std::function<void(LinePriority, const std::string&)>& tell)>;
// A reload read whole: what it gives and the lines it said, each also a note to `lines` (may be null)
// (Station::Reload applies and announces it).
[[nodiscard]] ReloadNews ReadReload(const StationReloader& reader, StationLines* lines);

// The engine as it stands at the end: its counts, the records the records file refused that it holds
// still, and the scans no unit took.
struct StationState {
    StationCounts Counts;
    std::vector<UnitRecord> Held;
    std::vector<UnitRecord> Unkept; // those of Held that their intents could not keep either
    std::deque<std::string> ScansWaiting;
};
StationState StateOf(const Station& station);

class StationLife {
public:
    // Every line for the operator goes to `lines`, from the start to the end.
    explicit StationLife(StationLines& lines) : Lines(lines) {}
    StationLife(const StationLife&) = delete;
    StationLife& operator=(const StationLife&) = delete;

    // Everything before the engine, in the one order; nothing opened after a step that failed.
    [[nodiscard]] std::optional<StartFailure> Start(const StationPlan& plan);
    // What the engine runs, once started: it points at the records file and the delivery held here.
    StationRun Run();
    ScanInput& Scans() { return ScanSource; }
    RecordDelivery& Delivery() { return *Recording; }
    const RecordsFile& Records() const { return RecordsKept; }

    // The end, once every unit ended: says the scans not used, the held records (each whole, to be added
    // by hand) and what the delivery did, and gives the exit code (StationExitCode) with the signal that
    // stopped the station, also one that came while the last records were posted.
    [[nodiscard]] int End(const StationState& ended, const SignalWatcher& stopSignals);

private:
    StationLines& Lines;
    StationPlan Plan;
    StationNameLock NameLock;
    EventsOutput Events;
    ScanInput ScanSource;
    RecordsFile RecordsKept;
    std::optional<RecordDelivery> Recording;
    FirmwareStore Firmware = FirmwareStore::BuiltIn();
};

} // namespace kv
