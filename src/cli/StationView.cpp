#include "cli/StationView.h"

#include "cli/CliCommands.h"
#include "cli/CliSupport.h"

#include <algorithm>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::cli {

namespace {

// The terminal's height in rows.
int TerminalRows() {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 24;
}

// How many quarters of the image went out (0 to 4).
int Quarters(const UnitStatus& status) {
    return status.Upper ? static_cast<int>(std::uint64_t(status.Position) * 4 / status.Upper) : 0;
}

// The unit's device, with its serial number when it has one.
std::string UnitName(const UnitStatus& status) {
    return status.UnitSerial.empty() ? status.Device : status.Device + " [" + status.UnitSerial + "]";
}

std::string Summary(const Station::Counts& counts) {
    return std::to_string(counts.Completed) + " completed / " + std::to_string(counts.Failed) + " failed / " +
           std::to_string(counts.Running) + " running";
}

} // namespace

void TerminalView::OnUnitStarted(const UnitStatus& status) {
    Running[status.Id].Status = status;
    Waiting.erase(status.Device);
    if (!Interactive() && !Quiet)
        Print(status, "started (" + status.Tty + ")");
}

void TerminalView::OnUnitChanged(const UnitStatus& status) {
    Shown& shown = Running[status.Id];
    shown.Status = status;
    if (status.Upper > 0 && !shown.Transfer)
        shown.Transfer = TransferMark{std::chrono::steady_clock::now(), status.Position};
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
    // A record the file refused goes whole to stderr at once, for the journal to keep.
    if (!recorded) {
        std::string line = RecordLine(record);
        line.pop_back(); // its newline
        PrintLine(stderr, LinePriority::Error, line);
    }
    // A unit whose record was not written failed, whatever its run did.
    const bool completed = *status.Outcome == RunOutcome::Completed && recorded;
    // An interrupted unit's detail begins with the word.
    std::string outcome = *status.Outcome == RunOutcome::Completed ? std::string("completed")
                          : *status.Outcome == RunOutcome::Interrupted
                              ? status.Detail
                              : OutcomeName(*status.Outcome) + std::string(": ") + status.Detail;
    if (!recorded)
        outcome += "; its record was not written (held until the records file takes records)";
    if (Interactive())
        Ended.push_back(UnitName(status) + "  " + outcome);
    else if (!Quiet || !completed)
        Print(status, outcome, completed ? LinePriority::Info : LinePriority::Error);
}

void TerminalView::OnDeviceWaiting(const std::string& device, WaitReason reason) {
    Waiting[device] = reason;
    if (!Interactive() && !Quiet)
        PrintLine(stdout, LinePriority::Info, device + ": " + WaitText(reason));
}

// The operator must not wait for a unit that never starts, also with --quiet: a warning. Told as the
// watch starts, before anything is drawn.
void TerminalView::OnDevicePresent(const std::string& device) {
    PrintLine(stdout, LinePriority::Warning,
              device + ": present when the station started: unplug and plug in again to update it");
}

// A scan not taken as it was is the operator's to see to: a warning.
void TerminalView::ShowScan(const ScanResult& result) const {
    if (result.Verdict != ScanVerdict::Accepted)
        PrintNote(LinePriority::Warning, result.Message);
    else if (!Interactive() && !Quiet)
        PrintLine(stdout, LinePriority::Info, result.Message);
}

// Devices skipped or given twice, the watched folder gone or back, a record or metrics file not written.
void TerminalView::OnNotice(const std::string& text) {
    PrintNote(LinePriority::Warning, text);
}

void TerminalView::Print(const UnitStatus& status, const std::string& event, LinePriority priority) const {
    PrintLine(stdout, priority, UnitName(status) + ": " + event);
}

void TerminalView::PrintSummary(const Station::Counts& counts) const {
    PrintLine(stdout, LinePriority::Info, Summary(counts));
}

void TerminalView::Redraw(const Station::Counts& counts) {
    std::string screen;
    if (DrawnLines > 0)
        screen += "\033[" + std::to_string(DrawnLines) + "F";
    for (const std::string& line : Ended)
        screen += "\033[K" + line + "\n";
    Ended.clear();
    // Below the units: the devices that wait, and the scan the next unit takes.
    std::vector<std::string> below;
    for (const auto& [device, reason] : Waiting)
        below.push_back(device + "  " + WaitText(reason));
    if (!Scans.empty())
        below.push_back(
            "next unit: " + Scans.front() +
            (Scans.size() > 1 ? " (" + std::to_string(Scans.size() - 1) + " more scans waiting)" : ""));
    // Only what fits below the cursor's reach is redrawn: the units sending blocks first, then those
    // still waiting, then how many more there are.
    std::vector<const Shown*> units;
    for (const auto& [id, shown] : Running)
        units.push_back(&shown);
    std::stable_sort(units.begin(), units.end(), [](const Shown* a, const Shown* b) {
        return (a->Status.Position > 0) > (b->Status.Position > 0);
    });
    // Below: those lines and the summary.
    const std::size_t room = static_cast<std::size_t>(std::max(TerminalRows() - 2 - int(below.size()), 0));
    const std::size_t hidden = units.size() > room ? units.size() - std::max<std::size_t>(room, 1) + 1 : 0;
    units.resize(units.size() - hidden);
    std::size_t width = 0;
    for (const Shown* unit : units)
        width = std::max(width, UnitName(unit->Status).size());
    const auto now = std::chrono::steady_clock::now();
    for (const Shown* unit : units) {
        const UnitStatus& status = unit->Status;
        std::string text;
        if (status.Position > 0 && status.Upper > 0)
            text =
                "updating " + status.PartNumber + "  " +
                ProgressBar(status.Position, status.Upper,
                            unit->Transfer ? SecondsLeft(*unit->Transfer, status.Position, status.Upper, now)
                                           : std::nullopt);
        else if (!status.PartNumber.empty())
            text = "part number " + status.PartNumber;
        else
            text = "waiting";
        const std::string name = UnitName(status);
        screen += "\033[K" + name + std::string(width - name.size() + 2, ' ') + text + "\n";
    }
    if (hidden > 0)
        screen += "\033[K... and " + std::to_string(hidden) + " more running\n";
    for (const std::string& line : below)
        screen += "\033[K" + line + "\n";
    screen += "\033[K" + Summary(counts) + "\n\033[J";
    DrawnLines = static_cast<int>(units.size() + below.size()) + (hidden > 0 ? 1 : 0) + 1;
    std::fputs(screen.c_str(), stdout);
    std::fflush(stdout);
}

} // namespace kv::cli
