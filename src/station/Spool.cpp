/*
 * Keeps each record as its own file, <id>.json, in Folder. Put writes a hidden temporary file,
 * fsyncs it, renames it over the final name and fsyncs the folder; Waiting reads the files back,
 * oldest first; Remove deletes one and fsyncs the folder. IsRecordId is checked by all three, so
 * no id can name a path outside Folder.
 */
#include "station/Spool.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv {

namespace {

constexpr const char* Extension = ".json";

// Writes all of the text and flushes it to the disk.
bool WriteAll(int descriptor, const std::string& text) {
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from what was done; a write of
    // zero bytes is taken as a failure rather than retried forever.
    while (done < text.size()) {
        ssize_t written = write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    // The bytes must be on disk before the rename makes them the record.
    return fsync(descriptor) == 0;
}

bool SyncFolder(const std::filesystem::path& folder) {
    int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    // Syncing the folder makes a rename or removal in it durable.
    bool synced = fsync(descriptor) == 0;
    close(descriptor);
    return synced;
}

// A record id as NewRecordId makes it: hex digits and dashes only, so it is a safe file name.
bool IsRecordId(const std::string& id) {
    // No '/' or '.' is allowed, so an id cannot leave the folder or take the dot-led name of a
    // temporary file.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '-';
    });
}

} // namespace

std::filesystem::path Spool::DefaultFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute XDG_STATE_HOME is used, as the XDG rules require.
    if (state && *state == '/')
        return std::filesystem::path(state) / "kvuploader" / "spool";
    const char* home = std::getenv("HOME");
    // With HOME unset, this path is relative to the working directory.
    return std::filesystem::path(home ? home : "") / ".local" / "state" / "kvuploader" / "spool";
}

std::string Spool::Put(const std::string& id, const std::string& line) const {
    if (!IsRecordId(id))
        return "'" + id + "' is no record id";
    std::error_code error;
    std::filesystem::create_directories(Folder, error);
    if (error)
        return "cannot create the spool folder " + Folder.string() + ": " + error.message();
    const std::filesystem::path final = Folder / (id + Extension);
    // The temporary file sits in the same folder, so the rename stays on one filesystem. Its
    // ".tmp" extension keeps Waiting from listing it.
    const std::filesystem::path temporary = Folder / ("." + id + Extension + ".tmp");
    int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return "cannot write " + temporary.string() + ": " + std::strerror(errno);
    bool written = WriteAll(descriptor, line);
    // errno is saved because close may change it.
    int writeError = errno;
    close(descriptor);
    if (!written || rename(temporary.c_str(), final.c_str()) != 0 || !SyncFolder(Folder)) {
        std::string reason = std::strerror(written ? errno : writeError);
        unlink(temporary.c_str());
        return "cannot write " + final.string() + ": " + reason;
    }
    return {};
}

std::vector<SpooledRecord> Spool::Waiting() const {
    struct Found {
        std::filesystem::file_time_type Time;
        SpooledRecord Record;
    };
    std::vector<Found> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, error)) {
        const std::string name = entry.path().filename().string();
        // This strips the five bytes of ".json": "ab-12.json" gives "ab-12". A name of five bytes
        // or fewer gives an empty id, which is refused.
        const std::string id = name.size() > 5 ? name.substr(0, name.size() - 5) : std::string();
        if (!entry.is_regular_file(error) || entry.path().extension() != Extension || !IsRecordId(id))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that cannot be read is left out here and listed on a later call.
        if (in)
            found.push_back({entry.last_write_time(error), {id, text.str()}});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Files with the same modification time are ordered by id, so the order stays the same
        // from call to call.
        return a.Time != b.Time ? a.Time < b.Time : a.Record.Id < b.Record.Id;
    });
    std::vector<SpooledRecord> records;
    for (Found& f : found)
        records.push_back(std::move(f.Record));
    return records;
}

bool Spool::Remove(const std::string& id) const {
    if (!IsRecordId(id))
        return false;
    std::error_code error;
    // remove gives false when the file is already gone, so removing an id a second time reports
    // false.
    bool removed = std::filesystem::remove(Folder / (id + Extension), error);
    return removed && SyncFolder(Folder);
}

} // namespace kv
