#include "cli/CliSupport.h"

#include "app/SettingsKey.h"
#include "frame/MainFrame.h"
#include "platform/Registry.h"
#include "platform/Version.h"
#include "protocol/KorvalenFormat.h"
#include "station/RecordsFile.h"
#include "station/Spool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace kv::cli {

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kvuploader-cli: %s\n", message.c_str());
    std::fflush(stderr);
}

void PrintDecodedFrame(const CKorvalenFormat& decoder) {
    std::printf("%c%c %u %u", decoder.FirstLetter(), decoder.SecondLetter(), decoder.SubId(),
                decoder.PayloadLength());
    for (std::uint16_t i = 0; i < decoder.PayloadLength(); ++i)
        std::printf(" %02X", decoder.Payload()[i]);
    std::printf("\n");
    std::fflush(stdout);
}

PortMap LoadPortMap(const Registry& registry) {
    PortMap ports(PortOverridesFromEnvironment(), &registry);
    // The map is the first reader of the settings file: say now when the file cannot be used.
    if (!registry.Warning().empty())
        PrintError(registry.Warning());
    return ports;
}

std::optional<PortSelection> SelectPort(const PortChoice& choice, Registry& registry) {
    PortMap ports = LoadPortMap(registry);
    int port = PortNumberFromText(GetPortOfMonitor(registry));
    bool pin = false;
    if (!choice.Port.empty() && choice.Port.front() == '/') {
        std::optional<int> com = ports.NameForPath(choice.Port);
        if (!com) {
            PrintError("every COM name is taken; give --port N --device " + choice.Port);
            return std::nullopt;
        }
        port = *com;
    } else if (std::optional<int> com = ParsePortNumber(choice.Port)) {
        port = *com;
        pin = choice.Device.empty() && ports.IsAutomatic(port);
    } else if (!choice.Port.empty()) {
        PrintError("--port takes a COM number 1-10 or a device path, not " + choice.Port);
        return std::nullopt;
    }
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

std::optional<FirmwareStore> LoadReleasedFirmware(const std::string& folder, const std::string& sums) {
    FirmwareStore store = FirmwareStore::Load(folder);
    std::filesystem::path list = FirmwareSumsPath(folder, sums);
    if (list.empty())
        return store;
    FirmwareSums released = FirmwareSums::Load(list);
    if (!released.Problem().empty()) {
        PrintError("the checksum list cannot be used: " + released.Problem());
        return std::nullopt;
    }
    store.RequireSums(std::move(released));
    return store;
}

std::string ToolVersion() {
    return std::string("kvuploader-cli ") + KvVersion;
}

RecordIdentity IdentityOf(const RecordOptions& options) {
    return MakeRecordIdentity(options.Station, ToolVersion(), options.Operator, options.WorkOrder);
}

PostTarget PostTargetOf(const DeliveryOptions& options) {
    const char* authorization = std::getenv("KVUPLOADER_POST_AUTHORIZATION");
    return {options.Post, options.PostCa, authorization ? authorization : ""};
}

namespace {

// The delivery the options ask for. With --post the spool folder is made ready first; nothing when it
// cannot be (why is printed).
std::optional<DeliverySettings> DeliveryOf(const RecordOptions& options) {
    DeliverySettings settings{options.OnResult, PostTargetOf(options.Delivery), options.Delivery.Spool};
    if (settings.Post.Url.empty())
        return settings;
    const std::filesystem::path spool =
        settings.Spool.empty() ? Spool::DefaultFolder() : std::filesystem::path(settings.Spool);
    std::error_code error;
    std::filesystem::create_directories(spool, error);
    if (error || access(spool.c_str(), W_OK | X_OK) != 0) {
        PrintError("cannot keep records in the spool folder " + spool.string() + ": " +
                   (error ? error.message() : std::strerror(errno)));
        return std::nullopt;
    }
    return settings;
}

} // namespace

std::optional<DeliverySettings> PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                                                 RecordsFile& records) {
    std::optional<DeliverySettings> delivery = DeliveryOf(options);
    if (!delivery || recordsPath.empty())
        return delivery;
    if (const OsResult opened = records.Open(recordsPath); !opened) {
        PrintError("cannot write the records file " + recordsPath + ": " + opened.Reason());
        return std::nullopt;
    }
    return delivery;
}

std::string ProgressBar(std::uint32_t position, std::uint32_t upper,
                        std::chrono::steady_clock::duration elapsed) {
    if (upper == 0 || position == 0)
        return {};
    constexpr int Width = 24;
    int filled = static_cast<int>(std::uint64_t(position) * Width / upper);
    double seconds = std::chrono::duration<double>(elapsed).count();
    double left = seconds * (double(upper) - position) / position;
    char figures[96];
    std::snprintf(figures, sizeof figures, "%u/%u bytes, %d:%02d left", position, upper, int(left) / 60,
                  int(left) % 60);
    return "[" + std::string(filled, '#') + std::string(Width - filled, '.') + "] " + figures;
}

} // namespace kv::cli
