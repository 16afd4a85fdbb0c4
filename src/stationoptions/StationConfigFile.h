// The --config FILE of both station front ends: a TOML file, read with toml++, whose [station] table gives
// the station's options by their long names. It is read after the command line and before the checks
// that span options; an option given on the command line keeps its value. Values are typed as TOML types
// them: strings, integers for whole numbers, true or false for switches.
//
// The file is data: a regular file of at most MaxConfigBytes, never waited on (ReadDataFile), its keys
// and tables nested at most MaxConfigDepth deep (checked before toml++, which recurses per level, sees
// it). Every fault names FILE:LINE:COLUMN (the first in the file when there are several) and says what is
// wrong in the file's terms, the key as the file writes it ("station.stall") and outside text escaped
// (EscapedText): its TOML (an unterminated string, a duplicate key, a bare word), a key outside [station],
// a key that is no station option, a value of the wrong type, a value the option refuses (a NUL or other
// control character included), a key that needs another or excludes one.
#pragma once

#include "stationoptions/StationOptionTable.h"

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

namespace kv {

// A station's file is a few hundred bytes; a megabyte is any file a person writes, and no more is read.
inline constexpr std::size_t MaxConfigBytes = 1 << 20;
// A station's file nests two levels deep ([station] and its keys); 32 is any file TOML tools write, and
// keeps toml++'s recursion far from the stack's end.
inline constexpr std::size_t MaxConfigDepth = 32;

class StationConfigFile {
public:
    // `station` holds the options; `keys` are the table's (AddStationOptions); `options` learns the
    // file's name, what the command line gave and where the file gave each value
    // (StationOptions::ConfigFile, CommandLine, FileKeys).
    StationConfigFile(CLI::App& station, std::vector<StationKey> keys, StationOptions& options)
        : Station(station), Keys(std::move(keys)), Options(options) {}

    // Reads `path` and fills the options the command line left empty; a fault as CLI::ConfigError.
    void Read(const std::string& path) const;

private:
    CLI::App& Station;
    std::vector<StationKey> Keys;
    StationOptions& Options;
};

} // namespace kv
