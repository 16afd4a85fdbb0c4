// Reads a records file's lines from its end towards its start, a block at a time, for the questions about
// its latest records (what was done today, the record of a stopped unit): they cost what the answer
// needs, not what the file holds after years.
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kv {

class ReverseLines {
public:
    static constexpr std::size_t BlockSize = 1 << 20;

    // A file that cannot be opened, or is no regular file (a pipe, a device), has no lines.
    explicit ReverseLines(const std::string& path);

    // Reads the block before those read so far. `lines` gets the whole lines it completes, the latest
    // first, without their newlines (empty lines are left out), valid until the next call; a block in the
    // middle of a long line completes none, and a line longer than LongestRecordLine (UnitRecord.h) is
    // left out, its bytes not kept. False, with no lines, once the file's start was reached or
    // the file could not be read further.
    bool NextBlock(std::vector<std::string_view>& lines);
    // The bytes read from the file so far.
    std::uint64_t BytesRead() const { return Read; }

private:
    UniqueFd File;
    off_t Position = 0;    // where the block read last starts
    std::string Block;     // the block read last, with the start of the line it ends in after it
    std::string Carry;     // the start of the block read last, up to its first newline
    bool Dropping = false; // in a line longer than LongestRecordLine, whose start is looked for
    std::uint64_t Read = 0;
};

} // namespace kv
