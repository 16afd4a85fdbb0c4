/*
 * Appends records as lines to a file through a raw descriptor, one write and one fsync per record.
 */
#include "station/RecordsFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kv {

RecordsFile::~RecordsFile() {
    if (Descriptor >= 0)
        close(Descriptor);
}

bool RecordsFile::Open(const std::string& path) {
    FilePath = path;
    // The mode 0644 applies only when the file is created, and the umask can narrow it.
    Descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    return Descriptor >= 0;
}

bool RecordsFile::Append(const UnitRecord& record) {
    std::string line = RecordLine(record);
    ssize_t written;
    // A write cut off by a signal is retried. A short write is not retried; it makes Append return
    // false.
    do
        written = write(Descriptor, line.data(), line.size());
    while (written < 0 && errno == EINTR);
    // fsync runs only after the whole line was written.
    return written == static_cast<ssize_t>(line.size()) && fsync(Descriptor) == 0;
}

} // namespace kv
