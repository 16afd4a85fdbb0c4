#include "stationoptions/StationReload.h"

#include "station/StationSetup.h"
#include "stationoptions/StationOptionTable.h"
#include "update/ReleasedFirmware.h"

#include <algorithm>

namespace kv {

namespace {

// One key: a new value is taken when the key may change between units, else named and left as it was.
template <typename Value>
void Compare(const char* key, bool betweenUnits, Value& inForce, const Value& read, StationReload& reload) {
    if (inForce == read)
        return;
    if (betweenUnits)
        inForce = read;
    else
        reload.AtNextStart.push_back(key);
}

// Every key of the file, in the order of the help.
void CompareAll(const StationOptions& read, StationReload& reload) {
    StationOptions& now = reload.Options;
    Compare("records", false, now.Records, read.Records, reload);
    Compare("watch", false, now.WatchDir, read.WatchDir, reload);
    Compare("units", false, now.Units, read.Units, reload);
    Compare("stall", true, now.StallSeconds, read.StallSeconds, reload);
    Compare("timeout", true, now.TimeoutSeconds, read.TimeoutSeconds, reload);
    Compare("firmware-dir", true, now.FirmwareDir, read.FirmwareDir, reload);
    Compare("sums", true, now.Sums, read.Sums, reload);
    Compare("sums-key", true, now.SumsKey, read.SumsKey, reload);
    Compare("station", false, now.Recording.Station, read.Recording.Station, reload);
    Compare("operator", true, now.Recording.Operator, read.Recording.Operator, reload);
    Compare("work-order", true, now.Recording.WorkOrder, read.Recording.WorkOrder, reload);
    Compare("on-result", false, now.Recording.OnResult, read.Recording.OnResult, reload);
    Compare("post", false, now.Recording.Delivery.Post, read.Recording.Delivery.Post, reload);
    Compare("post-ca", false, now.Recording.Delivery.PostCa, read.Recording.Delivery.PostCa, reload);
    Compare("spool", false, now.Recording.Delivery.Spool, read.Recording.Delivery.Spool, reload);
    Compare("scans", false, now.Scans.Stdin, read.Scans.Stdin, reload);
    Compare("scanner", false, now.Scans.Scanner, read.Scans.Scanner, reload);
    Compare("scanner-baud", false, now.Scans.ScannerBaud, read.Scans.ScannerBaud, reload);
    Compare("require-serial", true, now.RequireSerial, read.RequireSerial, reload);
    Compare("serial-pattern", true, now.SerialPattern, read.SerialPattern, reload);
    Compare("metrics", false, now.Metrics, read.Metrics, reload);
}

} // namespace

StationReload ReloadStationOptions(const StationOptions& inForce,
                                   const std::function<void(CLI::App&)>& frontEnd,
                                   const std::function<void(StationOptions&)>& defaults, bool scanLine) {
    StationReload reload;
    reload.Options = inForce;
    StationOptions read;
    CLI::App table;
    AddStationOptions(table, table, read, {});
    if (frontEnd)
        frontEnd(table);
    // CLI11 takes the arguments last first.
    std::vector<std::string> arguments = inForce.CommandLine;
    arguments.push_back("--config=" + inForce.ConfigFile);
    std::reverse(arguments.begin(), arguments.end());
    try {
        table.parse(arguments);
    } catch (const CLI::ParseError& error) {
        reload.Problem = error.what();
        return reload;
    }
    // The devices are the command line's alone, given once.
    read.Devices = inForce.Devices;
    if (defaults)
        defaults(read);
    if (std::string problem = StationOptionsProblem(read, scanLine); !problem.empty()) {
        reload.Problem = inForce.ConfigFile + ": " + problem;
        return reload;
    }
    CompareAll(read, reload);
    return reload;
}

std::string AtNextStartLine(const StationReload& reload) {
    if (reload.AtNextStart.empty())
        return {};
    std::string keys;
    for (const std::string& key : reload.AtNextStart)
        keys += (keys.empty() ? "" : ", ") + key;
    return reload.Options.ConfigFile + ": " + keys + " changed; " +
           (reload.AtNextStart.size() == 1 ? "it takes" : "they take") + " effect at the next start";
}

std::optional<ReloadedStation>
ReloadStation(const StationOptions& inForce, const std::function<void(CLI::App&)>& frontEnd,
              const std::function<void(StationOptions&)>& defaults, bool scanLine,
              const std::function<void(LinePriority, const std::string&)>& tell) {
    StationOptions options = inForce;
    std::string atNextStart;
    if (!inForce.ConfigFile.empty()) {
        StationReload reload = ReloadStationOptions(inForce, frontEnd, defaults, scanLine);
        if (!reload.Problem.empty()) {
            tell(LinePriority::Error, reload.Problem);
            tell(LinePriority::Error,
                 "reload refused: the station goes on with the configuration and the release it had");
            return std::nullopt;
        }
        atNextStart = AtNextStartLine(reload);
        options = std::move(reload.Options);
    }
    ReleasedFirmware release = LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (!release.Problem.empty()) {
        tell(LinePriority::Error, release.Problem);
        tell(LinePriority::Error, "reload refused: the station goes on with the release it had");
        return std::nullopt;
    }
    if (!atNextStart.empty())
        tell(LinePriority::Warning, atNextStart);
    const FirmwareSums* sums = release.Store.Sums();
    tell(LinePriority::Info,
         "reloaded: units that start from now use the release read now (" +
             (sums ? "checksum list SHA-256 " + sums->Sha256() : std::string("no checksum list")) + ")" +
             (options.ConfigFile.empty() ? "" : " and the options of " + options.ConfigFile) +
             "; units under way finish on theirs");
    return ReloadedStation{std::move(options), std::move(release.Store)};
}

} // namespace kv
