// The station's records file: one line per unit when it ends. A record goes out whole or not at all:
// one write on an O_APPEND descriptor (so two stations can share one file without tearing each other's
// lines), a short write undone, and the line flushed to the disk, so a crash loses no finished unit.
// A file moved away (logrotate's `create`, `mv records.jsonl records.jsonl.1`) is followed: the next
// record goes to a new file at the path, never to the moved one.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"
#include "records/UnitRecord.h"

#include <string>

namespace kv {

class RecordsFile {
public:
    // Opens (creating) the file for appending without waiting (a FIFO with no reader fails at once); a
    // failure when it cannot be written. From then on a write beyond the file size limit fails with
    // EFBIG instead of killing the process.
    OsResult Open(const std::string& path);
    bool IsOpen() const { return Descriptor.IsOpen(); }
    // The path as given to Open.
    const std::string& Path() const { return FilePath; }
    // A regular file, which can be read back: units under way keep their intents beside it
    // (UnitIntents.h), and a recovery looks for records in it.
    bool IsRegularFile() const { return Regular; }
    // Appends the record and flushes it to the disk; a failure when it is not in the file whole. When the
    // path no longer names the file held open (moved or removed), it is opened again first, created with
    // the old file's permissions.
    OsResult Append(const UnitRecord& record) { return AppendLine(RecordLine(record)); }
    // The same for a record's line as written (its newline included).
    OsResult AppendLine(const std::string& line);

private:
    OsResult OpenAt(mode_t mode);
    // Reopens the path when it names another file than the one held, or none.
    OsResult FollowPath();

    std::string FilePath;
    UniqueFd Descriptor;
    bool Regular = false;
};

} // namespace kv
