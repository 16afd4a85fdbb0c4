// The bytes of one records file as `report` reads them: plain, or compressed by gzip as logrotate leaves
// the older ones (told by the file's first bytes, whatever its name); or of a stream, for records held in
// memory. Every gzip member is checked against its trailer (CRC-32 and length) as it ends; a compressed
// file that is damaged, cut short or followed by bytes that are no member is a problem, in zlib's words.
#pragma once

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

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
    // Up to `size` of the next bytes (uncompressed); 0 at the end, or at a problem.
    std::size_t Read(char* into, std::size_t size);
    // Why the bytes ended before the file did ("the compressed data is damaged (incorrect data check)",
    // "the compressed data ends early (unexpected end of file)", a read error); empty when they did not.
    const std::string& Problem() const { return Why; }
    // For a reader that hands each record on as it reads it: a compressed file is read once to its end,
    // every member checked, and then again from its start, so that nothing of a damaged one is handed on.
    // A plain file or a stream is not read. False, with Problem(), when the file is damaged (or is a pipe,
    // which cannot be read twice).
    [[nodiscard]] bool CheckWhole();

private:
    struct Inflater;

    // Reads the first bytes and tells plain from compressed.
    void Start();
    // The next compressed bytes into the buffer; false at the file's end or a read error.
    bool Refill();
    std::size_t ReadCompressed(char* into, std::size_t size);

    std::istream* Stream = nullptr;
    UniqueFd File;
    OsResult Open;
    std::string Why;
    std::unique_ptr<unsigned char[]> Buffer; // bytes read from the file (not initialised before)
    std::size_t Filled = 0;                  // of Buffer
    std::size_t Used = 0;                    // of those, taken by inflate or handed to the caller
    bool Ended = false;                      // the file's end was read
    std::unique_ptr<Inflater> Gzip;          // for a compressed file
};

} // namespace kv
