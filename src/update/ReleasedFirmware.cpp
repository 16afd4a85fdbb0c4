/*
 * Decides whether a folder's firmware, or the built-in set, is taken as a release. It loads the
 * store, finds the checksum list and loads it (signed when a key is given), binds the list to the
 * store, then checks every image the list names. The first failing step sets Fault and Problem and
 * returns. The store is returned with the result either way.
 */
#include "update/ReleasedFirmware.h"

#include "update/FirmwareSums.h"
#include "update/SumsSignature.h"

#include <filesystem>

namespace kv {

namespace {

// The first image the store's checksum list names that is not what the list gives, named; empty when
// every one is.
std::string ListedImagesProblem(const FirmwareStore& store) {
    // This dereferences the store's list, so it may run only after RequireSums has bound one.
    const FirmwareSums& sums = *store.Sums();
    for (const StoredFirmware& firmware : store.All()) {
        const std::string file = std::string(firmware.Name) + ".bin";
        // Images the list does not name are passed over here, because a run refuses them one at a
        // time.
        if (sums.Expected(file).empty())
            continue;
        if (!firmware.Problem.empty())
            return "the release " + sums.File() + " lists " + file +
                   ", which cannot be used: " + firmware.Problem;
        if (std::string mismatch = store.CheckSums(firmware); !mismatch.empty())
            return "the release does not hold the image it lists: " + mismatch;
    }
    return {};
}

} // namespace

// A key with no list to check is a fault, while no key, or a list that is found, leaves nothing to
// report.
std::string SumsKeyProblem(const std::string& folder, const std::string& sums, const std::string& sumsKey) {
    if (sumsKey.empty() || !FirmwareSumsPath(folder, sums).empty())
        return {};
    return "--sums-key: no checksum list to check (give --sums FILE or a --firmware-dir with SHA256SUMS)";
}

ReleasedFirmware LoadReleasedFirmware(const std::string& folder, const std::string& sums,
                                      const std::string& sumsKey) {
    // The store is loaded before any check and stays in the result even when the release is
    // refused.
    ReleasedFirmware firmware{FirmwareStore::Load(folder), ReleaseFault::None, {}};
    if (std::string problem = SumsKeyProblem(folder, sums, sumsKey); !problem.empty()) {
        firmware.Fault = ReleaseFault::List;
        firmware.Problem = problem;
        return firmware;
    }
    const std::filesystem::path list = FirmwareSumsPath(folder, sums);
    if (list.empty())
        return firmware;
    // With an empty sumsKey this is a plain load, and otherwise the list must verify under the
    // key.
    FirmwareSums released = LoadReleasedSums(list, sumsKey);
    if (!released.Problem().empty()) {
        firmware.Fault = ReleaseFault::List;
        firmware.Problem = "the checksum list cannot be used: " + released.Problem();
        return firmware;
    }
    firmware.Store.RequireSums(std::move(released));
    // An image fault is reported with the list already bound to the store.
    if (std::string problem = ListedImagesProblem(firmware.Store); !problem.empty()) {
        firmware.Fault = ReleaseFault::Image;
        firmware.Problem = problem;
    }
    return firmware;
}

} // namespace kv
