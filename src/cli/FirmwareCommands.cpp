// kvuploader-cli firmware list / verify / dump: the firmware this program writes, from the source a run would
// use.
#include "cli/CliCommands.h"
#include "platform/EnumTable.h"
#include "update/FirmwareStore.h"
#include "update/ReleasedFirmware.h"
#include "update/Sha256.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace kv::cli {

namespace {

// How each SumsVerdict reads.
struct VerdictName {
    SumsVerdict Verdict;
    const char* Name;
};
constexpr VerdictName VerdictNames[] = {
    {SumsVerdict::Ok, "ok"},
    {SumsVerdict::Mismatch, "mismatch"},
    {SumsVerdict::NotListed, "not listed"},
};
static_assert(RowsInEnumOrder(VerdictNames, &VerdictName::Verdict, SumsVerdictCount),
              "one name per verdict, in the order of SumsVerdict");

const char* NameOf(SumsVerdict verdict) {
    return VerdictNames[static_cast<std::size_t>(verdict)].Name;
}

// How the store's checksum list judges the image; a store without a list takes every image.
SumsVerdict VerdictOf(const FirmwareStore& store, const StoredFirmware& firmware, const std::string& hex) {
    return store.Sums() ? store.Sums()->Judge(std::string(firmware.Name) + ".bin", hex) : SumsVerdict::Ok;
}

// "  ok", "  mismatch" or "  not listed" against the store's checksum list; nothing without one.
std::string SumsMark(const FirmwareStore& store, const StoredFirmware& firmware, const std::string& hex) {
    if (!store.Sums())
        return "";
    return std::string("  ") + NameOf(VerdictOf(store, firmware, hex));
}

} // namespace

int RunFirmwareList(const FirmwareStore& store) {
    std::printf("source: %s\n", store.Describe().c_str());
    if (store.Sums())
        std::printf("checksums: %s\nrelease: %s\n", store.Sums()->File().c_str(),
                    store.Sums()->Sha256().c_str());
    for (const StoredFirmware& firmware : store.All()) {
        const int nameLength = static_cast<int>(firmware.Name.size());
        if (firmware.Problem.empty()) {
            std::string hex = Sha256Hex({firmware.Bytes});
            std::printf("%-10.*s %9zu bytes  sha256 %s%s\n", nameLength, firmware.Name.data(),
                        firmware.Bytes.size(), hex.c_str(), SumsMark(store, firmware, hex).c_str());
        } else
            std::printf("%-10.*s cannot be used: %s\n", nameLength, firmware.Name.data(),
                        firmware.Problem.c_str());
    }
    return ExitOk;
}

int RunFirmwareVerify(const ReleasedFirmware& release) {
    const FirmwareStore& store = release.Store;
    std::printf("source: %s\n", store.Describe().c_str());
    std::printf("checksums: %s\n",
                store.Sums() ? store.Sums()->File().c_str() : "none (a run writes every image)");
    // The release a station shows in its metrics and reload line: the list's own SHA-256.
    if (store.Sums())
        std::printf("release: %s\n", store.Sums()->Sha256().c_str());
    bool refused = false;
    for (const StoredFirmware& firmware : store.All()) {
        const int nameLength = static_cast<int>(firmware.Name.size());
        // A folder may hold only the images its line writes: an absent one is no refusal, unless the
        // list names it.
        std::error_code error;
        const std::string file = std::string(firmware.Name) + ".bin";
        if (store.Source() == FirmwareSource::Folder &&
            !std::filesystem::exists(std::filesystem::path(store.Describe()) / file, error)) {
            const bool listed = store.Sums() && !store.Sums()->Expected(file).empty();
            std::printf("%-10.*s absent%s\n", nameLength, firmware.Name.data(), listed ? ", but listed" : "");
            refused = refused || listed;
            continue;
        }
        if (!firmware.Problem.empty()) {
            std::printf("%-10.*s cannot be used: %s\n", nameLength, firmware.Name.data(),
                        firmware.Problem.c_str());
            refused = true;
            continue;
        }
        const SumsVerdict verdict = VerdictOf(store, firmware, Sha256Hex({firmware.Bytes}));
        refused = refused || verdict != SumsVerdict::Ok;
        std::printf("%-10.*s %s\n", nameLength, firmware.Name.data(), NameOf(verdict));
    }
    // What a station refuses to start with is refused here too, by the same check.
    if (release.Fault != ReleaseFault::None)
        PrintError(release.Problem);
    return refused || release.Fault != ReleaseFault::None ? ExitFirmwareUnusable : ExitOk;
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
