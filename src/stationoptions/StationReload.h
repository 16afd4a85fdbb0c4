// A reload of the station's configuration file (`systemctl reload`, SIGUSR1): the file read again under
// the command line, as at the start, and what that changes in the options in force. The keys that may
// change between units (the operator, the work order, the stall and time bounds, the scan's rules and the
// release's keys) take effect for the units that start after the reload; the others keep their value
// until the station starts again, and are named.
#pragma once

#include "platform/JournalStream.h"
#include "station/StationLife.h"
#include "stationoptions/StationOptions.h"
#include "update/FirmwareStore.h"

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct StationReload {
    // Why the file, or the options it gives, were refused (FILE:LINE:COLUMN where the file is at fault);
    // empty when read. When refused, nothing changes.
    std::string Problem;
    StationOptions Options;               // the options in force from now
    std::vector<std::string> AtNextStart; // the keys that changed and wait for the next start
};

// Reads inForce.ConfigFile again with inForce.CommandLine over it. `frontEnd` adds the front end's own
// options to the option table (they are keys of the file too); `defaults` fills in what the front end
// fills after parsing (its defaults, the environment, its settings); `scanLine` as for
// StationOptionsProblem.
[[nodiscard]] StationReload ReloadStationOptions(const StationOptions& inForce,
                                                 const std::function<void(CLI::App&)>& frontEnd,
                                                 const std::function<void(StationOptions&)>& defaults,
                                                 bool scanLine);

// "FILE: records, watch changed; they take effect at the next start"; empty when none did.
[[nodiscard]] std::string AtNextStartLine(const StationReload& reload);

// The reload of both station front ends, for a station that started with `inForce` (its front end's
// `frontEnd`, `defaults` and `scanLine` as for ReloadStationOptions). Each reload reads the configuration
// file, when there is one, and the release (firmware folder, checksum list, keys) of the options it gives;
// each line for the operator goes to the reader's argument: the keys that wait for a start, what was
// refused and why, what the units use from now. It gives what the units that start after it take, the
// records made by `tool`; the options it read are in force for the next reload. Nothing when refused: the
// station goes on with everything it had.
[[nodiscard]] StationReloader ReloaderOf(StationOptions inForce, std::function<void(CLI::App&)> frontEnd,
                                         std::function<void(StationOptions&)> defaults, bool scanLine,
                                         std::string tool);

} // namespace kv
