// kvuploader-cli firmware list / dump: the firmware this program writes, from the source a run would use.
#include "cli/CliCommands.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <cerrno>
#include <cstdio>

namespace kv::cli {

int RunFirmwareList(const FirmwareStore& store) {
    std::printf("source: %s\n", store.Describe().c_str());
    for (const StoredFirmware& firmware : store.All()) {
        const int nameLength = static_cast<int>(firmware.Name.size());
        if (firmware.Problem.empty())
            std::printf("%-10.*s %9zu bytes  sha256 %s\n", nameLength, firmware.Name.data(),
                        firmware.Bytes.size(), Sha256Hex({firmware.Bytes}).c_str());
        else
            std::printf("%-10.*s cannot be used: %s\n", nameLength, firmware.Name.data(),
                        firmware.Problem.c_str());
    }
    return ExitOk;
}

int RunFirmwareDump(const FirmwareStore& store, const std::string& name) {
    const StoredFirmware* firmware = store.Find(name);
    if (!firmware) {
        PrintError("no firmware is named '" + name + "' (see 'firmware list')");
        return ExitUsage;
    }
    if (!firmware->Problem.empty()) {
        PrintError(firmware->Problem);
        return ExitFirmwareUnusable;
    }
    if (std::fwrite(firmware->Bytes.data(), 1, firmware->Bytes.size(), stdout) == firmware->Bytes.size())
        return ExitOk;
    const int error = errno;
    std::clearerr(stdout); // told here, with its reason
    return OutputFailed(error, ExitOk);
}

} // namespace kv::cli
