// Runs the station engine on a thread of its own, so that nothing the engine does (joining a unit's
// threads and closing its port when it ends, writing its record to the disk) holds up the window's event
// loop. The engine is tended on that thread whenever one of its handles becomes readable; what it reports
// reaches the window's observer as queued calls with copies, on the window's thread; the window's
// commands reach the engine as queued calls.
#pragma once

#include "station/StationLife.h"

#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace kv {

class StationDriver {
public:
    // Starts the engine (StartEngine, then AddDevices): the folder is watched, the devices become units.
    // The observer's calls come on the thread of `context`, and stop when it is gone; `lines` (may be null)
    // hears a reload's lines on the engine's thread.
    StationDriver(const StationRun& run, StationObserver& observer, QObject* context, StationLines* lines);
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
    // now; the observer hears what became of it (OnReloaded).
    void Reload(StationReloader reader);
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
