// The --config FILE of both station front ends: a TOML file, read with toml++, whose [station] table gives
// the station's options by their long names. CLI11 reads it after the command line and before the
// environment and the checks; an option given on the command line keeps its value. Values are typed as
// TOML types them: strings, integers for whole numbers, true or false for switches. Every fault names
// FILE:LINE:COLUMN and says what is wrong in the file's terms: its TOML (an unterminated string, a
// duplicate key, a bare word), a key outside [station], a key that is no station option, a value of the
// wrong type, a value the option refuses.
#pragma once

#include "stationoptions/StationOptions.h"

#include <CLI/CLI.hpp>
#include <istream>
#include <string>
#include <vector>

namespace kv {

class StationConfigFile : public CLI::ConfigBase {
public:
    // `top` holds --config; `station` holds the options (the same App when the station is the whole
    // program); `integers` are the options that take whole numbers; `options` learns the file's name and
    // what the command line gave (StationOptions::ConfigFile, CommandLine).
    StationConfigFile(CLI::App& top, CLI::App& station, std::vector<const CLI::Option*> integers,
                      StationOptions& options)
        : Top(top), Station(station), Integers(std::move(integers)), Options(options) {}

    // Fills the options the command line left empty, so that CLI11 has nothing left to place.
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override;

private:
    CLI::App& Top;
    CLI::App& Station;
    std::vector<const CLI::Option*> Integers;
    StationOptions& Options;
};

} // namespace kv
