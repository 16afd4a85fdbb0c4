// The outbox of records not yet delivered to the line's server: one file per record, <record_id>.json,
// holding its JSON line. Each is written whole (temporary file, fsync, rename, fsync of the folder), so
// a crash or a power cut leaves a record either spooled in full or not at all, never a torn one. A station
// stages a record (the temporary file ".<record_id>.json.tmp", synced) before its records file takes it
// and commits it (the rename) after, so that a sender never sees a record the records file lacks, and
// the recovery (RecordsRecovery.h) finds a staged record whole after any stop. A record
// the server refused for good moves to rejected/ beside the server's answer. A sender takes a record
// under an exclusive lock, so two stations or pushes on one folder never send one record twice. The folder
// and rejected/ are made durably (AtomicFile.h); a spool file is read as outside data: a regular file, at
// most one byte past the longest record line (UnitRecord.h).
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"
#include "platform/UserFolders.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kv {

struct SpooledRecord {
    std::string Id;
    std::string Line; // the record's JSON line as it was written
};

// A spooled record held under its lock until this is let go.
struct TakenRecord {
    SpooledRecord Record;
    UniqueFd Lock;
};

class Spool {
public:
    explicit Spool(std::filesystem::path folder) : Folder(std::move(folder)) {}

    // The folder `given` (--spool), else kvuploader/spool in the user's state home (UserFolders.h), or
    // why there is none.
    static UserPath FolderOf(const std::string& given,
                             const EnvironmentLookup& environment = ProcessEnvironment);

    const std::filesystem::path& Path() const { return Folder; }
    std::filesystem::path RejectedPath() const { return Folder / "rejected"; }
    // Creates the folder durably when needed and proves that records can be kept there: a file is
    // created in it (without a name where the file system allows, else as ".probe.tmp") and let go.
    // Permission bits, a read-only mount, an access list or a security module all show, also for root,
    // where a check of the permission bits alone would pass.
    OsResult Prepare() const;
    // Stage, then Commit: Ok when the record is safely on disk and waiting.
    OsResult Put(const std::string& id, const std::string& line) const;
    // Writes the record as its temporary file and flushes it and the folder to the disk, creating the
    // folder when needed (a folder that cannot be made or flushed fails as "mkdir"); no sender sees it
    // yet. On a failure nothing is left staged.
    OsResult Stage(const std::string& id, const std::string& line) const;
    // Renames a staged record into place and flushes the folder: from now on it waits for a sender. On a
    // failure the staged file is removed (the caller sends the record another way).
    OsResult Commit(const std::string& id) const;
    // Why a Put, Stage or Commit of record `id` failed, as the operator reads it: "'<id>' is no record id"
    // (every operation refuses such an id with EINVAL), "cannot create the spool folder: <reason>", a
    // failed flush with its call ("fsync failed: <reason>"), else the system's reason alone ("File too
    // large"). Empty when it did not fail.
    static std::string Problem(const std::string& id, const OsResult& result);
    // The staged record's line when the temporary file holds one whole JSON record of this id (its
    // newline included); nothing when there is none or it was cut short.
    std::optional<std::string> Staged(const std::string& id) const;
    // Removes a staged record's temporary file (none is fine); a failure when it is there still.
    OsResult Unstage(const std::string& id) const;
    // The record is waiting, or in rejected/.
    bool Holds(const std::string& id) const;
    // How many records are staged and not committed: a station commits each at once once its records file
    // took it, so those a stop left wait for the recovery of their records file (RecordsRecovery.h).
    std::size_t StagedCount() const;
    // The records waiting, oldest first. Files that are not records (a temporary file being written or
    // left by a crash, anything else) are not listed.
    std::vector<SpooledRecord> Waiting() const;
    // How many records are waiting, without reading them.
    std::size_t WaitingCount() const;
    // Locks a waiting record for sending; nothing when another sender holds it or it is gone.
    std::optional<TakenRecord> Take(const std::string& id) const;
    // Removes a delivered record and makes the removal durable (the folder synced): a failed sync is a
    // failure, the record may come back after a power cut.
    OsResult Remove(const std::string& id) const;
    // Moves a refused record to rejected/ with the answer beside it (<record_id>.reply), durably.
    OsResult Reject(const std::string& id, const std::string& reply) const;
    // How many records rejected/ holds.
    std::size_t RejectedCount() const;

private:
    std::filesystem::path StagedPath(const std::string& id) const;

    std::filesystem::path Folder;
};

} // namespace kv
