// kvuploader-cli: the firmware update without a window, the port map, the built-in firmware and the
// frame tools.
#include "cli/CliCommands.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* Usage = R"(usage:
  kvuploader-cli update [--port N] [--device PATH] [--timeout SECONDS] [--transcript FILE] [--trace FILE] [--quiet]
  kvuploader-cli ports
  kvuploader-cli firmware list
  kvuploader-cli firmware dump NAME
  kvuploader-cli frame encode [--subid N] TEXT
  kvuploader-cli frame decode [--hex]
  kvuploader-cli monitor [--port N] [--device PATH] [--baud B]
)";

} // namespace

int main(int argc, char** argv) {
    using namespace kv::cli;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(Usage, argc < 2 ? stderr : stdout);
        return argc < 2 ? ExitUsage : ExitOk;
    }
    std::string command = argv[1];
    Args args(argv + 2, argv + argc);
    if (command == "update")
        return RunUpdate(args);
    if (command == "ports")
        return RunPorts(args);
    if (command == "firmware")
        return RunFirmware(args);
    if (command == "frame")
        return RunFrame(args);
    if (command == "monitor")
        return RunMonitor(args);
    return UsageError("unknown subcommand '" + command + "' (try --help)");
}
