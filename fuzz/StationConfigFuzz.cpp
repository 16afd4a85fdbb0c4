// Feeds arbitrary bytes to the station as its configuration file, through the real reader and the checks
// both front ends run: nothing may crash, hang or grow, every message must be printable ASCII (outside
// text escaped), and a place it names must lie within the file (no line or column past a line's end).
#include "FuzzSupport.h"
#include "stationoptions/StationOptionTable.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using kv::fuzz::Check;

// The file in memory, named by a path as any file is.
int MemoryFile() {
    static const int file = memfd_create("station.toml", MFD_CLOEXEC);
    return file;
}

// Whether "LINE:COLUMN" names a place within the text: a line it has, a column up to its line's end.
bool WithinText(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t start = 0;
    for (std::size_t i = 1; i < line; ++i) {
        const std::size_t next = text.find('\n', start);
        if (next == std::string_view::npos)
            return false;
        start = next + 1;
    }
    const std::string_view rest = text.substr(start, text.find('\n', start) - start);
    std::size_t characters = 0;
    for (const char c : rest)
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return line >= 1 && column >= 1 && column <= characters + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int file = MemoryFile();
    Check(file >= 0 && ftruncate(file, 0) == 0);
    Check(size == 0 || pwrite(file, data, size, 0) == static_cast<ssize_t>(size));
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    // One table for every input, as a reload reads a file again: its options go back to their defaults
    // and CLI11 forgets what it parsed.
    static kv::StationOptions options;
    static CLI::App table;
    static const bool declared = [] {
        kv::AddStationOptions(table, table, options, {});
        table.add_flag("--quiet");
        return true;
    }();
    Check(declared);
    options = {};
    table.clear();
    std::string error;
    try {
        table.parse(std::vector<std::string>{"/dev/null", "--config=" + path});
        error = kv::StationOptionsProblem(options, false);
    } catch (const CLI::ParseError& refused) {
        error = refused.what();
    }
    for (const char c : error)
        Check(c >= 0x20 && c < 0x7F);
    std::size_t line = 0, column = 0;
    if (error.starts_with(path + ":") &&
        std::sscanf(error.c_str() + path.size() + 1, "%zu:%zu:", &line, &column) == 2)
        Check(WithinText({reinterpret_cast<const char*>(data), size}, line, column));
    return 0;
}
