/*
 * Rereads the station's configuration under the command line it started with and turns the result
 * into what the units after a reload take. ReloadStationOptions parses into fresh options, checks
 * them and takes only the keys the option table lets change between units. ReloadOnce adds the
 * firmware release and tells the operator the outcome. ReloaderOf keeps the options last taken, so
 * each reload compares against the one before it.
 */
#include "stationoptions/StationReload.h"

#include "platform/EscapedText.h"
#include "station/StationSetup.h"
#include "stationoptions/StationOptionTable.h"
#include "update/ReleasedFirmware.h"

#include <algorithm>

namespace kv {

StationReload ReloadStationOptions(const StationOptions& inForce,
                                   const std::function<void(CLI::App&)>& frontEnd,
                                   const std::function<void(StationOptions&)>& defaults, bool scanLine) {
    StationReload reload;
    reload.Options = inForce;
    StationOptions read;
    CLI::App table;
    // The table writes into `read`, which starts from StationOptions' own defaults, so a key taken
    // out of the file falls back to its default and not to the value in force.
    const std::vector<StationKey> keys = AddStationOptions(table, table, read, {});
    if (frontEnd)
        frontEnd(table);
    // CLI11 takes the arguments last first.
    std::vector<std::string> arguments = inForce.CommandLine;
    // Names the file so that the table reads it again, with the command line's arguments over it.
    arguments.push_back("--config=" + inForce.ConfigFile);
    std::reverse(arguments.begin(), arguments.end());
    try {
        table.parse(arguments);
    } catch (const CLI::ParseError& error) {
        // A parse error, from the command line or the file, refuses the reload while Options is
        // still the copy of inForce.
        reload.Problem = error.what();
        return reload;
    }
    // The devices are the command line's alone, given once.
    read.Devices = inForce.Devices;
    // Runs after the parse, as at the start, so the front end's defaults and the environment apply
    // to the values just read.
    if (defaults)
        defaults(read);
    // The same checks as at the start; a problem with a value of the file names its place already.
    if (std::string problem = StationOptionsProblem(read, scanLine); !problem.empty()) {
        const std::string file = EscapedText(inForce.ConfigFile);
        // A problem that already starts with the escaped file name and a colon is kept. Any other
        // gets that name put in front, so "--units: ..." becomes "FILE: --units: ...".
        reload.Problem = problem.starts_with(file + ":") ? problem : file + ": " + problem;
        return reload;
    }
    // What the table says a reload may change is taken; the rest keeps its value and is named.
    for (const StationKey& key : keys) {
        if (!key.Differs(reload.Options, read))
            continue;
        // reload.Options began as inForce, so a key that waits for the next start keeps its value
        // in force there and is only listed.
        if (key.Reload == OnReload::BetweenUnits)
            key.Take(reload.Options, read);
        else
            reload.AtNextStart.push_back(key.Name);
    }
    return reload;
}

std::string AtNextStartLine(const StationReload& reload) {
    if (reload.AtNextStart.empty())
        return {};
    std::string keys;
    for (const std::string& key : reload.AtNextStart)
        keys += (keys.empty() ? "" : ", ") + key;
    // With one key this reads "FILE: metrics changed; it takes effect at the next start", with the
    // file's name as given, not escaped.
    return reload.Options.ConfigFile + ": " + keys + " changed; " +
           (reload.AtNextStart.size() == 1 ? "it takes" : "they take") + " effect at the next start";
}

namespace {

// One reload of the options in force: the options it read, with their release; nothing when refused.
std::optional<std::pair<StationOptions, FirmwareStore>>
ReloadOnce(const StationOptions& inForce, const std::function<void(CLI::App&)>& frontEnd,
           const std::function<void(StationOptions&)>& defaults, bool scanLine,
           const std::function<void(LinePriority, const std::string&)>& tell) {
    // Without a configuration file, only the release is read again, from the options in force.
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
    // The release is read from the options as they now stand, after whatever the reload took.
    ReleasedFirmware release = LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (!release.Problem.empty()) {
        tell(LinePriority::Error, release.Problem);
        tell(LinePriority::Error, "reload refused: the station goes on with the release it had");
        // Refused here, the options read above are dropped too, since nothing is returned for the
        // reloader to keep.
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
    return std::pair{std::move(options), std::move(release.Store)};
}

} // namespace

StationReloader ReloaderOf(StationOptions inForce, std::function<void(CLI::App&)> frontEnd,
                           std::function<void(StationOptions&)> defaults, bool scanLine, std::string tool) {
    return [inForce = std::move(inForce), frontEnd = std::move(frontEnd), defaults = std::move(defaults),
            scanLine,
            tool = std::move(tool)](const std::function<void(LinePriority, const std::string&)>& tell) mutable
           -> std::optional<StationReloaded> {
        // inForce is replaced only when a reload succeeds, so a refused one leaves the options
        // last taken as they were.
        std::optional<std::pair<StationOptions, FirmwareStore>> read =
            ReloadOnce(inForce, frontEnd, defaults, scanLine, tell);
        if (!read)
            return std::nullopt;
        inForce = std::move(read->first);
        return StationReloaded{std::move(read->second), SettingsOf(inForce),
                               IdentityOf(inForce.Recording, tool)};
    };
}

} // namespace kv
