// kvuploader-cli firmware list / dump: the firmware built into the program.
#include "cli/CliCommands.h"
#include "update/ImageStore.h"

#include <cstdio>

namespace kv::cli {

int RunFirmware(const Args& args) {
    if (args.size() == 1 && args[0] == "list") {
        for (const NamedFirmware& firmware : AllFirmware())
            std::printf("%-10.*s %9u bytes\n", static_cast<int>(firmware.Name.size()), firmware.Name.data(),
                        firmware.Image.Length);
        return ExitOk;
    }
    if (args.size() == 2 && args[0] == "dump") {
        for (const NamedFirmware& firmware : AllFirmware()) {
            if (firmware.Name != args[1])
                continue;
            std::size_t written = std::fwrite(firmware.Image.Bytes, 1, firmware.Image.Length, stdout);
            return written == firmware.Image.Length && std::fflush(stdout) == 0 ? ExitOk : ExitUsage;
        }
        return UsageError("no built-in firmware is named '" + args[1] + "' (see 'firmware list')");
    }
    return UsageError("firmware takes 'list' or 'dump NAME'");
}

} // namespace kv::cli
