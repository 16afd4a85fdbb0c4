// The station's one table of command-line options, for both front ends (kvuploader-cli station and
// kvuploader-station): each option with its help text and its check, and --config FILE, whose [station]
// table gives the same options by their long names (StationConfigFile.h). A front end passes the texts of
// its own defaults and adds its own few flags. The record, delivery, checksum-list and time options are
// declared here once also for the command line's other commands that take them.
#pragma once

#include "stationoptions/StationOptions.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// What a front end says of its own defaults in the help.
struct StationFrontEnd {
    std::string RecordsHelp;
    std::string WatchHelp;
    std::string SumsHelp;
    std::string DevicesHelp;
};

// What a reload (StationReload.h) may do with an option's value.
enum class OnReload {
    BetweenUnits, // the units that start after the reload take the new value
    NextStart,    // the value stays until the station starts again; a change is named
};

// One option of the station's table as the configuration file and a reload see it.
struct StationKey {
    std::string Name; // the key: the option's long name without its dashes
    OnReload Reload;
    bool Integer; // a TOML integer in the file; else a string, or true or false for a switch
    // Whether two sets of options give the key different values; `Take` copies the value of `from`.
    std::function<bool(const StationOptions&, const StationOptions&)> Differs;
    std::function<void(StationOptions& to, const StationOptions& from)> Take;
};

// Declares the station's options on `station`, filling `options`, and --config FILE on `top`, the App
// that parses the command line (`station` itself when the station is the whole program; a subcommand
// takes --config before or after its name). The options a front end adds to `station` itself are keys of
// the file too. Returns every option of the table as a key, in the order of the help.
std::vector<StationKey> AddStationOptions(CLI::App& top, CLI::App& station, StationOptions& options,
                                          const StationFrontEnd& front);

// A check that adds nothing to the option's name in the help.
CLI::Validator Unnamed(CLI::Validator check);

// A rate the line can run at (--baud, --scanner-baud).
extern const CLI::Validator LineSpeed;

// --sums (with the help that says its default) and --sums-key.
void AddSumsOptions(CLI::App& command, std::string& sums, std::string& sumsKey, const std::string& sumsHelp);

// --post, --post-ca and --spool.
void AddDeliveryOptions(CLI::App& command, DeliveryOptions& delivery);

// The options that fill a record and deliver it: --station, --operator, --work-order, --on-result and the
// delivery's, --post-ca and --spool only with --post.
void AddRecordOptions(CLI::App& command, RecordOptions& recording);

// --events FILE: live events, one JSON object per line (EventsOutput.h).
void AddEventsOption(CLI::App& command, std::string& events);

// An option of whole seconds, 1 up to a year.
CLI::Option* AddSeconds(CLI::App& command, const std::string& name, std::optional<int>& seconds,
                        const std::string& help);

} // namespace kv
