#include "records/ReverseLines.h"

#include "records/UnitRecord.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace kv {

ReverseLines::ReverseLines(const std::string& path)
    // Without O_NONBLOCK, opening a FIFO would wait for its writer.
    : File(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat status {};
    if (File.IsOpen() && fstat(File.Get(), &status) == 0 && S_ISREG(status.st_mode))
        Position = status.st_size;
}

bool ReverseLines::NextBlock(std::vector<std::string_view>& lines) {
    lines.clear();
    if (Position == 0)
        return false;
    const off_t length = std::min(Position, static_cast<off_t>(BlockSize));
    Position -= length;
    Block.assign(static_cast<std::size_t>(length), '\0');
    if (pread(File.Get(), Block.data(), Block.size(), Position) != length) {
        Position = 0; // cut short under us, or unreadable: nothing more to tell
        return false;
    }
    Read += static_cast<std::uint64_t>(length);
    Block += Carry;
    const std::string_view block(Block);
    std::size_t end = block.size();
    // The line that ends at the block's end is the one being dropped, up to its start.
    bool dropped = Dropping;
    for (std::size_t newline; end > 0 && (newline = block.rfind('\n', end - 1)) != std::string_view::npos;
         end = newline, dropped = false)
        if (newline + 1 < end && !dropped && end - newline - 1 <= LongestRecordLine)
            lines.push_back(block.substr(newline + 1, end - newline - 1));
    Dropping = dropped;
    // The file's first line has no newline before it.
    if (Position == 0 && end > 0 && !Dropping && end <= LongestRecordLine)
        lines.push_back(block.substr(0, end));
    Carry.assign(Position == 0 || Dropping ? std::string_view() : block.substr(0, end));
    // A line longer than any record is none: its bytes are not kept while its start is looked for.
    if (Carry.size() > LongestRecordLine) {
        Carry.clear();
        Dropping = true;
    }
    return true;
}

} // namespace kv
