#include "station/StationNameLock.h"

#include "platform/OsResult.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::filesystem::path LockFolder() {
    if (const char* given = std::getenv("KVUPLOADER_LOCK_DIR"); given && *given)
        return given;
    return "/run/lock/kvuploader";
}

std::string FileNameOf(const std::string& station) {
    std::string name = "kvuploader-station-";
    for (const unsigned char c : station) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '_' || c == '-') {
            name += static_cast<char>(c);
        } else {
            std::array<char, 4> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "%%%02X", c);
            name += escaped.data();
        }
    }
    return name + ".lock";
}

// "pid 1234 (kvuploader-station)", from what the holder wrote. Anyone may write into the file: the text
// is shown with printable ASCII as it is and every other byte as \xNN.
std::string HolderOf(int fd) {
    std::array<char, 512> text{};
    const ssize_t length = pread(fd, text.data(), text.size() - 1, 0);
    std::string holder(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    while (!holder.empty() && holder.back() == '\n')
        holder.pop_back();
    const std::size_t space = holder.find(' ');
    if (holder.empty() || space == 0 || space == std::string::npos ||
        holder.find_first_not_of("0123456789") != space)
        return "a process that did not say its pid";
    std::string shown;
    for (const unsigned char c : holder.substr(space + 1)) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            shown += static_cast<char>(c);
        } else {
            std::array<char, 5> escaped{};
            std::snprintf(escaped.data(), escaped.size(), "\\x%02X", c);
            shown += escaped.data();
        }
    }
    return "pid " + holder.substr(0, space) + " (" + shown + ")";
}

// The lock file in the folder, opened for reading and writing: an existing one without O_CREAT (a
// world-writable sticky folder refuses O_CREAT on another user's file where protected_regular is set),
// else a new one, 0666 whatever the umask. One this user may not write is opened for reading alone, so
// that its holder can still be named (`writable` false).
UniqueFd OpenLockFile(int folder, const std::string& name, bool& writable) {
    constexpr int Flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        UniqueFd fd(openat(folder, name.c_str(), Flags));
        writable = fd.IsOpen() || errno != EACCES;
        if (!writable)
            fd.Reset(openat(folder, name.c_str(), (Flags & ~O_RDWR) | O_RDONLY));
        if (fd.IsOpen() || errno != ENOENT)
            return fd;
        fd.Reset(openat(folder, name.c_str(), Flags | O_CREAT | O_EXCL, 0666));
        if (fd.IsOpen() || errno != EEXIST)
            return fd;
    }
    return UniqueFd();
}

} // namespace

std::filesystem::path StationNameLock::PathOf(const std::string& station) {
    return LockFolder() / FileNameOf(station);
}

std::string StationNameLock::Take(const std::string& station, const std::string& program) {
    const std::filesystem::path path = PathOf(station);
    const std::string said =
        "cannot take the lock file " + path.string() + " of the station name \"" + station + "\": ";
    // A folder every user may make files in, as /run/lock is; never one a link leads to.
    if (mkdir(path.parent_path().c_str(), 0777) == 0 && chmod(path.parent_path().c_str(), 01777) != 0)
        return said + OsResult::Failed("chmod").Text();
    const UniqueFd folder(open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.IsOpen())
        return said + OsResult::Failed("open").Text();
    bool writable = true;
    UniqueFd fd = OpenLockFile(folder.Get(), path.filename().string(), writable);
    if (!fd.IsOpen())
        return said + OsResult::Failed("open").Text();
    struct stat file {};
    if (fstat(fd.Get(), &file) != 0 || !S_ISREG(file.st_mode))
        return said + "not a regular file";
    while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return "another station named \"" + station + "\" runs on this host: " + HolderOf(fd.Get()) +
                   " holds " + path.string() + "; give this one another --station name";
        if (errno != EINTR)
            return said + OsResult::Failed("flock").Text();
    }
    if (!writable)
        return said + OsResult::Failed("open", EACCES).Text();
    // Anyone's to take next, also when a former holder made it otherwise (where this user may say so).
    static_cast<void>(fchmod(fd.Get(), 0666));
    // The former holder's line may be longer: it goes first.
    const std::string holder = std::to_string(getpid()) + " " + program + "\n";
    if (ftruncate(fd.Get(), 0) != 0 ||
        pwrite(fd.Get(), holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size()))
        return said + OsResult::Failed("write").Text();
    Held = std::move(fd);
    return {};
}

} // namespace kv
