/*
 * Reads small regular files whole and puts into words why a path is refused. ReadDataFile checks
 * the file type with stat before opening and with fstat after, reads through ReadUpTo, and returns
 * either the text or a problem line built by Refused, which starts with the escaped path.
 * SpecialFileProblem uses the same wording for paths that are neither files nor folders.
 */
#include "platform/DataFile.h"

#include "platform/EscapedText.h"
#include "platform/OsResult.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// What a file that is no regular file is, as a refusal names it.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

DataFile Refused(const std::string& path, const std::string& why) {
    return {{}, EscapedText(path) + why};
}

DataFile NoRegularFile(const std::string& path, mode_t mode) {
    return Refused(path, std::string(" is ") + KindOf(mode) + ", not a regular file");
}

DataFile Unreadable(const std::string& path, int error) {
    return Refused(path, " was not readable (" + SystemText(error) + ")");
}

} // namespace

DataFile ReadDataFile(const std::string& path, std::size_t limit) {
    struct stat status {};
    // Checked before opening, so a FIFO or device is refused without being opened.
    if (stat(path.c_str(), &status) != 0)
        return Unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        return NoRegularFile(path, status.st_mode);
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return Unreadable(path, errno);
    // Checked again on the descriptor, since the path may name a different file by the time it is
    // opened.
    if (fstat(file.Get(), &status) != 0)
        return Unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        return NoRegularFile(path, status.st_mode);
    DataFile data;
    // One byte beyond the limit tells a file at the limit from a longer one.
    if (const OsResult read = ReadUpTo(file.Get(), limit + 1, data.Text); !read)
        return Unreadable(path, read.Error);
    // With limit 10, a file of 10 bytes is read whole, while one of 11 or more yields 11 bytes and
    // is refused.
    if (data.Text.size() > limit)
        return Refused(path, " holds more than " + std::to_string(limit) + " bytes");
    return data;
}

OsResult ReadUpTo(int descriptor, std::size_t limit, std::string& text) {
    // In pieces, so that what is kept grows with what the file holds, not with the limit.
    text.clear();
    char buffer[4096];
    // Stops at the limit or at end of file; an interrupted read is retried, and text never holds
    // more than limit bytes.
    while (text.size() < limit) {
        const ssize_t got = ::read(descriptor, buffer, std::min(sizeof buffer, limit - text.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return OsResult::Failed("read");
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return {};
}

std::string SpecialFileProblem(const std::string& path) {
    struct stat status {};
    // Missing paths, regular files and folders all give an empty string.
    if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return {};
    return NoRegularFile(path, status.st_mode).Problem;
}

} // namespace kv
