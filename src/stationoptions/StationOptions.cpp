/*
 * Checks the station's options as a whole once the command line and the config file are both read,
 * and turns them into the settings and plan a station runs on. StationOptionsProblem returns the
 * first problem it finds, in a fixed order. Placed phrases each problem in the file's terms when
 * the key came from the file.
 */
#include "stationoptions/StationOptions.h"

#include "delivery/PostTargetCheck.h"
#include "platform/EscapedText.h"
#include "records/RecordOfRun.h"
#include "station/ScanQueue.h"
#include "update/ReleasedFirmware.h"

#include <filesystem>

namespace kv {

namespace {

// "--KEY: no folder DIR for FILE" when the file's folder is not there; empty when it is.
std::string FolderProblem(const std::string& key, const std::string& file) {
    // absolute() gives a bare name such as "out.jsonl" the working directory as its folder; the
    // error_code overload makes a failed lookup count as no folder instead of throwing.
    const std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
    std::error_code error;
    if (std::filesystem::is_directory(folder, error))
        return {};
    return "--" + key + ": no folder " + folder.string() + " for " + file;
}

} // namespace

// FileKeys holds where the file gave a key. With FileKeys["units"] = "st.toml:3:1", "--units:
// needs --watch" becomes "st.toml:3:1: station.units: needs --watch". A key from the command line
// keeps the problem as it is; both are escaped.
std::string Placed(const StationOptions& options, const std::string& key, const std::string& problem) {
    const auto place = options.FileKeys.find(key);
    if (place == options.FileKeys.end())
        return EscapedText(problem);
    const std::string flag = "--" + key + ": ";
    const std::string said = problem.starts_with(flag) ? problem.substr(flag.size()) : problem;
    return EscapedText(place->second + ": station." + key + ": " + said);
}

// `scanLine` lets --require-serial stand without --scans or --scanner.
std::string StationOptionsProblem(const StationOptions& options, bool scanLine) {
    if (options.Devices.empty() && options.WatchDir.empty())
        return "station: give DEVICE paths or --watch DIR";
    if (options.Units && options.WatchDir.empty())
        return Placed(options, "units", "--units: needs --watch");
    if (std::string problem = SumsKeyProblem(options.FirmwareDir, options.Sums, options.SumsKey);
        !problem.empty())
        return Placed(options, "sums-key", problem);
    if (std::string problem = SerialPatternProblem(options.SerialPattern); !problem.empty())
        return Placed(options, "serial-pattern", problem);
    if (options.RequireSerial && !scanLine && !options.Scans.Stdin && options.Scans.Scanner.empty())
        return Placed(options, "require-serial",
                      "--require-serial: give --scans - or --scanner DEVICE to read the labels");
    // --events "-" is standard output and has no folder, so it maps to empty and, like any empty
    // path, is skipped.
    for (const auto& [key, file] :
         {std::pair{"records", options.Records}, std::pair{"metrics", options.Metrics},
          std::pair{"events", options.Events == "-" ? std::string() : options.Events}})
        if (std::string problem = file.empty() ? std::string() : FolderProblem(key, file); !problem.empty())
            return Placed(options, key, problem);
    // The server's address, then its CA file, each where it was given; then the credential, which the
    // environment gives.
    const DeliveryOptions& delivery = options.Recording.Delivery;
    // The address is checked alone first, so a bad URL is blamed on post and only a bad CA file on
    // post-ca.
    if (std::string problem = PostTargetProblem({delivery.Post, {}, {}}); !problem.empty())
        return Placed(options, "post", problem);
    if (std::string problem = PostTargetProblem({delivery.Post, delivery.PostCa, {}}); !problem.empty())
        return Placed(options, "post-ca", problem);
    // The route check asks with the server's credential and CA file, which needs the server.
    if (std::string problem = PostTargetProblem({options.RouteCheck, {}, {}}); !problem.empty())
        return Placed(options, "route-check", "--route-check: " + problem);
    // Without --post, the delivery check runs on the route check's address alone.
    return EscapedText(
        DeliveryProblem(delivery.Post.empty() ? DeliveryOptions{options.RouteCheck, {}, {}} : delivery));
}

// Copies the options a running station reads.
StationSettings SettingsOf(const StationOptions& options) {
    StationSettings settings;
    settings.StallSeconds = options.StallSeconds;
    settings.TimeoutSeconds = options.TimeoutSeconds;
    settings.Units = options.Units;
    settings.SocketFolder = SocketFolder();
    settings.RequireSerial = options.RequireSerial;
    settings.SerialPattern = options.SerialPattern;
    settings.Scanner = options.Scans.Scanner;
    settings.MetricsFile = options.Metrics;
    // The route check is set only when a URL was given; only "allow" lets a unit go on offline,
    // and any other value refuses.
    if (!options.RouteCheck.empty())
        settings.RouteCheck =
            RouteCheckSettings{PostTargetOf({options.RouteCheck, options.Recording.Delivery.PostCa, {}}),
                               options.RouteCheckOffline == "allow"};
    return settings;
}

StationPlan PlanOf(const StationOptions& options, std::string program, std::string tool,
                   std::vector<std::string> devicePaths) {
    // The braced list fills StationPlan by position, so its order must follow StationPlan's
    // members.
    return {std::move(program), std::move(tool),     SettingsOf(options), options.Recording,
            options.Records,    options.FirmwareDir, options.Sums,        options.SumsKey,
            options.Scans,      options.WatchDir,    options.Devices,     std::move(devicePaths),
            options.Events};
}

} // namespace kv
