// The records a rotation moved away: logrotate renames a records file beside itself (records.jsonl.1,
// records.jsonl.2.gz, ..., or with `dateext` records.jsonl-20261231 and records.jsonl-20261130.gz) and
// compresses the older ones with gzip. A recovery looks there for a unit's record before it writes one,
// so that a crash, then a rotation, then a restart never gives a unit a second line.
//
// zlib is linked here, below the report that reads such files too: the recovery must find a record in a
// compressed file before it writes one, and the records' room sits below the report's.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kv {

// The rotated files of a records file, newest first: those changed at or after `since` only (an older one
// holds no record made since).
std::vector<std::filesystem::path> RotatedRecordsFiles(const std::string& recordsPath, std::time_t since);

// Reads a records file compressed by gzip from its start (a plain one reads as it is), and gives `found`
// the line of each record whose id is among `ids` (without its newline). Lines longer than a record can
// be are skipped; a FIFO or device where a file belongs is not read.
void FindCompressedRecords(const std::filesystem::path& file, const std::set<std::string>& ids,
                           std::map<std::string, std::string>& found);

// Whether a file starts as gzip's output does.
bool IsCompressed(const std::filesystem::path& file);

} // namespace kv
