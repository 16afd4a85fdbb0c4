// kvuploader-cli firmware list / dump: the firmware this program writes, from the source a run would use.
#include "cli/CliCommands.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <cerrno>
#include <cstdio>

namespace kv::cli {

namespace {

// "  ok", "  mismatch" or "  not listed" against the store's checksum list; nothing without one.
const char* SumsMark(const FirmwareStore& store, const StoredFirmware& firmware, const std::string& hex) {
    if (!store.Sums())
        return "";
    constexpr const char* Marks[] = {"  ok", "  mismatch", "  not listed"};
    return Marks[static_cast<int>(store.Sums()->Judge(std::string(firmware.Name) + ".bin", hex))];
}

} // namespace

int RunFirmwareList(const FirmwareStore& store) {
    std::printf("source: %s\n", store.Describe().c_str());
    if (store.Sums())
        std::printf("checksums: %s\n", store.Sums()->File().c_str());
    for (const StoredFirmware& firmware : store.All()) {
        const int nameLength = static_cast<int>(firmware.Name.size());
        if (firmware.Problem.empty()) {
            std::string hex = Sha256Hex({firmware.Bytes});
            std::printf("%-10.*s %9zu bytes  sha256 %s%s\n", nameLength, firmware.Name.data(),
                        firmware.Bytes.size(), hex.c_str(), SumsMark(store, firmware, hex));
        } else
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
