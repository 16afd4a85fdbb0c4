#include "station/StationNameLock.h"

#include "platform/OsResult.h"
#include "platform/UserFolders.h"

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

std::filesystem::path RuntimeFolder() {
    if (const char* service = std::getenv("RUNTIME_DIRECTORY"); service && *service) {
        // The first of the unit's runtime folders.
        const std::string folders = service;
        return folders.substr(0, folders.find(':'));
    }
    if (const std::optional<std::filesystem::path> session = SessionRuntimeFolder())
        return *session / "kvuploader";
    std::error_code error;
    return std::filesystem::is_directory("/run/lock", error) ? "/run/lock" : "/tmp";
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

// "pid 1234 (kvuploader-station)", from what the holder wrote.
std::string HolderOf(int fd) {
    std::array<char, 512> text{};
    const ssize_t length = pread(fd, text.data(), text.size() - 1, 0);
    std::string holder(text.data(), length > 0 ? static_cast<std::size_t>(length) : 0);
    while (!holder.empty() && holder.back() == '\n')
        holder.pop_back();
    const std::size_t space = holder.find(' ');
    if (holder.empty() || space == std::string::npos)
        return "a process that did not say its pid";
    return "pid " + holder.substr(0, space) + " (" + holder.substr(space + 1) + ")";
}

} // namespace

std::filesystem::path StationNameLock::PathOf(const std::string& station) {
    return RuntimeFolder() / FileNameOf(station);
}

std::string StationNameLock::Take(const std::string& station, const std::string& program) {
    const std::filesystem::path path = PathOf(station);
    const std::string said =
        "cannot take the lock file " + path.string() + " of the station name \"" + station + "\": ";
    // Our own folder in a session's runtime folder; the service's and /run/lock exist.
    if (path.parent_path().filename() == "kvuploader" && mkdir(path.parent_path().c_str(), 0700) != 0 &&
        errno != EEXIST)
        return said + OsResult::Failed("mkdir").Text();
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644));
    if (!fd.IsOpen())
        return said + OsResult::Failed("open").Text();
    while (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return "another station named \"" + station + "\" runs on this host: " + HolderOf(fd.Get()) +
                   " holds " + path.string() + "; give this one another --station name";
        if (errno != EINTR)
            return said + OsResult::Failed("flock").Text();
    }
    const std::string holder = std::to_string(getpid()) + " " + program + "\n";
    if (ftruncate(fd.Get(), 0) != 0 ||
        pwrite(fd.Get(), holder.data(), holder.size(), 0) != static_cast<ssize_t>(holder.size()))
        return said + OsResult::Failed("write").Text();
    Held = std::move(fd);
    return {};
}

} // namespace kv
