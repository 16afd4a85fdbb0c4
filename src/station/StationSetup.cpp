#include "station/StationSetup.h"

#include "station/PostTargetCheck.h"
#include "station/RecordsFile.h"
#include "station/ScanQueue.h"
#include "station/Spool.h"
#include "update/FirmwareSums.h"
#include "update/SumsSignature.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace kv {

PostTarget PostTargetOf(const DeliveryOptions& options) {
    const char* authorization = std::getenv("KVUPLOADER_POST_AUTHORIZATION");
    return {options.Post, options.PostCa, authorization ? authorization : ""};
}

std::string StationOptionsProblem(const StationOptions& options) {
    if (options.Devices.empty() && options.WatchDir.empty())
        return "station: give DEVICE paths or --watch DIR";
    if (options.Units && options.WatchDir.empty())
        return "--units: needs --watch";
    if (std::string problem = SumsKeyProblem(options.FirmwareDir, options.Sums, options.SumsKey);
        !problem.empty())
        return problem;
    if (std::string problem = SerialPatternProblem(options.SerialPattern); !problem.empty())
        return problem;
    return PostTargetProblem(PostTargetOf(options.Recording.Delivery));
}

RecordIdentity IdentityOf(const RecordOptions& options, const std::string& tool) {
    return MakeRecordIdentity(options.Station, tool, options.Operator, options.WorkOrder);
}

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

std::string PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                             RecordsFile& records, DeliverySettings& delivery) {
    delivery = {options.OnResult, PostTargetOf(options.Delivery), options.Delivery.Spool};
    if (!delivery.Post.Url.empty()) {
        const std::filesystem::path spool =
            delivery.Spool.empty() ? Spool::DefaultFolder() : std::filesystem::path(delivery.Spool);
        std::error_code error;
        std::filesystem::create_directories(spool, error);
        if (error || access(spool.c_str(), W_OK | X_OK) != 0)
            return "cannot keep records in the spool folder " + spool.string() + ": " +
                   (error ? error.message() : std::strerror(errno));
    }
    if (recordsPath.empty())
        return {};
    if (const OsResult opened = records.Open(recordsPath); !opened)
        return "cannot write the records file " + recordsPath + ": " + opened.Reason();
    return {};
}

} // namespace kv
