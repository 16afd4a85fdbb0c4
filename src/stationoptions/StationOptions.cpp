#include "stationoptions/StationOptions.h"

#include "records/RecordOfRun.h"
#include "station/ScanQueue.h"
#include "update/ReleasedFirmware.h"

#include <filesystem>

namespace kv {

std::string StationOptionsProblem(const StationOptions& options, bool scanLine) {
    if (options.Devices.empty() && options.WatchDir.empty())
        return "station: give DEVICE paths or --watch DIR";
    if (options.Units && options.WatchDir.empty())
        return "--units: needs --watch";
    if (std::string problem = SumsKeyProblem(options.FirmwareDir, options.Sums, options.SumsKey);
        !problem.empty())
        return problem;
    if (std::string problem = SerialPatternProblem(options.SerialPattern); !problem.empty())
        return problem;
    if (options.RequireSerial && !scanLine && !options.Scans.Stdin && options.Scans.Scanner.empty())
        return "--require-serial: give --scans - or --scanner DEVICE to read the labels";
    if (!options.Metrics.empty()) {
        const std::filesystem::path folder = std::filesystem::absolute(options.Metrics).parent_path();
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            return "--metrics: no folder " + folder.string() + " for " + options.Metrics;
    }
    return DeliveryProblem(options.Recording.Delivery);
}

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
    return settings;
}

} // namespace kv
