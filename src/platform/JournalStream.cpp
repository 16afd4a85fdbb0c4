/*
 * Checks whether a descriptor is the stream that JOURNAL_STREAM names, and only then builds the
 * priority prefix for a line.
 */
#include "platform/JournalStream.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace kv {

namespace {

bool IsJournalStream(int fd) {
    const char* named = std::getenv("JOURNAL_STREAM");
    std::uintmax_t device = 0, inode = 0;
    struct stat stream {};
    // Both numbers must parse, and the descriptor's device and inode must match them; an unset
    // variable or a failed fstat gives false.
    return named && std::sscanf(named, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) == 2 &&
           fstat(fd, &stream) == 0 && stream.st_dev == device && stream.st_ino == inode;
}

} // namespace

std::string JournalPrefix(int fd, LinePriority priority) {
    if (!IsJournalStream(fd))
        return {};
    std::string prefix = "<0>";
    // Warning (4) gives "<4>".
    prefix[1] = static_cast<char>('0' + static_cast<int>(priority)); // one digit: 0 to 7
    return prefix;
}

} // namespace kv
