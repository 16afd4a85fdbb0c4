// A small file read as data, never as a device: what comes from outside as a file (a configuration file)
// must not hold the program in an open() of a FIFO, feed it endless bytes from /dev/zero, or be taken as
// empty when the disk fails under it.
#pragma once

#include "platform/OsResult.h"

#include <cstddef>
#include <string>

namespace kv {

// What the file holds, or why it was not read (a line naming the file, shown escaped); Text is empty then.
struct DataFile {
    std::string Text;
    std::string Problem;
};

// Reads `path` whole when it is a regular file of at most `limit` bytes. A FIFO, a device, a socket or a
// folder is refused by its kind, never waited on: it is checked with stat before it is opened, and the
// open (O_NONBLOCK, O_NOCTTY) is checked again with fstat, as the path may name something else by then.
// A read error (a failing disk, /proc/self/mem) is a problem with the system's reason, as is a file that
// holds more than `limit` bytes, however its size reads.
[[nodiscard]] DataFile ReadDataFile(const std::string& path, std::size_t limit);

// Reads from an open descriptor into `text` (replacing what it held) until the end of the file or `limit`
// bytes, whichever comes first; a read cut short by a signal is made again. On a failed read the result
// says why and `text` holds what was read before it.
OsResult ReadUpTo(int descriptor, std::size_t limit, std::string& text);

// Why a path given for a file that others read later (a CA file, a checksum list, a key) cannot be one:
// it names a FIFO, a device or a socket, as ReadDataFile says it. Empty when it names a regular file, a
// folder or nothing.
[[nodiscard]] std::string SpecialFileProblem(const std::string& path);

} // namespace kv
