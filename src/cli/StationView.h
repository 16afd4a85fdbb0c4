// The terminal view of kvuploader-cli station: off a terminal one line per event, on a terminal the
// running and waiting units and the next scan redrawn in place below a line of each unit that ended. A
// unit with a scanned serial number is named by its device and that number.
#pragma once

#include "platform/JournalStream.h"
#include "run/TimeLeft.h"
#include "station/Station.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::cli {

class TerminalView final : public StationObserver {
public:
    TerminalView(bool quiet, bool terminal) : Quiet(quiet), Terminal(terminal) {}

    bool Interactive() const { return Terminal && !Quiet; }
    // The running units and the summary, redrawn in place below the lines of the units that ended.
    void Redraw(const Station::Counts& counts);
    // What became of a scan: a refusal, a duplicate or a warning on stderr; one that waits for its unit
    // in a line of its own off a terminal (on one, the next unit's scan is drawn).
    void ShowScan(const ScanResult& result) const;
    // The last line of a station that is not on a terminal: how many units completed and failed.
    void PrintSummary(const Station::Counts& counts) const;

private:
    struct Shown {
        UnitStatus Status;
        int ReportedQuarter = 0; // the last 25 % step printed
        bool ReportedPart = false;
        std::optional<TransferMark> Transfer; // the first progress seen, for the time left
    };

    void OnUnitStarted(const UnitStatus& status) override;
    void OnUnitChanged(const UnitStatus& status) override;
    void OnUnitEnded(const UnitStatus& status, const UnitRecord& record, bool recorded) override;
    void OnDeviceRemoved(const std::string& device) override { Waiting.erase(device); }
    void OnDevicePresent(const std::string& device) override;
    void OnDeviceWaiting(const std::string& device, WaitReason reason) override;
    void OnScansWaiting(const std::vector<std::string>& serials) override { Scans = serials; }
    void OnNotice(const std::string& text) override;
    // The station's loop asks the engine for its counts when it redraws.
    void OnCountsChanged(const StationCounts&) override {}

    // "<device>: <event>" on stdout; a failed unit's end is an error for the journal.
    void Print(const UnitStatus& status, const std::string& event,
               LinePriority priority = LinePriority::Info) const;

    const bool Quiet;
    const bool Terminal;
    std::map<int, Shown> Running;              // by id, which is the order the units started in
    std::map<std::string, WaitReason> Waiting; // devices that appeared and wait, by device
    std::vector<std::string> Scans;            // waiting for units, the next unit's first
    std::vector<std::string> Ended;            // not drawn yet
    int DrawnLines = 0;
};

} // namespace kv::cli
