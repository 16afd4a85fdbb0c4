// A production station: many receivers updated at once. Every device given, and every serial port that
// appears in the watched folder, becomes a unit: an UpdateRun on a thread of its own, so one unit that
// stalls, loses its port or has no firmware never holds up another. The thread that calls Tend starts
// units, tells the observer what changed and appends one record per unit when it ends; front ends (the
// CLI's terminal view, the station window) only show what the observer hears.
//
// Every unit that starts gets exactly one record, whatever stops the station: with a regular records file
// each unit has an intent file from its start (UnitIntent.h), and its end is committed in one order (the
// record staged in the spool, appended to the records file, committed to the spool, the intent removed),
// which the recovery (RecordsRecovery.h) rolls forward after any stop. A unit whose intent cannot be
// written does not start: its device waits (RecordsRefused) and is tried again every 2 s. A record the
// records file refuses is held: the unit counts as failed, the observer hears it at once, new units wait
// (RecordsRefused), and the held records are appended in order as soon as the file takes records again.
#pragma once

#include "delivery/RouteCheck.h"
#include "platform/IntervalTimer.h"
#include "platform/OsResult.h"
#include "platform/WakeSignal.h"
#include "records/UnitIntent.h"
#include "records/UnitRecord.h"
#include "run/UpdateRun.h"
#include "station/DeviceWatch.h"
#include "station/ScanQueue.h"
#include "station/StationMetrics.h"
#include "station/UnitEnding.h"
#include "update/FirmwareStore.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class RecordDelivery;
class RecordsFile;

struct StationSettings {
    int StallSeconds = 10;
    std::optional<int> TimeoutSeconds;
    std::optional<int> Units;                         // with a watched folder: end after this many units
    std::string SocketFolder = "/dev/serial/by-path"; // where a unit's socket name is looked up
    bool RequireSerial = false;   // a device starts only with a scanned serial number for it
    std::string SerialPattern;    // a scan must match it whole (RE2 syntax); empty: any scan
    std::string Scanner;          // a serial scanner's device, never a unit; empty: none
    std::string MetricsFile = {}; // rewritten after each unit's end and every 15 s; empty: none
    // Each unit asks the line before its first block (RouteCheck.h); none: no unit asks.
    std::optional<RouteCheckSettings> RouteCheck = {};
};

// Why a device that appeared has not started yet.
enum class WaitReason {
    Paused,         // new units are not taken
    NeedsScan,      // a serial number is required and none waits
    RecordsRefused, // the records file refused a record, which is held until it takes records again, or
                    // a unit's intent could not be written beside it
};

// What a waiting device's line says: "new units are not taken", "scan the unit's label", "the records
// file takes no records".
const char* WaitText(WaitReason reason);
// How the live events name a wait's reason: "paused", "needs-scan", "records-refused".
const char* WaitCode(WaitReason reason);

// What a reload gives the units that start after it.
struct StationReloaded {
    FirmwareStore Firmware;
    StationSettings
        Settings; // those that may change between units: the stall and time bounds, the scan rules
    RecordIdentity Identity;
};

// What became of a reload: what the units that start from now take (nothing when it was refused), and the
// lines it said, in order (why it was refused, what waits for the next start, what the units use now).
struct ReloadNews {
    std::optional<StationReloaded> Applied;
    std::vector<std::string> Lines;
};

// A snapshot of one unit, handed to the observer.
struct UnitStatus {
    int Id = 0;             // unique per unit in this station, from 1
    std::string RecordId;   // of its intent and its record; empty without random bytes
    std::string Device;     // as given or as found in the watched folder
    std::string Tty;        // the device node behind it
    std::string Socket;     // the adapter's /dev/serial/by-path name, empty when none
    std::string PartNumber; // as the receiver reported it; empty before its identity reply
    std::string Image;      // the chosen image ("PXA271+FPGA" for two-stage), empty before selection
    std::uint32_t Position = 0, Upper = 0; // progress in bytes
    std::string UnitSerial;                // the scanned label given to the unit; empty when none
    // The how-many-th unit with this serial number (else on this socket, else on this device) in this
    // station.
    int Attempt = 1;
    std::chrono::steady_clock::time_point Started;
    std::optional<RouteAnswer> RouteCheck; // what the line said before the first block, once it did
    std::optional<RunOutcome> Outcome;     // set once the unit ended
    std::string Detail;                    // why it did not complete, one line
    OutcomeValues Values;                  // what that reason names, for the window's own words
    // At the end: false when the record is posted but the spool could not take it (it was posted
    // directly or printed instead).
    bool Spooled = true;
};

// The one count of a station's units, for every view: a unit whose record the records file refused is
// failed, whatever its run did.
struct StationCounts {
    int Completed = 0, Failed = 0, Running = 0;
    int Unwritten = 0; // records the records file refused, held until it takes records again
};

// Every call comes on the thread that calls Station::Tend.
class StationObserver {
public:
    virtual ~StationObserver() = default;
    virtual void OnUnitStarted(const UnitStatus&) = 0;
    // The part number, the image, the line's answer to the route check or the progress moved.
    virtual void OnUnitChanged(const UnitStatus&) = 0;
    // `recorded` is false when the records file refused the record (a notice says why): the station holds
    // it and appends it once the file takes records again, and the unit counts as failed.
    virtual void OnUnitEnded(const UnitStatus&, const UnitRecord&, bool recorded) = 0;
    // An entry (a device, as far as can be told once it is gone) left the watched folder. A device that
    // waited waits no more.
    virtual void OnDeviceRemoved(const std::string& device) = 0;
    // A device in the watched folder when the station began watching it: plugged in before, it is no unit
    // (it may be updated already, or half-way); plugged in again, it is one. It leaves when unplugged
    // (OnDeviceRemoved).
    virtual void OnDevicePresent(const std::string& device) = 0;
    // A device appeared but does not start yet, or waits now for another reason. It starts (OnUnitStarted,
    // the same device) once new units are taken again or its scan arrives, and leaves when unplugged
    // (OnDeviceRemoved) or when the station stops (a notice).
    virtual void OnDeviceWaiting(const std::string& device, WaitReason reason) = 0;
    // The scans waiting for units changed: the next unit's first.
    virtual void OnScansWaiting(const std::vector<std::string>& serials) = 0;
    // Duplicates, watched entries that are no serial port, the watched folder gone or back, record
    // errors.
    virtual void OnNotice(const std::string& text) = 0;
    // The counts changed: a unit started or ended (told before OnUnitEnded), held records were written.
    virtual void OnCountsChanged(const StationCounts& counts) = 0;
    // A record the records file refused (OnUnitEnded with recorded false) is in the file now; told before
    // the counts that no longer hold it. For views that show the unit's record (the window's tile).
    virtual void OnHeldRecordWritten(const UnitRecord&) {}
    // Told once: the station stops (StopAll: `stopped`; the units under way end after it, each told), or
    // it is done by itself (Tend found every unit ended and no more coming).
    virtual void OnStationEnding(const StationCounts&, bool /*stopped*/) {}
    // A reload was taken (what the units that start from now use) or refused, with the lines it said. For
    // views that show the bounds, the pattern or the release (the window's tiles, scan line and header).
    virtual void OnReloaded(const ReloadNews&) {}
};

class Station {
public:
    // records may be null: no records are kept. `identity` makes the records (as SetRecordIdentity); the
    // records file's records of today by its station are read now, for the scans (ScanQueue::LearnRecords).
    Station(StationSettings settings, FirmwareStore firmware, RecordsFile* records, StationObserver& observer,
            RecordIdentity identity = MakeRecordIdentity({}, {}, {}, {}));
    // Stops the units still under way: they end as interrupted, their records written, before it returns.
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // A device given by the user (path as given, relative to the working folder or absolute). A device
    // that a running unit already updates, or that already waits (by another path, a link or a COM name),
    // is no second unit: a notice names it. It waits while new units are not taken, and with
    // RequireSerial until a scan waits for it.
    void Add(const std::string& device);
    // A device given by a name of its own (a COM name) and the path it stands for.
    void Add(const std::string& device, const std::string& path);
    // A reload, taken or refused, told to the observer. Taken, the units that start from now use its
    // release, its identity (the station's name, the tool, the operator and the work order) and the
    // settings that may change between units: the stall and time bounds, whether a unit waits for its scan
    // and the pattern scans must match. Units under way finish on what they started with; the other
    // settings stay as the station started. The metrics file is rewritten with the release at once.
    void Reload(const ReloadNews& news);
    // Hands every record to the line's command and server too; may be null.
    void SetDelivery(RecordDelivery* delivery) { Delivery = delivery; }
    // Makes a unit of every serial port that appears in the folder (any other entry is named in a notice
    // and skipped; those there at the start are no appearances). A folder that does not exist, or goes
    // away, is waited for (a notice says so, and another when it is there); a failure when the system
    // gives no watch.
    OsResult Watch(const std::string& folder);
    // Paused, units under way finish and devices that appear wait until taking resumes.
    void SetTakingNewUnits(bool taking);
    // A scanned serial number: checked, then queued for the next unit that starts (which may be a
    // device waiting for it). The result says what became of it, for the operator ("SN-1 goes to the
    // unit on DEVICE" when a waiting device took it at once).
    [[nodiscard]] ScanResult Scan(const std::string& text);
    // Drops the scans that wait.
    void ClearScans();
    // The scans waiting for units, the next unit's first.
    const std::deque<std::string>& ScansWaiting() const { return Scans.Serials(); }
    // As Ctrl+C: runs under way end, recorded as interrupted, and no unit starts any more; devices that
    // wait are let go (a notice names them).
    void StopAll();
    // The descriptors to poll for readability (a timer among them with metrics, the delivery's when it
    // posts); Watch adds one, so ask again after it.
    std::vector<int> Handles() const;
    // Call when a handle is readable (or at any time); true when the station is done: every unit ended,
    // no device waits and no more are coming (no watched folder, the number of units reached, or
    // stopped).
    bool Tend();

    using Counts = StationCounts;
    Counts GetCounts() const;
    // The records the records file refused and the station holds still, oldest first; with `unkeptOnly`,
    // those that their intents could not keep either (when the station stops, a recovery records their
    // units as interrupted).
    std::vector<UnitRecord> UnwrittenRecords(bool unkeptOnly = false) const;

private:
    class Unit;

    // A device that appeared and has not started; Reason is what the observer was told last.
    struct WaitingDevice {
        std::string Device;
        std::string Tty;
        std::optional<WaitReason> Reason;
    };

    void Raise() { Wake.Raise(); }
    void UseFirmware(FirmwareStore firmware);
    void UseUnitSettings(const StationSettings& settings);
    bool UnitsReached() const { return Settings.Units && Started >= *Settings.Units; }
    // Starts the waiting devices that may start now, in the order they appeared, and tells the observer
    // why the others wait.
    void StartWaiting();
    // Makes a unit of the device, with the next scan waiting, once its intent is written; false when it
    // could not be (the device waits).
    bool Start(const WaitingDevice& device);
    // Whether a unit's intent was written; a notice when it could not be, or can be again.
    bool IntentWritten(const OsResult& written, const std::string& device);
    // Tells the observer what the watch saw and makes units of the devices that appeared.
    void HandleWatch();
    // Rewrites the metrics file whole; a notice when it cannot, once until it can again.
    void WriteMetrics();
    // Tells the observer the counts when they changed.
    void TellCounts();
    // Tells the observer that the station ends, once.
    void TellEnding(bool stopped);

    // A record the records file refused, held until it takes records again.
    struct Held {
        UnitEnding Ending;
        bool Unkept = false; // its intent could not keep it: a recovery records the unit as interrupted
    };
    // Appends the record, then delivers it (the staged spool file committed) and removes its intent;
    // false when the records file refused it (RefusedReason says why).
    bool Write(UnitEnding& ending);
    // Holds a refused record: kept in its intent for a recovery (without one, delivered at once, since
    // no recovery could find it), new units wait.
    void Hold(UnitEnding ending);
    // Every 2 s while records are held or a unit's intent could not be written: the held records, then
    // the waiting devices, again.
    void Retry();
    // Appends the held records in order while the file takes them; a notice when all are in.
    void WriteHeld();

    StationSettings Settings;
    FirmwareStore Firmware; // each unit copies it when it starts
    RecordsFile* Records;
    RecordIdentity Identity;
    RecordDelivery* Delivery = nullptr;
    std::map<std::string, int> Attempts;       // units so far by socket (device when no socket)
    std::map<std::string, int> SerialAttempts; // units so far by serial number
    std::string ScannerTty;                    // the device node of Settings.Scanner
    ScanQueue Scans;
    std::list<WaitingDevice> Waiting;
    StationObserver& Observer;
    WakeSignal Wake;
    DeviceWatch DeviceFolder;
    std::mutex Lock; // guards each unit's state as its thread writes it
    std::list<std::unique_ptr<Unit>> Units;
    int Started = 0;
    int Completed = 0;
    int Failed = 0;
    bool Watching = false;
    bool Taking = true;
    bool Stopping = false;
    std::filesystem::path IntentFolder;      // empty: no intents (no records file, or not a regular file)
    std::deque<Held> Unwritten;              // refused by the records file, oldest first
    std::string RefusedReason;               // why the records file refused the last record
    std::string IntentProblem;               // why the last intent could not be written; empty since one was
    bool IntentWait = false;                 // new units wait for the retry: an intent could not be written
    std::optional<IntervalTimer> RetryTimer; // while records are held or an intent could not be written
    std::optional<StationMetrics> Metrics;   // with a metrics file
    std::optional<IntervalTimer> MetricsTimer;
    bool MetricsWritten = false;
    unsigned MetricsSpoolChanges = 0; // the delivery's changes the metrics file shows
    StationCounts Told;               // what the observer heard last
    bool EndingTold = false;
    std::string MetricsProblem; // the last write's, empty when it succeeded
};

} // namespace kv
