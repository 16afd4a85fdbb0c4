#include "platform/AtomicFile.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

OsResult WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return OsResult::Failed("write");
        if (n == 0)
            return OsResult::Failed("write", EIO);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

} // namespace

OsResult WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsOpen())
        return OsResult::Failed("open");
    if (::fchmod(fd.Get(), mode) != 0)
        return OsResult::Failed("fchmod");
    if (OsResult written = WriteAll(fd.Get(), bytes); !written)
        return written;
    if (::fsync(fd.Get()) != 0)
        return OsResult::Failed("fsync");
    if (!fd.Close()) // it can report a late write error
        return OsResult::Failed("close");
    return {};
}

OsResult SyncFolder(const std::filesystem::path& folder) {
    UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd.IsOpen() || ::fsync(folderFd.Get()) != 0)
        return OsResult::Failed("fsync of the folder");
    return {};
}

OsResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const std::filesystem::path temporary = folder / ("." + path.filename().string() + ".tmp");
    OsResult result = WriteFileSynced(temporary, bytes, mode);
    if (result && ::rename(temporary.c_str(), path.c_str()) != 0)
        result = OsResult::Failed("rename");
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    // Makes the rename itself durable.
    return SyncFolder(folder);
}

} // namespace kv
