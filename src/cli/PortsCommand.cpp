// kvuploader-cli ports: which device each COM name stands for, what the adapter is, and whether it can be
// opened now (probing changes nothing on it).
#include "cli/CliCommands.h"
#include "platform/ComDevice.h"
#include "platform/PortMap.h"

#include <cstdio>

namespace kv::cli {

int RunPorts(const PortMap& map) {
    for (int com = FirstComPort; com <= LastComPort; ++com) {
        std::string path = map.DevicePath(com);
        if (path.empty()) {
            std::printf("COM%-2d  -\n", com);
            continue;
        }
        ProbeResult probe = ProbePort(path);
        PortDetails details = map.Details(com);
        std::string state =
            probe.Error == ComOpenError::None ? "free" : OpenErrorReason(probe.Error, probe.Detail);
        std::printf("COM%-2d  %s  %s\n", com, details.Device.c_str(), state.c_str());
        if (!details.ById.empty())
            std::printf("       by-id  %s\n", details.ById.c_str());
        if (std::string usb = UsbText(details); !usb.empty())
            std::printf("       usb    %s\n", usb.c_str());
    }
    return ExitOk;
}

} // namespace kv::cli
