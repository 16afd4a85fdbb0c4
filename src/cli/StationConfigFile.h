// The --config FILE of both station front ends (kvuploader-cli station and kvuploader-station): the
// station's options from the [station] table of a TOML file, read through CLI11 after the command line and
// before the environment and the checks. An option given on the command line keeps its value. A key
// outside [station], a key that is no station option and a value the option refuses are errors that name
// the file.
#pragma once

#include "station/StationSetup.h"

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace kv::cli {

// The options of scanned serial numbers that both station front ends take, declared once for both (and
// so for the [station] table of either).
inline void AddSerialOptions(CLI::App& app, StationOptions& options) {
    app.add_flag("--require-serial", options.RequireSerial, StationHelp::RequireSerial);
    app.add_option("--serial-pattern", options.SerialPattern, StationHelp::SerialPattern)->type_name("RE");
}

class StationConfigFile : public CLI::ConfigTOML {
public:
    // `front` holds --config; `station` holds the station's options (the same App in the window).
    StationConfigFile(CLI::App& front, CLI::App& station) : Front(front), Station(station) {}

    // Fills the options the command line left empty, so that CLI11 has nothing left to place.
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        const std::string file = Front.get_config_ptr()->as<std::string>();
        if (!Station.parsed())
            throw CLI::ConfigError(file + ": only the station reads a configuration file");
        for (const CLI::ConfigItem& item : CLI::ConfigTOML::from_config(input)) {
            const bool tableMark = item.name == "++" || item.name == "--"; // a table's start or end
            if (item.parents != std::vector<std::string>{"station"})
                throw CLI::ConfigError(
                    file + ": " +
                    (tableMark ? "[" + CLI::detail::join(item.parents, ".") + "]" : item.fullname()) +
                    " is outside the [station] table");
            if (tableMark)
                continue;
            CLI::Option* option = Station.get_option_no_throw("--" + item.name);
            if (option == nullptr || !option->get_configurable())
                throw CLI::ConfigError(file + ": station." + item.name + " is no station option");
            if (!option->empty())
                continue;
            try {
                if (option->get_expected_min() == 0)
                    option->add_result(option->get_flag_value(item.name, to_flag(item)));
                else
                    option->add_result(item.inputs);
                option->run_callback();
            } catch (const CLI::ParseError& error) {
                throw CLI::ConfigError(file + ": " + error.what());
            }
        }
        return {};
    }

private:
    CLI::App& Front;
    CLI::App& Station;
};

} // namespace kv::cli
