// Records as a line's stations write them (schema 3, every field filled), for the figures that read
// records files of a line's scale: 64 sockets on four stations end a unit every 45 s each. Of ten records,
// seven are receivers seen for the first time, three of which fail; the other three are those three's
// retries, which complete.
#pragma once

#include <cstdio>
#include <ctime>

namespace kv::bench {

// Appends `count` such records to the file, the first ending at `start`; false when they could not be
// written.
bool AppendLineRecords(std::FILE* file, int count, std::time_t start);

} // namespace kv::bench
