#include "station/StationLife.h"

#include "run/ExitCodes.h"
#include "station/StationEnd.h"

namespace kv {

namespace {

// "2 scans not used: KV1, KV2".
std::string ScansNotUsed(const std::deque<std::string>& serials) {
    std::string line =
        std::to_string(serials.size()) + (serials.size() == 1 ? " scan" : " scans") + " not used: ";
    for (std::size_t i = 0; i < serials.size(); ++i)
        line += (i == 0 ? "" : ", ") + serials[i];
    return line;
}

} // namespace

StartedEngine StartEngine(const StationRun& run, StationObserver& observer, std::string& problem) {
    StartedEngine started;
    if (run.Events)
        started.Events = std::make_unique<StationEvents>(observer, *run.Events, run.Identity);
    started.Engine = std::make_unique<Station>(run.Settings, run.Firmware, run.Records,
                                               started.Events ? *started.Events : observer, run.Identity);
    Station& station = *started.Engine;
    station.SetDelivery(run.Delivery);
    if (!run.WatchFolder.empty())
        if (const OsResult watched = station.Watch(run.WatchFolder); !watched)
            problem = "cannot watch " + run.WatchFolder + ": " + watched.Reason();
    return started;
}

void AddDevices(Station& station, const StationRun& run) {
    for (std::size_t i = 0; i < run.Devices.size(); ++i)
        station.Add(run.Devices[i], i < run.DevicePaths.size() ? run.DevicePaths[i] : run.Devices[i]);
}

ReloadNews ReadReload(const StationReloader& reader, StationLines* lines) {
    ReloadNews news;
    news.Applied = reader([&](LinePriority priority, const std::string& line) {
        if (lines)
            lines->Note(priority, line);
        news.Lines.push_back(line);
    });
    return news;
}

StationState StateOf(const Station& station) {
    return {station.GetCounts(), station.UnwrittenRecords(), station.UnwrittenRecords(true),
            station.ScansWaiting()};
}

std::optional<StartFailure> StationLife::Start(const StationPlan& plan) {
    Plan = plan;
    // Before anything is read or written: a second station of this name would mix its records with the
    // first's.
    if (std::string problem = NameLock.Take(IdentityOf(plan.Recording, plan.Tool).Station, plan.Program);
        !problem.empty())
        return StartFailure{ExitUsage, {}, problem};
    // With "-", standard output is the events' alone from here on: before anything is printed.
    if (std::string problem = Events.Open(plan.Events); !problem.empty())
        return StartFailure{ExitUsage, "events", problem};
    // The labels' scanner, opened before anything is written.
    if (std::string problem = ScanSource.Open(plan.Scans); !problem.empty())
        return StartFailure{ExitPortUnavailable, "scanner", problem};
    // The records file, and what a stopped station left half done on it, finished before anything else:
    // whatever this start comes to, no unit of an earlier one stays without its record.
    DeliverySettings delivery;
    std::vector<std::string> recovered;
    if (std::string problem =
            PrepareRecording(plan.RecordsPath, plan.Recording, RecordsKept, delivery, recovered);
        !problem.empty())
        return StartFailure{ExitUsage, {}, problem};
    for (const std::string& line : recovered)
        Lines.Note(LinePriority::Warning, line);
    ReleasedFirmware release = LoadReleasedFirmware(plan.FirmwareDir, plan.Sums, plan.SumsKey);
    if (!release.Problem.empty())
        return StartFailure{ExitFirmwareUnusable, {}, release.Problem, release.Fault};
    Firmware = std::move(release.Store);
    // Delivery's reports are retries, refusals and stops: warnings; what they lose ends in exit 8 or 9.
    Recording.emplace(delivery,
                      [&lines = Lines](const std::string& line) { lines.Note(LinePriority::Warning, line); });
    return std::nullopt;
}

StationRun StationLife::Run() {
    return {Plan.Settings,
            Firmware,
            RecordsKept.IsOpen() ? &RecordsKept : nullptr,
            &*Recording,
            IdentityOf(Plan.Recording, Plan.Tool),
            Plan.WatchFolder,
            Plan.Devices,
            Plan.DevicePaths,
            Events.IsOpen() ? &Events : nullptr};
}

int StationLife::End(const StationState& ended, const SignalWatcher& stopSignals) {
    // A label scanned for no unit is said, so that nobody takes it for written.
    if (!ended.ScansWaiting.empty())
        Lines.Note(LinePriority::Warning, ScansNotUsed(ended.ScansWaiting));
    // Nothing is lost: a record the file still refuses goes to stderr again, to be added by hand.
    const bool regular = RecordsKept.IsRegularFile();
    const HeldRecordsText held = HeldRecordsLines(
        Plan.RecordsPath, ended.Held, regular ? ended.Unkept : std::vector<UnitRecord>(), regular);
    for (const std::string& line : held.Summaries)
        Lines.Note(LinePriority::Error, line);
    for (const std::string& line : held.Records)
        Lines.Record(line);
    // The line's commands do not change any unit's outcome; their failures are counted here.
    const DeliveryResult delivered = Recording->Finish();
    for (const std::string& line : delivered.Summary())
        Lines.Summary(line);
    return StationExitCode(ended.Counts, delivered, stopSignals.Signal());
}

} // namespace kv
