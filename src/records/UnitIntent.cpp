/*
 * Keeps each running unit's intent as a locked file whose first line is the unit as JSON, written
 * by IntentLine and read back by ParseIntent. A station calls HeldIntent::Write before the unit
 * starts, Touch as it runs, Keep when the records file refuses the record, and Remove once the
 * record is stored. A recovery calls HeldIntent::Take under an exclusive IntentFolderLock. Write
 * creates the file under a shared folder lock, so a recovery never sees a new intent before its
 * own flock is in place.
 */
#include "records/UnitIntent.h"

#include "platform/AtomicFile.h"
#include "platform/DataFile.h"
#include "records/RecordTime.h"

#include <cerrno>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>

namespace kv {

namespace {

using Json = nlohmann::ordered_json;

// An absent optional becomes null, but a present empty string stays ""; NullWhenEmpty instead maps
// empty text to null.
Json Nullable(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json();
}

Json NullWhenEmpty(const std::string& value) {
    return value.empty() ? Json() : Json(value);
}

std::string IntentLine(const UnitIntent& intent) {
    const Json line = {
        {"record_id", intent.RecordId},
        {"device", intent.Device},
        {"tty", intent.Tty},
        {"socket", NullWhenEmpty(intent.Socket)},
        {"unit_serial", NullWhenEmpty(intent.UnitSerial)},
        {"attempt", intent.Attempt},
        {"station", intent.Identity.Station},
        {"tool_version", intent.Identity.ToolVersion},
        {"operator", Nullable(intent.Identity.Operator)},
        {"work_order", Nullable(intent.Identity.WorkOrder)},
        {"started", RecordTimeText(intent.Started)},
        {"spool", NullWhenEmpty(intent.Spool)},
    };
    // Invalid UTF-8 is replaced rather than making dump throw; the trailing newline is how
    // ParseIntent tells a whole line from a cut one.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string StringOf(const Json& object, const char* key) {
    const auto value = object.find(key);
    return value != object.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// Unlike StringOf, keeps absent or null apart from an empty string.
std::optional<std::string> OptionalText(const Json& object, const char* key) {
    const auto value = object.find(key);
    return value != object.end() && value->is_string() ? std::optional(value->get<std::string>())
                                                       : std::nullopt;
}

// Loops over short writes and retries interrupted ones; a write of zero bytes is reported as EIO
// so the loop cannot spin.
OsResult WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return OsResult::Failed("write", n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

} // namespace

std::filesystem::path IntentFolderOf(const std::string& recordsPath) {
    // Made absolute so a bare name keeps a parent: "units.jsonl" run in /srv gives
    // /srv/.units.jsonl.units.
    const std::filesystem::path records = std::filesystem::absolute(recordsPath);
    return records.parent_path() / ("." + records.filename().string() + ".units");
}

IntentContents ParseIntent(std::string_view bytes) {
    IntentContents contents;
    bytes = bytes.substr(0, MaxIntentBytes);
    const std::size_t end = bytes.find('\n');
    // No newline means the first line was cut short, so no intent is returned.
    if (end == std::string_view::npos)
        return contents;
    const Json object = Json::parse(bytes.substr(0, end), nullptr, false);
    if (!object.is_object())
        return contents;
    UnitIntent intent;
    intent.RecordId = StringOf(object, "record_id");
    const std::optional<std::time_t> written = ParseRecordTime(StringOf(object, "started"));
    const std::optional<std::chrono::system_clock::time_point> started =
        written ? ClockTimeOf(*written) : std::nullopt;
    if (intent.RecordId.empty() || !started)
        return contents;
    intent.Started = *started;
    intent.Device = StringOf(object, "device");
    intent.Tty = StringOf(object, "tty");
    intent.Socket = StringOf(object, "socket");
    intent.UnitSerial = StringOf(object, "unit_serial");
    const auto attempt = object.find("attempt");
    // A missing or non-integer attempt reads as 1.
    intent.Attempt = attempt != object.end() && attempt->is_number_integer() ? attempt->get<int>() : 1;
    intent.Identity = {StringOf(object, "station"), StringOf(object, "tool_version"),
                       OptionalText(object, "operator"), OptionalText(object, "work_order")};
    intent.Spool = StringOf(object, "spool");
    contents.Intent = std::move(intent);
    // A second line is the refused record, when whole.
    const std::string_view record = bytes.substr(end + 1);
    // The kept line counts only when its one newline is its last byte and it parses with a
    // record_id, so a write cut off before its newline is ignored.
    if (!record.empty() && record.find('\n') == record.size() - 1 && KeyOfRecordLine(record))
        contents.Kept = std::string(record);
    return contents;
}

IntentFolderLock::IntentFolderLock(const std::filesystem::path& folder, bool exclusive)
    : Fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (Fd.IsOpen()) {
        while (flock(Fd.Get(), exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
}

OsResult HeldIntent::Write(const std::filesystem::path& folder, const UnitIntent& intent) {
    if (OsResult made = CreateFoldersDurably(folder); !made)
        return made;
    File = folder / (intent.RecordId + ".intent");
    {
        // Created and locked with no recovery looking.
        const IntentFolderLock creating(folder, false);
        // The shared folder lock lasts until the end of this block, by which time the file's own
        // exclusive flock is in place; O_EXCL makes a duplicate record id fail instead of
        // overwriting.
        Fd.Reset(open(File.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!Fd.IsOpen())
            return OsResult::Failed("open");
        // An unlocked file would look abandoned to a recovery, so it is removed.
        if (flock(Fd.Get(), LOCK_EX) != 0) {
            const OsResult failed = OsResult::Failed("flock");
            unlink(File.c_str());
            Fd.Reset();
            return failed;
        }
    }
    OsResult written = WriteAll(Fd.Get(), IntentLine(intent));
    if (written && fsync(Fd.Get()) != 0)
        written = OsResult::Failed("fsync");
    if (written)
        written = SyncFolder(folder);
    if (!written) {
        unlink(File.c_str());
        Fd.Reset();
    }
    return written;
}

std::optional<HeldIntent> HeldIntent::Take(const std::filesystem::path& file) {
    HeldIntent held;
    held.File = file;
    // O_NONBLOCK keeps the open from waiting on a special file, and LOCK_NB returns nothing at
    // once while a live station holds the intent.
    held.Fd.Reset(open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!held.Fd.IsOpen() || flock(held.Fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    // Its station may have removed it between the open and the lock.
    struct stat taken {
    }, named{};
    // Refused when the locked file is not regular, was unlinked (no links left), or its name now
    // leads to another inode or device.
    if (fstat(held.Fd.Get(), &taken) != 0 || !S_ISREG(taken.st_mode) || taken.st_nlink == 0 ||
        stat(file.c_str(), &named) != 0 || named.st_ino != taken.st_ino || named.st_dev != taken.st_dev)
        return std::nullopt;
    std::string text;
    if (!ReadUpTo(held.Fd.Get(), MaxIntentBytes, text))
        return std::nullopt;
    held.Contents = ParseIntent(text);
    return held;
}

// If fstat fails, the unit counts as seen just now; only whole seconds of the modification time
// are kept.
std::chrono::system_clock::time_point HeldIntent::LastTrace() const {
    struct stat file {};
    if (fstat(Fd.Get(), &file) != 0)
        return std::chrono::system_clock::now();
    return std::chrono::system_clock::from_time_t(file.st_mtim.tv_sec);
}

void HeldIntent::Touch() const {
    if (Fd.IsOpen())
        futimens(Fd.Get(), nullptr);
}

OsResult HeldIntent::Keep(const std::string& recordLine) {
    // Seeks to the end because Take's read may stop short of it, so the record follows the intent
    // line.
    if (const off_t end = lseek(Fd.Get(), 0, SEEK_END); end < 0)
        return OsResult::Failed("lseek");
    OsResult written = WriteAll(Fd.Get(), recordLine);
    if (written && fsync(Fd.Get()) != 0)
        written = OsResult::Failed("fsync");
    return written;
}

OsResult HeldIntent::Remove() {
    OsResult removed = unlink(File.c_str()) == 0 ? OsResult{} : OsResult::Failed("unlink");
    if (removed)
        removed = SyncFolder(File.parent_path());
    // Fd is reset after the unlink, even on failure, so the lock goes only once the name is gone;
    // a recovery that opened the file earlier then finds no links.
    Fd.Reset();
    return removed;
}

} // namespace kv
