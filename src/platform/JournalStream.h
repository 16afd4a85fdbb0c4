// Lines for the system journal: when a standard stream is connected to the journal (the service manager
// names that stream in JOURNAL_STREAM as "<device>:<inode>"), each line may begin with its priority,
// "<3>" for an error, which the journal takes off and keeps as the line's priority. Anywhere else lines
// stay as they are.
#pragma once

#include <string>

namespace kv {

// syslog's numbers, as the journal reads them.
enum class LinePriority { Error = 3, Warning = 4, Info = 6 };

// "<N>" when the descriptor is the journal's stream, else empty.
std::string JournalPrefix(int fd, LinePriority priority);

} // namespace kv
