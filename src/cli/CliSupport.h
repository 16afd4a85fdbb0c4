// What the subcommands share: building the port map and choosing a port, the settings file's warning,
// the exit code of an outcome and the progress bar's text.
#pragma once

#include "cli/CliCommands.h"
#include "platform/PortMap.h"
#include "station/UpdateRun.h"

#include <chrono>
#include <optional>
#include <string>

namespace kv {
class Registry;
}

namespace kv::cli {

// The port map of this process: KVUPLOADER_COM<n> from the environment, the registry's Ports key, then
// the adapters present. Prints the settings file's warning when the file cannot be used.
PortMap LoadPortMap(const Registry& registry);

// The port a command uses and the map it uses it through.
struct PortSelection {
    PortMap Ports;
    int Port = 1;
    std::string Device;
    bool Pin = false; // the operator picked an automatic name: keep it for this adapter
};

// --port N or PATH, --device PATH, else the stored port. Prints why and gives nothing when the choice
// names no device.
std::optional<PortSelection> SelectPort(const PortChoice& choice, Registry& registry);

// The station's devices: a path (relative ones against the working folder), or a COM name's device.
std::optional<std::string> DeviceOf(const std::string& given, const PortMap& ports);

// The exit code of `update` for an outcome (not for Interrupted: that exits with its signal's code).
int OutcomeExitCode(RunOutcome outcome);

// "  [#######.................] 12345/57792 bytes, 0:41 left"
std::string ProgressBar(std::uint32_t position, std::uint32_t upper,
                        std::chrono::steady_clock::duration elapsed);

} // namespace kv::cli
