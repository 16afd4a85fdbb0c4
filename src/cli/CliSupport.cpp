#include "cli/CliSupport.h"

#include "app/SettingsKey.h"
#include "frame/MainFrame.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "protocol/KorvalenFormat.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
    PortSelection selection{LoadPortMap(registry), PortNumberFromText(GetPortOfMonitor(registry)), {}, false};
    PortMap& ports = selection.Ports;
    if (!choice.Port.empty() && choice.Port.front() == '/') {
        // A device path: its own COM name when it has one, else the first name that is free for it.
        std::optional<int> com = ports.ComForPath(choice.Port);
        for (int n = FirstComPort; !com && n <= LastComPort; ++n)
            if (ports.DevicePath(n).empty())
                com = n;
        if (!com) {
            PrintError("every COM name is taken; give --port N --device " + choice.Port);
            return std::nullopt;
        }
        selection.Port = *com;
        ports.MapForRun(*com, choice.Port);
    } else if (!choice.Port.empty()) {
        selection.Port = std::atoi(choice.Port.c_str());
        selection.Pin = choice.Device.empty() && ports.IsAutomatic(selection.Port);
    }
    if (!choice.Device.empty())
        ports.MapForRun(selection.Port, choice.Device);
    selection.Device = ports.DevicePath(selection.Port);
    if (selection.Device.empty()) {
        PrintError("COM" + std::to_string(selection.Port) +
                   " names no device (see 'kvuploader-cli ports'; --device PATH maps it)");
        return std::nullopt;
    }
    return selection;
}

std::optional<std::string> DeviceOf(const std::string& given, const PortMap& ports) {
    if (given.find('/') != std::string::npos)
        return std::filesystem::absolute(given).string();
    for (int com = FirstComPort; com <= LastComPort; ++com)
        if (EqualsIgnoringCase(AnsiToWide(given), FormatText(L"COM%d", com)) &&
            !ports.DevicePath(com).empty())
            return ports.DevicePath(com);
    std::error_code error;
    if (!given.empty() && std::filesystem::exists(given, error))
        return std::filesystem::absolute(given).string();
    return std::nullopt;
}

int OutcomeExitCode(RunOutcome outcome) {
    // In the order of RunOutcome; an interrupted run exits with its signal's code, which only the caller
    // knows.
    constexpr int Codes[] = {ExitOk,      ExitNoFirmware, ExitPortUnavailable, ExitPortUnavailable,
                             ExitTimeout, ExitPortLost,   ExitStalled,         ExitFirmwareUnusable,
                             ExitUsage};
    return Codes[static_cast<int>(outcome)];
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
