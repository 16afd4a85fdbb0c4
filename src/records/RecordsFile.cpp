#include "records/RecordsFile.h"

#include "platform/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <sys/stat.h>
#include <utility>

namespace kv {

namespace {

// A last line longer than this is no whole record.
constexpr off_t LongestWholeLine = 64 * 1024;

ssize_t WriteOnce(int fd, const char* data, std::size_t size) {
    ssize_t written;
    do
        written = write(fd, data, size);
    while (written < 0 && errno == EINTR);
    return written;
}

// The records file held under flock(LOCK_EX) until this goes; nothing for -1.
class AppendLock {
public:
    explicit AppendLock(int fd) : Fd(fd) {
        while (Fd >= 0 && flock(Fd, LOCK_EX) != 0)
            if (errno != EINTR) {
                Failure = OsResult::Failed("flock");
                Fd = -1;
            }
    }
    ~AppendLock() {
        if (Fd >= 0)
            flock(Fd, LOCK_UN);
    }
    AppendLock(const AppendLock&) = delete;
    AppendLock& operator=(const AppendLock&) = delete;

    OsResult Failure;

private:
    int Fd;
};

// Where the last line of a file of `size` bytes that does not end in a newline starts: after the newline
// before it, or at 0; -1 when the file cannot be read.
off_t StartOfLastLine(int fd, off_t size) {
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t begin = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
        const auto length = static_cast<std::size_t>(end - begin);
        if (pread(fd, block, length, begin) != static_cast<ssize_t>(length))
            return -1;
        if (const void* newline = memrchr(block, '\n', length))
            return begin + (static_cast<const char*>(newline) - block) + 1;
        end = begin;
    }
    return 0;
}

// Takes back what an append left in the file (it ended at `size` before), durably.
void TakeBack(int fd, off_t size) {
    if (ftruncate(fd, size) == 0)
        fsync(fd);
}

} // namespace

OsResult RecordsFile::Open(const std::string& path) {
    FilePath = path;
    // Without it, a write beyond RLIMIT_FSIZE kills the station, and every record after it is lost.
    std::signal(SIGXFSZ, SIG_IGN);
    return OpenAt(0644);
}

OsResult RecordsFile::OpenAt(mode_t mode) {
    // Read too, when it is a regular file or none yet: its last line is looked at before each append.
    struct stat named {};
    const bool regular = stat(FilePath.c_str(), &named) == 0 ? S_ISREG(named.st_mode) : errno == ENOENT;
    UniqueFd fd;
    if (const OsResult opened = OpenCreatedDurably(
            FilePath, (regular ? O_RDWR : O_WRONLY) | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode, fd);
        !opened)
        return opened;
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
    Regular = regular && fstat(fd.Get(), &file) == 0 && S_ISREG(file.st_mode);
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

std::string RecordsFile::RepairTail() {
    if (!Regular)
        return {};
    const AppendLock locked(Descriptor.Get());
    std::string said;
    if (!locked.Failure)
        return "cannot lock the records file " + FilePath + ": " + locked.Failure.Reason();
    if (const OsResult repaired = Repair(said); !repaired)
        return said + ": " + repaired.Text();
    return said;
}

OsResult RecordsFile::Repair(std::string& said) {
    const int fd = Descriptor.Get();
    struct stat file {};
    char last = '\n';
    if (fstat(fd, &file) != 0)
        return OsResult::Failed("fstat");
    if (file.st_size == 0 || pread(fd, &last, 1, file.st_size - 1) != 1 || last == '\n')
        return {};
    const off_t start = StartOfLastLine(fd, file.st_size);
    if (start < 0)
        return OsResult::Failed("pread");
    const off_t length = file.st_size - start;
    std::string line;
    if (length <= LongestWholeLine) {
        line.resize(static_cast<std::size_t>(length));
        if (pread(fd, line.data(), line.size(), start) != length)
            return OsResult::Failed("pread");
    }
    // A whole object lacks only its newline: kept. Anything else is the start of a record whose append
    // was not finished, so its unit's intent is still there and a recovery gives the unit its record.
    const bool whole = line.starts_with('{') && nlohmann::json::accept(line);
    said = "the records file " + FilePath +
           (whole ? " ended in a whole record without its newline: the newline added"
                  : " ended in " + std::to_string(length) +
                        " bytes of a line cut short (a stop or a power cut in the middle of an append): "
                        "taken out");
    if (whole ? WriteOnce(fd, "\n", 1) != 1 : ftruncate(fd, start) != 0)
        return OsResult::Failed(whole ? "write" : "ftruncate");
    if (fsync(fd) != 0)
        return OsResult::Failed("fsync");
    return {};
}

OsResult RecordsFile::AppendLine(const std::string& line) {
    if (const OsResult followed = FollowPath(); !followed)
        return followed;
    const int fd = Descriptor.Get();
    // Held to the end: no other station's append or take-back comes between this one's.
    const AppendLock locked(Regular ? fd : -1);
    if (!locked.Failure)
        return locked.Failure;
    struct stat file {};
    if (Regular) {
        std::string said;
        const OsResult repaired = Repair(said);
        if (!said.empty())
            Repairs += (Repairs.empty() ? "" : "\n") + said + (repaired ? "" : ": " + repaired.Text());
        if (!repaired)
            return repaired;
        if (fstat(fd, &file) != 0)
            return OsResult::Failed("fstat");
    }
    ssize_t written = WriteOnce(fd, line.data(), line.size());
    if (written >= 0 && static_cast<std::size_t>(written) < line.size()) {
        // A short write (the disk or the file size limit is full): the rest, written at once, fails
        // with the reason, and the part that went out is taken back.
        ssize_t rest = WriteOnce(fd, line.data() + written, line.size() - static_cast<std::size_t>(written));
        if (rest != static_cast<ssize_t>(line.size()) - written) {
            OsResult failed = OsResult::Failed("write", rest < 0 ? errno : EIO);
            if (Regular)
                TakeBack(fd, file.st_size);
            return failed;
        }
        written = static_cast<ssize_t>(line.size());
    }
    if (written < 0)
        return OsResult::Failed("write");
    // A FIFO, pipe or terminal cannot be flushed to a disk, and needs not be.
    if (fsync(fd) != 0 && errno != EINVAL) {
        OsResult failed = OsResult::Failed("fsync");
        if (Regular)
            TakeBack(fd, file.st_size);
        return failed;
    }
    return {};
}

} // namespace kv
