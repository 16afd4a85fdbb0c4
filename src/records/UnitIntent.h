// A unit under way, on the disk: when a station starts a unit it writes a small intent file for it, and
// removes it only once the unit's record is in the records file (and committed to the spool). A station
// that stops in any way (a crash, SIGKILL, a power cut) leaves its units' intents behind, and the recovery
// (RecordsRecovery.h) gives each its one record at the next start or `records push --records FILE`.
//
// Where: <records folder>/.<records file name>.units/<record_id>.intent (IntentFolderOf), beside a
// regular records file only (a FIFO or a device cannot be read back), so every station sharing a records
// file shares its intents. The station holds each intent under flock(LOCK_EX) for the unit's life, and a
// recovery takes only intents whose lock it gets: a live station's units are never declared interrupted.
// A writer creates the file under a shared flock of the folder and a recovery lists and takes intents
// under an exclusive one, so no recovery sees an intent between its creation and its lock.
//
// Contents: one JSON line (record_id, device, tty, socket, unit_serial, attempt, station, tool_version,
// operator, work_order, started in UTC, spool: the spool folder when posting, else null), written and
// flushed (the file, its folder, and the folder holding that) before the unit starts, so an intent cut
// short belongs to a unit that never started, and no unit starts without one. Then, only when the records
// file refused the unit's record, that record's line. The file's modification time is the station's last
// trace of the unit (its start, the receiver's identity reply, each quarter of the image). An intent is
// read as outside data: at most MaxIntentBytes of a regular file.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"
#include "records/UnitRecord.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct UnitIntent {
    std::string RecordId; // the record the unit ends with carries the same
    std::string Device;
    std::string Tty;
    std::string Socket;
    std::string UnitSerial;
    int Attempt = 1;
    RecordIdentity Identity;
    std::chrono::system_clock::time_point Started;
    std::string Spool; // the spool folder its record goes to; empty when records are not posted
};

// <records folder>/.<records file name>.units
std::filesystem::path IntentFolderOf(const std::string& recordsPath);

// What an intent file holds: its unit (nothing when the first line is cut short or is no intent) and the
// record line the records file refused (its newline included; empty when none, or cut short).
struct IntentContents {
    std::optional<UnitIntent> Intent;
    std::string Kept;
};
// The most of an intent file that is read: its own line and a kept record's, each at most the longest
// record line (UnitRecord.h); a longer file is cut, which leaves no whole record kept.
constexpr std::size_t MaxIntentBytes = 2 * (LongestRecordLine + 1);
// The contents of an intent file's bytes (at most MaxIntentBytes of them are looked at).
IntentContents ParseIntent(std::string_view bytes);

// One intent file held under its lock, by the station that wrote it or by the recovery that took it.
class HeldIntent {
public:
    HeldIntent() = default;

    // Writes the intent into the folder (created durably when needed), flushes file and folder and holds
    // it; a failure leaves no intent.
    [[nodiscard]] OsResult Write(const std::filesystem::path& folder, const UnitIntent& intent);
    // Takes an intent file that no one holds, with its contents; nothing when another holds it, it is gone
    // or it is no regular file. Call with the folder locked (IntentFolderLock).
    static std::optional<HeldIntent> Take(const std::filesystem::path& file);

    bool IsHeld() const { return Fd.IsOpen(); }
    const std::filesystem::path& Path() const { return File; }
    // The intent as written; nothing when it was cut short (its unit never started).
    const std::optional<UnitIntent>& Intent() const { return Contents.Intent; }
    // The record line kept in it (Keep); empty when none, or cut short.
    const std::string& KeptRecord() const { return Contents.Kept; }
    // The last trace of the unit: the file's modification time.
    std::chrono::system_clock::time_point LastTrace() const;

    // Marks the unit as seen now (the file's modification time).
    void Touch() const;
    // Adds the record that the records file refused, flushed to the disk, for a recovery to append.
    [[nodiscard]] OsResult Keep(const std::string& recordLine);
    // Removes the file, flushes the folder and lets it go.
    [[nodiscard]] OsResult Remove();

private:
    std::filesystem::path File;
    UniqueFd Fd;
    IntentContents Contents; // as read by Take
};

// The intent folder held under flock for listing and taking (exclusive) or for creating one (shared);
// not held when the folder does not exist or cannot be opened.
class IntentFolderLock {
public:
    IntentFolderLock(const std::filesystem::path& folder, bool exclusive);

private:
    UniqueFd Fd;
};

} // namespace kv
