// Runs the station engine on a thread of its own, so that nothing the engine does (joining a unit's
// threads and closing its port when it ends, writing its record to the disk) holds up the window's event
// loop. The engine is tended on that thread whenever one of its handles becomes readable; what it reports
// reaches the window's observer as queued calls with copies, on the window's thread; the window's
// commands reach the engine as queued calls.
#pragma once

#include "station/LiveEvents.h"
#include "station/Station.h"
#include "update/FirmwareStore.h"

#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace kv {

class RecordDelivery;
class RecordsFile;

// What the engine runs: its settings and firmware, where the records go (may be null) and how they are
// delivered, the folder to watch (empty: none) and the devices given.
struct StationRun {
    StationSettings Settings;
    FirmwareStore Firmware = FirmwareStore::BuiltIn();
    RecordsFile* Records = nullptr;
    RecordDelivery* Delivery = nullptr; // the line's command and server; may be null
    RecordIdentity Identity;            // who and where, in every record
    std::string WatchFolder;
    std::vector<std::string> Devices;
    EventsOutput* Events = nullptr; // live events (LiveEvents.h); may be null
};

// What a reload gives the units that start after it.
struct StationReloaded {
    FirmwareStore Firmware;
    StationSettings Settings; // those that may change between units (Station::UseUnitSettings)
    RecordIdentity Identity;
};

// Reads the configuration and the release again, on the engine's thread; says each line for the operator
// through its argument; nothing when refused, and the station goes on as it was.
using StationReloader =
    std::function<std::optional<StationReloaded>(const std::function<void(const std::string&)>& say)>;

// What became of a reload: what the units that start from now take (nothing when it was refused), and the
// lines it said, in order (why it was refused, what waits for the next start, what the units use now).
struct ReloadNews {
    std::optional<StationReloaded> Applied;
    std::vector<std::string> Lines;
};

// The engine as it stands: its counts and the records the records file refused that it holds still.
struct StationState {
    StationCounts Counts;
    std::vector<UnitRecord> Held;
    std::vector<UnitRecord> Unkept; // those of Held that their intents could not keep either
};

class StationDriver {
public:
    // Starts the engine: the devices become units, the folder is watched. The observer's calls come on
    // the thread of `context`, and stop when it is gone.
    StationDriver(const StationRun& run, StationObserver& observer, QObject* context);
    // Stops what still runs and waits for the engine to let its units go.
    ~StationDriver();
    StationDriver(const StationDriver&) = delete;
    StationDriver& operator=(const StationDriver&) = delete;

    void SetTakingNewUnits(bool taking);
    // A scanned serial number for the engine (Station::Scan); `answered` hears what became of it, on the
    // thread of `context`.
    void Scan(const std::string& text, std::function<void(const ScanResult&)> answered);
    void ClearScans();
    // A reload: `reader` runs on the engine's thread, and what it gives goes to the units that start from
    // now; `done` hears what became of it, on the thread of `context`.
    void Reload(StationReloader reader, std::function<void(const ReloadNews&)> done);
    // Asks the engine on its thread and waits for the answer.
    StationState State() const;
    // As Ctrl+C: the units under way end, recorded as interrupted, and no unit starts any more. `ended`
    // is called on the thread of `context` once the engine has let every unit go, their records written.
    void StopAll(std::function<void()> ended);

private:
    class Tender;

    QThread Thread;
    Tender* Engine; // lives on Thread
};

} // namespace kv
