// The bytes of one records file as `report` reads them: plain, or compressed by gzip as logrotate leaves
// the older ones (told by the file's first bytes, whatever its name); or of a stream, for records held in
// memory.
#pragma once

#include "platform/OsResult.h"

#include <cstddef>
#include <istream>
#include <string>

struct gzFile_s;

namespace kv {

class RecordsInput {
public:
    explicit RecordsInput(std::istream& in);
    // Opens the file; Opened() says whether it could.
    explicit RecordsInput(const std::string& path);
    ~RecordsInput();
    RecordsInput(const RecordsInput&) = delete;
    RecordsInput& operator=(const RecordsInput&) = delete;

    OsResult Opened() const { return Open; }
    // Up to `size` of the next bytes (uncompressed); 0 at the end.
    std::size_t Read(char* into, std::size_t size);
    // Why the bytes ended before the file did ("the compressed data ends early"); empty when they did not.
    const std::string& Problem() const { return Why; }

private:
    std::istream* Stream = nullptr;
    gzFile_s* File = nullptr;
    OsResult Open;
    std::string Why;
};

} // namespace kv
