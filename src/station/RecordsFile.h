// The station's records file: one line per unit when it ends. Each record goes out in one write on an
// O_APPEND descriptor and is fsync'ed, so a crash loses no finished unit and two stations can share one
// file without tearing each other's lines.
#pragma once

#include "station/UnitRecord.h"

#include <string>

namespace kv {

class RecordsFile {
public:
    RecordsFile() = default;
    ~RecordsFile();
    RecordsFile(const RecordsFile&) = delete;
    RecordsFile& operator=(const RecordsFile&) = delete;

    // Opens (creating) the file for appending; false with errno set when it cannot be written.
    bool Open(const std::string& path);
    bool IsOpen() const { return Descriptor >= 0; }
    // The path as given to Open.
    const std::string& Path() const { return FilePath; }
    // Appends the record in one write and flushes it to the disk; false with errno set when that failed.
    bool Append(const UnitRecord& record);

private:
    std::string FilePath;
    int Descriptor = -1;
};

} // namespace kv
