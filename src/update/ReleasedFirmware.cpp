#include "update/ReleasedFirmware.h"

#include "update/FirmwareSums.h"
#include "update/SumsSignature.h"

#include <filesystem>

namespace kv {

std::string SumsKeyProblem(const std::string& folder, const std::string& sums, const std::string& sumsKey) {
    if (sumsKey.empty() || !FirmwareSumsPath(folder, sums).empty())
        return {};
    return "--sums-key: no checksum list to check (give --sums FILE or a --firmware-dir with SHA256SUMS)";
}

ReleasedFirmware LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                      const std::string& sumsKey) {
    ReleasedFirmware firmware{FirmwareStore::Load(folder), {}};
    if (std::string problem = SumsKeyProblem(folder, sums, sumsKey); !problem.empty()) {
        firmware.Problem = problem;
        return firmware;
    }
    const std::filesystem::path list = FirmwareSumsPath(folder, sums);
    if (list.empty())
        return firmware;
    FirmwareSums released = LoadReleasedSums(list, sumsKey);
    if (!released.Problem().empty())
        firmware.Problem = "the checksum list cannot be used: " + released.Problem();
    else
        firmware.Store.RequireSums(std::move(released));
    return firmware;
}

} // namespace kv
