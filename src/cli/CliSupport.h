// What the subcommands share: building the port map and choosing a port, the settings file's warning,
// the exit code of an outcome and the progress bar's text.
#pragma once

#include "cli/CliCommands.h"
#include "delivery/RecordDelivery.h"
#include "platform/PortMap.h"
#include "records/UnitRecord.h"
#include "run/UpdateRun.h"
#include "station/StationSetup.h"
#include "update/FirmwareStore.h"
#include "update/ReleasedFirmware.h"

#include <functional>
#include <optional>
#include <string>

namespace kv {
class RecordsFile;
class Registry;
} // namespace kv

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
// names no device. The selection's map names only the chosen port, so that the run opens no other.
std::optional<PortSelection> SelectPort(const PortChoice& choice, Registry& registry);

// The released firmware of --firmware-dir and --sums (see kv::LoadReleasedFirmware). Prints why and gives
// nothing when the release cannot be taken.
std::optional<FirmwareStore> LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                                  const std::string& sumsKey);

// "kvuploader-cli <version>", as --version prints it.
std::string ToolVersion();

// The identity the options give a record made by this tool.
RecordIdentity RecordIdentityOf(const RecordOptions& options);

// Where the records go (see kv::PrepareRecording), after the recovery of the records file (its lines
// printed): `records` opened and `delivery` made, reporting through `report`. Prints why and gives false
// when it cannot be had.
bool OpenRecording(const std::string& recordsPath, const RecordOptions& options, RecordsFile& records,
                   std::optional<RecordDelivery>& delivery, std::function<void(const std::string&)> report);

// "[#######.................] 12345/57792 bytes, 0:41 left"; the time left only once it is known.
std::string ProgressBar(std::uint32_t position, std::uint32_t upper, std::optional<int> secondsLeft);

} // namespace kv::cli
