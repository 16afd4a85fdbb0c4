/*
 * Builds what the subcommands need before a run: a port map from the environment and the settings,
 * narrowed to the chosen port and its device; the released firmware store; the records file with
 * its delivery; and the tool's version, identity and progress bar text. Each loader prints its own
 * failure through PrintError and then gives nothing or false. Callers only have to turn that
 * result into an exit code.
 */
#include "cli/CliSupport.h"

#include "app/SettingsKey.h"
#include "frame/MainFrame.h"
#include "platform/Registry.h"
#include "platform/Version.h"
#include "records/RecordsFile.h"
#include "run/TimeLeft.h"

#include <cstdio>

namespace kv::cli {

PortMap LoadPortMap(const Registry& registry) {
    PortMap ports(PortOverridesFromEnvironment(), &registry);
    // The map is the first reader of the settings file: say now when the file cannot be used.
    if (!registry.Warning().empty())
        PrintError(registry.Warning());
    return ports;
}

std::optional<PortSelection> SelectPort(const PortChoice& choice, Registry& registry) {
    PortMap ports = LoadPortMap(registry);
    // Starts from the stored port; a --port given on the command line replaces it below.
    int port = PortNumberFromText(GetPortOfMonitor(registry));
    bool pin = false;
    // A leading '/' marks a device path, and the map gives it a COM name, or none when every name
    // is taken.
    if (!choice.Port.empty() && choice.Port.front() == '/') {
        std::optional<int> com = ports.NameForPath(choice.Port);
        if (!com) {
            PrintError("every COM name is taken; give --port N --device " + choice.Port);
            return std::nullopt;
        }
        port = *com;
    } else if (std::optional<int> com = ParsePortNumber(choice.Port)) {
        port = *com;
        // Pins only when a number was given without --device and the map had assigned that name
        // automatically.
        pin = choice.Device.empty() && ports.IsAutomatic(port);
    } else if (!choice.Port.empty()) {
        PrintError("--port takes a COM number 1-10 or a device path, not " + choice.Port);
        return std::nullopt;
    }
    // --device overrides the mapping of whichever port was settled on, stored or given, for this
    // run only.
    if (!choice.Device.empty())
        ports.MapForRun(port, choice.Device);
    std::string device = ports.DevicePath(port);
    if (device.empty()) {
        PrintError(ComName(port) + " names no device (see 'kvuploader-cli ports'; --device PATH maps it)");
        return std::nullopt;
    }
    // The run opens this one device and no other.
    return PortSelection{ports.Only(port), port, device, pin};
}

std::optional<FirmwareStore> LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                                  const std::string& sumsKey) {
    ReleasedFirmware firmware = kv::LoadReleasedFirmware(folder, sums, sumsKey);
    if (!firmware.Problem.empty()) {
        PrintError(firmware.Problem);
        return std::nullopt;
    }
    return std::move(firmware.Store);
}

std::string ToolVersion() {
    return std::string("kvuploader-cli ") + KvVersion;
}

RecordIdentity RecordIdentityOf(const RecordOptions& options) {
    return IdentityOf(options, ToolVersion());
}

bool OpenRecording(const std::string& recordsPath, const RecordOptions& options, RecordsFile& records,
                   std::optional<RecordDelivery>& delivery, std::function<void(const std::string&)> report) {
    DeliverySettings settings;
    std::vector<std::string> recovered;
    if (std::string problem = PrepareRecording(recordsPath, options, records, settings, recovered);
        !problem.empty()) {
        PrintError(problem);
        return false;
    }
    // What a stopped station left half done: a warning for the journal.
    for (const std::string& line : recovered)
        PrintNote(LinePriority::Warning, line);
    delivery.emplace(settings, std::move(report));
    return true;
}

std::string ProgressBar(std::uint32_t position, std::uint32_t upper, std::optional<int> secondsLeft) {
    // Shows nothing before the first byte or without a known total; this also keeps the division
    // below from dividing by zero.
    if (upper == 0 || position == 0)
        return {};
    constexpr int Width = 24;
    // Widened to 64 bits so that position times 24 cannot overflow. For example, 12345 of 57792
    // fills 12345*24/57792 = 5 cells.
    int filled = static_cast<int>(std::uint64_t(position) * Width / upper);
    std::string figures = std::to_string(position) + "/" + std::to_string(upper) + " bytes";
    if (secondsLeft)
        figures += ", " + MinutesAndSeconds(*secondsLeft) + " left";
    return "[" + std::string(filled, '#') + std::string(Width - filled, '.') + "] " + figures;
}

} // namespace kv::cli
