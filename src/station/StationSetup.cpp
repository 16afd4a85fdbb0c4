#include "station/StationSetup.h"

#include "station/PostTargetCheck.h"
#include "station/RecordsFile.h"
#include "station/RecordsRecovery.h"
#include "station/Spool.h"
#include "update/FirmwareSums.h"
#include "update/SumsSignature.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace kv {

namespace {

// The Authorization header's value, where it came from (to name in a problem), and why the credential
// cannot be read.
struct PostAuthorization {
    std::string Value;
    std::string Source;
    std::string Problem;
};

PostAuthorization PostAuthorizationOf() {
    if (const char* credentials = std::getenv("CREDENTIALS_DIRECTORY"); credentials && *credentials) {
        const std::filesystem::path file = std::filesystem::path(credentials) / "post-authorization";
        std::error_code absent;
        if (std::filesystem::exists(file, absent)) {
            PostAuthorization credential{{}, "the credential " + file.string(), {}};
            std::ifstream in(file, std::ios::binary);
            if (!in)
                credential.Problem = "cannot read " + credential.Source + ": " + std::strerror(errno);
            credential.Value.assign(std::istreambuf_iterator<char>(in), {});
            if (credential.Value.ends_with('\n'))
                credential.Value.pop_back();
            return credential;
        }
    }
    const char* variable = std::getenv("KVUPLOADER_POST_AUTHORIZATION");
    return {variable ? variable : "", "KVUPLOADER_POST_AUTHORIZATION", {}};
}

} // namespace

PostTarget PostTargetOf(const DeliveryOptions& options) {
    return {options.Post, options.PostCa, PostAuthorizationOf().Value};
}

std::string DeliveryProblem(const DeliveryOptions& options) {
    if (options.Post.empty())
        return {};
    const PostAuthorization authorization = PostAuthorizationOf();
    if (!authorization.Problem.empty())
        return authorization.Problem;
    if (authorization.Value.find_first_of("\r\n") != std::string::npos)
        return authorization.Source + " holds a line break (CR or LF)";
    return PostTargetProblem({options.Post, options.PostCa, authorization.Value});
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
                             RecordsFile& records, DeliverySettings& delivery,
                             std::vector<std::string>& recovered) {
    delivery = {options.OnResult, PostTargetOf(options.Delivery), options.Delivery.Spool};
    if (!delivery.Post.Url.empty()) {
        const UserPath folder = Spool::FolderOf(delivery.Spool);
        if (!folder.Problem.empty())
            return "cannot keep records for the server: " + folder.Problem + " (give --spool DIR)";
        delivery.Spool = folder.Path.string();
        const Spool spool(folder.Path);
        if (const OsResult ready = spool.Prepare(); !ready)
            return "cannot keep records in the spool folder " + spool.Path().string() + ": " + ready.Reason();
    }
    if (recordsPath.empty())
        return {};
    if (const OsResult opened = records.Open(recordsPath); !opened)
        return "cannot write the records file " + recordsPath + ": " + opened.Reason();
    recovered = RecoverUnits(records);
    return {};
}

} // namespace kv
