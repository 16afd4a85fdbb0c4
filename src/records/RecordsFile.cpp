#include "records/RecordsFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <utility>

namespace kv {

namespace {

ssize_t WriteOnce(int fd, const char* data, std::size_t size) {
    ssize_t written;
    do
        written = write(fd, data, size);
    while (written < 0 && errno == EINTR);
    return written;
}

// Takes back the `length` bytes this descriptor appended last, unless another station's line already
// follows them: a record is never left cut short in the file, nor in it as well as printed for the
// operator to add.
void TakeBack(int fd, off_t length) {
    const off_t end = lseek(fd, 0, SEEK_CUR);
    struct stat file {};
    if (end >= length && fstat(fd, &file) == 0 && file.st_size == end) {
        [[maybe_unused]] int undone = ftruncate(fd, end - length);
    }
}

} // namespace

OsResult RecordsFile::Open(const std::string& path) {
    FilePath = path;
    // Without it, a write beyond RLIMIT_FSIZE kills the station, and every record after it is lost.
    std::signal(SIGXFSZ, SIG_IGN);
    return OpenAt(0644);
}

OsResult RecordsFile::OpenAt(mode_t mode) {
    UniqueFd fd(
        open(FilePath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode));
    if (!fd.IsOpen())
        return OsResult::Failed("open");
    // Never one of the standard descriptors: whatever is printed must not land in the records.
    if (fd.Get() <= STDERR_FILENO) {
        fd.Reset(fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!fd.IsOpen())
            return OsResult::Failed("fcntl");
    }
    // Opened; from here a FIFO's slow reader is waited for rather than a record failing.
    if (fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        return OsResult::Failed("fcntl");
    struct stat file {};
    Regular = fstat(fd.Get(), &file) == 0 && S_ISREG(file.st_mode);
    Descriptor = std::move(fd);
    return {};
}

OsResult RecordsFile::FollowPath() {
    struct stat held {};
    if (fstat(Descriptor.Get(), &held) != 0)
        return OsResult::Failed("fstat");
    struct stat named {};
    if (stat(FilePath.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return {};
    return OpenAt(held.st_mode & 07777);
}

OsResult RecordsFile::AppendLine(const std::string& line) {
    if (const OsResult followed = FollowPath(); !followed)
        return followed;
    const int fd = Descriptor.Get();
    ssize_t written = WriteOnce(fd, line.data(), line.size());
    if (written >= 0 && static_cast<std::size_t>(written) < line.size()) {
        // A short write (the disk or the file size limit is full): the rest, written at once, fails
        // with the reason, and the part that went out is taken back.
        ssize_t rest = WriteOnce(fd, line.data() + written, line.size() - static_cast<std::size_t>(written));
        if (rest != static_cast<ssize_t>(line.size()) - written) {
            OsResult failed = OsResult::Failed("write", rest < 0 ? errno : EIO);
            TakeBack(fd, written + std::max<ssize_t>(rest, 0));
            return failed;
        }
        written = static_cast<ssize_t>(line.size());
    }
    if (written < 0)
        return OsResult::Failed("write");
    // A FIFO, pipe or terminal cannot be flushed to a disk, and needs not be.
    if (fsync(fd) != 0 && errno != EINVAL) {
        OsResult failed = OsResult::Failed("fsync");
        TakeBack(fd, written);
        return failed;
    }
    return {};
}

} // namespace kv
