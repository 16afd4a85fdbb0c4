// The outbox of records not yet delivered to the line's server: one file per record, <record_id>.json,
// holding its JSON line. Each is written whole (temporary file, fsync, rename, fsync of the folder), so
// a crash or a power cut leaves a record either spooled in full or not at all, never a torn one.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kv {

struct SpooledRecord {
    std::string Id;
    std::string Line; // the record's JSON line as it was written
};

class Spool {
public:
    explicit Spool(std::filesystem::path folder) : Folder(std::move(folder)) {}

    // $XDG_STATE_HOME/kvuploader/spool, else ~/.local/state/kvuploader/spool.
    static std::filesystem::path DefaultFolder();

    const std::filesystem::path& Path() const { return Folder; }
    // Creates the folder when needed; empty when the record is safely on disk, else why not.
    std::string Put(const std::string& id, const std::string& line) const;
    // The records waiting, oldest first. Files that are not records (a temporary file a crash left
    // behind, anything else) are not listed.
    std::vector<SpooledRecord> Waiting() const;
    // Removes a delivered record; false when it could not be removed.
    bool Remove(const std::string& id) const;

private:
    std::filesystem::path Folder;
};

} // namespace kv
