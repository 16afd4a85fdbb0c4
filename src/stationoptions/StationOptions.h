// A station's options as both front ends take them (kvuploader-cli station and kvuploader-station), the
// checks of the whole set once the command line, the configuration file and the environment are in, and
// the engine's settings they make.
#pragma once

#include "frame/MainFrame.h"
#include "station/Station.h"
#include "station/StationLife.h"
#include "station/StationSetup.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct StationOptions {
    std::string Records; // empty: no file (the command line) or the day's file (the window)
    std::string WatchDir;
    std::optional<int> Units; // with WatchDir: end after this many units
    int StallSeconds = DefaultStallSeconds;
    std::optional<int> TimeoutSeconds;
    std::string FirmwareDir; // empty: the firmware built in
    std::string Sums;        // the checksum list; empty: DIR/SHA256SUMS of FirmwareDir when present
    std::string SumsKey;     // the list must be signed by this key (or one in this folder); empty: unsigned
    std::string Metrics;     // the Prometheus text file; empty: none
    std::string Events;      // the live events' file, "-" for standard output; empty: none
    std::string RouteCheck;  // the line's URL asked before each unit's first block; empty: none asked
    std::string RouteCheckOffline = "refuse"; // a unit the line did not answer for: "refuse" or "allow"
    RecordOptions Recording;
    ScanSource Scans;
    bool RequireSerial = false; // a unit starts only once its label was scanned
    std::string SerialPattern;  // a scan must match it whole (RE2 syntax); empty: any
    std::vector<std::string> Devices;
    // --config FILE; empty: none. A reload reads it again (StationReload.h).
    std::string ConfigFile;
    // With ConfigFile: the options the command line gave, as arguments ("--name=value"), so that a
    // reload gives them again and they keep winning over the file.
    std::vector<std::string> CommandLine;
    // The keys whose values the file gave (the command line gave them none), each with the place of its
    // value ("FILE:LINE:COLUMN"), so that a check names a value where the file gives it (Placed).
    std::map<std::string, std::string> FileKeys;
};

inline constexpr int MaxStallSeconds = 86400;
inline constexpr int MaxTimeoutSeconds = 86400 * 365;
inline constexpr int MaxUnits = 1000000;

// A problem with the value of the option `key`, as its reader finds it: where the configuration file gave
// the value, after "FILE:LINE:COLUMN: station.KEY: " (in place of the problem's own "--KEY: " when it
// starts so); else as it is. Shown escaped (EscapedText).
[[nodiscard]] std::string Placed(const StationOptions& options, const std::string& key,
                                 const std::string& problem);

// What the options cannot mean, before anything is opened: neither devices nor a folder to watch, a number
// of units without a folder, a signing key without a checksum list, a server that records can never reach,
// a serial pattern that is no regular expression (or too large), a records or metrics file in no folder, a
// route check's URL that is not http or https,
// and, for a front end without a scan line of its own (`scanLine` false), serial numbers required with
// nothing to read them. Each names the value's place in the configuration file when it came from there
// (Placed).
[[nodiscard]] std::string StationOptionsProblem(const StationOptions& options, bool scanLine);

// The engine's settings the options give.
StationSettings SettingsOf(const StationOptions& options);

// What the options give a station run by `program` ("kvuploader-cli station"), its records made by `tool`
// ("kvuploader-cli 6.5.2.8"); `devicePaths` as StationPlan::DevicePaths.
StationPlan PlanOf(const StationOptions& options, std::string program, std::string tool,
                   std::vector<std::string> devicePaths = {});

} // namespace kv
