// kvuploader-cli ports: which device each COM name stands for, and whether it can be opened now.
#include "cli/CliCommands.h"
#include "platform/ComDevice.h"
#include "platform/ComNames.h"
#include "platform/Registry.h"

#include <cstdio>

namespace kv::cli {

int RunPorts(const Args& args) {
    if (!args.empty())
        return UsageError("ports takes no arguments");
    Registry registry(Registry::DefaultPath());
    for (int port = 1; port <= 10; ++port) {
        std::string path = ComDevicePath(port, &registry);
        if (path.empty()) {
            std::printf("COM%-2d  -\n", port);
            continue;
        }
        ComDevice device;
        std::string state =
            device.Open(path) ? "free" : DescribeOpenError(device.OpenError(), path, device.ErrorText());
        std::printf("COM%-2d  %s  (%s)\n", port, path.c_str(), state.c_str());
    }
    return ExitOk;
}

} // namespace kv::cli
