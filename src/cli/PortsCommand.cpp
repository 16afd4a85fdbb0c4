// kvuploader-cli ports: which device each COM name stands for, what the adapter is, and whether it can be
// opened now (probing opens no device).
#include "cli/CliCommands.h"
#include "platform/OpenErrorText.h"
#include "platform/PortMap.h"

#include <cstdio>

namespace kv::cli {

namespace {

// One detail line under a port: "       usb     0403:6001, ...".
void PrintDetail(const char* label, const std::string& text) {
    if (!text.empty())
        std::printf("       %-7s %s\n", label, text.c_str());
}

} // namespace

int RunPorts(const PortMap& map) {
    std::vector<ProbeResult> probes = map.Probe();
    for (int com = FirstComPort; com <= LastComPort; ++com) {
        std::string path = map.DevicePath(com);
        if (path.empty()) {
            std::printf("COM%-2d  -\n", com);
            continue;
        }
        const ProbeResult& probe = probes[static_cast<std::size_t>(com - FirstComPort)];
        PortDetails details = map.Details(com);
        std::string state =
            probe.Error == ComOpenError::None ? "free" : OpenErrorReason(probe.Error, probe.Detail);
        std::printf("COM%-2d  %s  %s\n", com, details.Device.c_str(), state.c_str());
        PrintDetail("by-id", details.ById);
        PrintDetail("by-path", details.ByPath);
        PrintDetail("usb", UsbText(details));
        if (details.LatencyMs)
            PrintDetail("latency", std::to_string(*details.LatencyMs) + " ms");
        PrintDetail("note", ByIdWarning(details));
    }
    return ExitOk;
}

} // namespace kv::cli
