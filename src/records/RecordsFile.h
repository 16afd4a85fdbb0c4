// The station's records file: one line per unit when it ends. A record goes out whole or not at all:
// one write on an O_APPEND descriptor, a short write undone, and the line flushed to the disk, so a crash
// loses no finished unit. A regular file is created durably (its folder flushed, AtomicFile.h), and each
// append and take-back happens under an exclusive flock of the file, which every station sharing it takes:
// no station's append or take-back ever cuts another's line, and a last line left cut short (a power cut
// or a stop in the middle of an append) is repaired before the next record goes after it.
// A file moved away (logrotate's `create`, `mv records.jsonl records.jsonl.1`) is followed: the next
// record goes to a new file at the path, never to the moved one.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"
#include "records/UnitRecord.h"

#include <string>
#include <utility>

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
    // Under the file's lock, repairs a last line that lacks its newline: one whole JSON object gets its
    // newline, anything else (a record cut short, whose unit's intent outlived it) is taken out, and the
    // file is flushed. What was done, for the operator; empty when the file ended with a whole line.
    std::string RepairTail();
    // What the appends since the last call repaired (as RepairTail says it); empty when nothing.
    std::string TakeRepairs() { return std::exchange(Repairs, {}); }

private:
    OsResult OpenAt(mode_t mode);
    // Reopens the path when it names another file than the one held, or none.
    OsResult FollowPath();
    // RepairTail with the lock held: a failure when the line could not be repaired; `said` gets what was
    // done.
    OsResult Repair(std::string& said);

    std::string FilePath;
    UniqueFd Descriptor;
    bool Regular = false;
    std::string Repairs;
};

} // namespace kv
