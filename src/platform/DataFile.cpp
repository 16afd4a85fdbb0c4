#include "platform/DataFile.h"

#include "platform/EscapedText.h"
#include "platform/OsResult.h"
#include "platform/UniqueFd.h"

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
    if (stat(path.c_str(), &status) != 0)
        return Unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        return NoRegularFile(path, status.st_mode);
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.IsOpen())
        return Unreadable(path, errno);
    if (fstat(file.Get(), &status) != 0)
        return Unreadable(path, errno);
    if (!S_ISREG(status.st_mode))
        return NoRegularFile(path, status.st_mode);
    DataFile data;
    // One byte beyond the limit tells a file at the limit from a longer one.
    data.Text.resize(limit + 1);
    std::size_t got = 0;
    while (got < data.Text.size()) {
        const ssize_t read = ::read(file.Get(), data.Text.data() + got, data.Text.size() - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return Unreadable(path, errno);
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    if (got > limit)
        return Refused(path, " holds more than " + std::to_string(limit) + " bytes");
    data.Text.resize(got);
    return data;
}

std::string SpecialFileProblem(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))
        return {};
    return NoRegularFile(path, status.st_mode).Problem;
}

} // namespace kv
