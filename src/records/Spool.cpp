#include "records/Spool.h"

#include "platform/AtomicFile.h"
#include "platform/DataFile.h"
#include "records/UnitRecord.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr const char* Extension = ".json";

// A record id as NewRecordId makes it: hex digits and dashes only, so it is a safe file name.
bool IsRecordId(const std::string& id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
    });
}

// The text of an open regular file, up to one byte past the longest record line: a longer file is cut
// there, which no whole record is. Nothing when it cannot be read or is no regular file.
std::optional<std::string> ReadAll(int descriptor) {
    struct stat file {};
    if (fstat(descriptor, &file) != 0 || !S_ISREG(file.st_mode))
        return std::nullopt;
    std::string text;
    if (!ReadUpTo(descriptor, LongestRecordLine + 1, text))
        return std::nullopt;
    return text;
}

// Opens a spool file for reading; a FIFO where a file belongs is not waited for.
UniqueFd OpenToRead(const std::filesystem::path& file) {
    return UniqueFd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
}

// The record ids of the files <id>.json in a folder, oldest first.
std::vector<std::string> RecordIdsIn(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::file_time_type, std::string>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const std::string id = name.size() > 5 ? name.substr(0, name.size() - 5) : std::string();
        if (!entry.is_regular_file(error) || entry.path().extension() != Extension || !IsRecordId(id))
            continue;
        found.emplace_back(entry.last_write_time(error), id);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> ids;
    for (auto& [time, id] : found)
        ids.push_back(std::move(id));
    return ids;
}

} // namespace

UserPath Spool::FolderOf(const std::string& given, const EnvironmentLookup& environment) {
    if (!given.empty())
        return {given, {}};
    UserPath state = UserHomeFolder(UserHome::State, environment);
    if (!state.Problem.empty())
        return {{}, "no spool folder given, and " + state.Problem};
    return {state.Path / "kvuploader" / "spool", {}};
}

OsResult Spool::Put(const std::string& id, const std::string& line) const {
    if (OsResult staged = Stage(id, line); !staged)
        return staged;
    return Commit(id);
}

std::string Spool::Problem(const std::string& id, const OsResult& result) {
    if (result.Ok())
        return {};
    if (!IsRecordId(id))
        return "'" + id + "' is no record id";
    const std::string_view call = result.Call;
    if (call == "mkdir")
        return "cannot create the spool folder: " + result.Reason();
    return call == "fsync" || call == "fsync of the folder" ? result.Text() : result.Reason();
}

std::filesystem::path Spool::StagedPath(const std::string& id) const {
    return Folder / ("." + id + Extension + ".tmp");
}

OsResult Spool::Stage(const std::string& id, const std::string& line) const {
    if (!IsRecordId(id))
        return OsResult::Failed("open", EINVAL);
    // Not made, or made and not flushed: either way the operator reads that it cannot be created.
    if (const OsResult made = CreateFoldersDurably(Folder); !made)
        return OsResult::Failed("mkdir", made.Error);
    // A name Waiting does not list, so a sender never sees the record before it is committed; its entry
    // flushed too, so that a recovery after a power cut finds what was staged before it.
    OsResult written = WriteFileSynced(StagedPath(id), line, 0600);
    if (written)
        written = SyncFolder(Folder);
    if (!written)
        unlink(StagedPath(id).c_str());
    return written;
}

OsResult Spool::Prepare() const {
    if (OsResult made = CreateFoldersDurably(Folder); !made)
        return made;
    // Also when it was there: made by a station stopped before it flushed the folder holding it.
    if (OsResult synced = SyncFolder(Folder.has_parent_path() ? Folder.parent_path() : "."); !synced)
        return synced;
    // A file without a name, which nothing can find and a stop cannot leave behind.
    UniqueFd file(open(Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file.IsOpen() && errno != EOPNOTSUPP && errno != EISDIR)
        return OsResult::Failed("open");
    if (file.IsOpen())
        return {};
    // A file system without such files: one name for every station, which Waiting does not list and the
    // next probe takes over.
    const std::filesystem::path probe = Folder / ".probe.tmp";
    file.Reset(open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.IsOpen())
        return OsResult::Failed("open");
    if (unlink(probe.c_str()) != 0 && errno != ENOENT)
        return OsResult::Failed("unlink");
    return {};
}

OsResult Spool::Commit(const std::string& id) const {
    if (!IsRecordId(id))
        return OsResult::Failed("rename", EINVAL);
    const std::filesystem::path final = Folder / (id + Extension);
    if (rename(StagedPath(id).c_str(), final.c_str()) != 0) {
        const OsResult failed = OsResult::Failed("rename");
        unlink(StagedPath(id).c_str());
        return failed;
    }
    const OsResult synced = SyncFolder(Folder);
    if (!synced)
        unlink(final.c_str()); // not durable, so not spooled: the caller sends it another way
    return synced;
}

std::optional<std::string> Spool::Staged(const std::string& id) const {
    if (!IsRecordId(id))
        return std::nullopt;
    UniqueFd file = OpenToRead(StagedPath(id));
    if (!file.IsOpen())
        return std::nullopt;
    std::optional<std::string> line = ReadAll(file.Get());
    if (!line || !line->ends_with('\n') || line->find('\n') != line->size() - 1)
        return std::nullopt;
    const std::optional<RecordKey> key = KeyOfRecordLine(*line);
    if (!key || key->RecordId != id)
        return std::nullopt;
    return line;
}

OsResult Spool::Unstage(const std::string& id) const {
    if (!IsRecordId(id))
        return OsResult::Failed("unlink", EINVAL);
    if (unlink(StagedPath(id).c_str()) != 0 && errno != ENOENT)
        return OsResult::Failed("unlink");
    return {};
}

std::size_t Spool::StagedCount() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 10 && name.front() == '.' && name.ends_with(std::string(Extension) + ".tmp") &&
            IsRecordId(name.substr(1, name.size() - 10)))
            ++count;
    }
    return count;
}

bool Spool::Holds(const std::string& id) const {
    std::error_code error;
    return IsRecordId(id) && (std::filesystem::exists(Folder / (id + Extension), error) ||
                              std::filesystem::exists(RejectedPath() / (id + Extension), error));
}

std::vector<SpooledRecord> Spool::Waiting() const {
    std::vector<SpooledRecord> records;
    for (std::string& id : RecordIdsIn(Folder)) {
        UniqueFd file = OpenToRead(Folder / (id + Extension));
        if (!file.IsOpen())
            continue;
        if (std::optional<std::string> line = ReadAll(file.Get()))
            records.push_back({std::move(id), std::move(*line)});
    }
    return records;
}

std::size_t Spool::WaitingCount() const {
    return RecordIdsIn(Folder).size();
}

std::optional<TakenRecord> Spool::Take(const std::string& id) const {
    if (!IsRecordId(id))
        return std::nullopt;
    UniqueFd file = OpenToRead(Folder / (id + Extension));
    if (!file.IsOpen() || flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
        return std::nullopt;
    // Another sender may have delivered (removed) or refused (moved) it between the open and the lock:
    // the name must still lead to the file that was opened.
    struct stat held {
    }, named{};
    if (fstat(file.Get(), &held) != 0 || stat((Folder / (id + Extension)).c_str(), &named) != 0 ||
        named.st_ino != held.st_ino || named.st_dev != held.st_dev)
        return std::nullopt;
    std::optional<std::string> line = ReadAll(file.Get());
    if (!line)
        return std::nullopt;
    return TakenRecord{{id, std::move(*line)}, std::move(file)};
}

OsResult Spool::Remove(const std::string& id) const {
    if (!IsRecordId(id))
        return OsResult::Failed("unlink", EINVAL);
    if (unlink((Folder / (id + Extension)).c_str()) != 0)
        return OsResult::Failed("unlink");
    return SyncFolder(Folder);
}

OsResult Spool::Reject(const std::string& id, const std::string& reply) const {
    if (!IsRecordId(id))
        return OsResult::Failed("rename", EINVAL);
    const std::filesystem::path rejected = RejectedPath();
    if (OsResult made = CreateFoldersDurably(rejected); !made)
        return made;
    // The answer first: a record in rejected/ always has its reason beside it.
    if (OsResult written = WriteFileAtomically(rejected / (id + ".reply"), reply, 0600); !written)
        return written;
    if (rename((Folder / (id + Extension)).c_str(), (rejected / (id + Extension)).c_str()) != 0)
        return OsResult::Failed("rename");
    if (OsResult synced = SyncFolder(rejected); !synced)
        return synced;
    return SyncFolder(Folder);
}

std::size_t Spool::RejectedCount() const {
    return RecordIdsIn(RejectedPath()).size();
}

} // namespace kv
