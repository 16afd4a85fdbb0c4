/*
 * POSIX helpers for writes meant to survive a crash. WriteFileSynced writes and fsyncs one file.
 * WriteFileAtomically writes a hidden sibling that way, renames it over the target and fsyncs the
 * folder, so the target holds either the old or the new bytes. CreateFoldersDurably and
 * OpenCreatedDurably fsync the holding folder after making an entry. A failure returns an OsResult
 * naming the call that failed.
 */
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
        // Partial writes continue from where they stopped and EINTR is retried. A write of 0 bytes
        // fails as EIO, so the loop cannot spin.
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

// The folder holding a path ("." for a name alone).
std::filesystem::path FolderHolding(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

} // namespace

OsResult WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    // O_NOFOLLOW refuses a symbolic link at the path. fchmod then sets mode exactly, whatever the
    // umask, before any byte is written.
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

OsResult CreateFoldersDurably(const std::filesystem::path& given) {
    const std::filesystem::path folder = given.has_filename() ? given : given.parent_path();
    const std::filesystem::path holding = FolderHolding(folder);
    if (::mkdir(folder.c_str(), 0777) == 0)
        return SyncFolder(holding);
    // ENOENT means a folder above is missing: that folder is made first, then mkdir is tried once
    // more. The check stops the recursion at ".", which is its own holding folder.
    if (errno == ENOENT && holding != folder) {
        if (OsResult above = CreateFoldersDurably(holding); !above)
            return above;
        if (::mkdir(folder.c_str(), 0777) == 0)
            return SyncFolder(holding);
    }
    // An existing entry is accepted only when it is a folder; a file there fails as ENOTDIR.
    if (errno != EEXIST)
        return OsResult::Failed("mkdir");
    struct stat there {};
    if (::stat(folder.c_str(), &there) != 0 || !S_ISDIR(there.st_mode))
        return OsResult::Failed("mkdir", ENOTDIR);
    return {};
}

OsResult OpenCreatedDurably(const std::filesystem::path& path, int flags, mode_t mode, UniqueFd& file) {
    file.Reset(::open(path.c_str(), flags | O_CREAT, mode));
    if (!file.IsOpen())
        return OsResult::Failed("open");
    struct stat opened {};
    if (::fstat(file.Get(), &opened) != 0)
        return OsResult::Failed("fstat");
    // A FIFO's or a device's entry is not ours to keep.
    return S_ISREG(opened.st_mode) ? SyncFolder(FolderHolding(path)) : OsResult{};
}

OsResult WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = FolderHolding(path);
    // The temporary sits in the target's folder, so the rename stays on one file system:
    // "cfg/a.ini" uses "cfg/.a.ini.tmp".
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
