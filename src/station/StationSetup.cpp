/*
 * Sets up where a station's records go. PrepareRecording fills the delivery settings from the
 * options, readies a spool folder only when a post URL is set, then opens the records file and
 * recovers the units left under way. Each failure returns a problem sentence, and success returns
 * an empty string.
 */
#include "station/StationSetup.h"

#include "records/RecordsFile.h"
#include "records/RecordsRecovery.h"
#include "records/Spool.h"

namespace kv {

RecordIdentity IdentityOf(const RecordOptions& options, const std::string& tool) {
    return MakeRecordIdentity(options.Station, tool, options.Operator, options.WorkOrder);
}

std::string PrepareRecording(const std::string& recordsPath, const RecordOptions& options,
                             RecordsFile& records, DeliverySettings& delivery,
                             std::vector<std::string>& recovered) {
    // Assigned first, so that even after an early return the caller holds the on-result command
    // and the post target.
    delivery = {options.OnResult, PostTargetOf(options.Delivery), options.Delivery.Spool};
    if (!delivery.Post.Url.empty()) {
        const UserPath folder = Spool::FolderOf(delivery.Spool);
        if (!folder.Problem.empty())
            return "cannot keep records for the server: " + folder.Problem + " (give --spool DIR)";
        // Written back so that RecoverUnits and the caller use the resolved folder, not the option
        // as given.
        delivery.Spool = folder.Path.string();
        const Spool spool(folder.Path);
        if (const OsResult ready = spool.Prepare(); !ready)
            return "cannot keep records in the spool folder " + spool.Path().string() + ": " + ready.Reason();
    }
    // With no path, nothing is opened or recovered and `recovered` is left untouched.
    if (recordsPath.empty())
        return {};
    if (const OsResult opened = records.Open(recordsPath); !opened)
        return "cannot write the records file " + recordsPath + ": " + opened.Reason();
    // Into this station's spool: the one a stopped station named may have moved since.
    recovered = RecoverUnits(records, delivery.Post.Url.empty() ? std::string() : delivery.Spool);
    return {};
}

} // namespace kv
