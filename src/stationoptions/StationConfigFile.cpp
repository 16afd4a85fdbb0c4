#include "stationoptions/StationConfigFile.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <toml++/toml.h>
#include <tuple>

namespace kv {

namespace {

// "FILE:LINE:COLUMN: ", or "FILE: " where toml++ knows no place.
std::string Where(const std::string& file, const toml::source_position& at) {
    if (!at)
        return file + ": ";
    return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": ";
}

// The offset of a place in the text (columns count characters, as toml++ counts them); npos when the
// text has no such line.
std::size_t OffsetOf(std::string_view text, const toml::source_position& at) {
    std::size_t i = 0;
    for (toml::source_index line = 1; line < at.line; ++line) {
        i = text.find('\n', i);
        if (i == std::string_view::npos)
            return i;
        ++i;
    }
    for (toml::source_index column = 1; column < at.column && i < text.size() && text[i] != '\n'; ++column) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

// What the line holds from a place on, without a comment and the blanks at its end.
std::string_view RestOfLine(std::string_view text, const toml::source_position& at) {
    const std::size_t from = std::min(OffsetOf(text, at), text.size());
    std::string_view rest = text.substr(from, text.find_first_of("#\r\n", from) - from);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    return rest;
}

// What is wrong with the file's TOML, in its own terms where toml++'s words are a parser's.
std::string TomlProblem(const toml::parse_error& error, std::string_view text) {
    const std::string_view said = error.description();
    const bool inString = said.find("string:") != std::string_view::npos;
    if (inString && said.find("end-of-file") != std::string_view::npos)
        return "unterminated string: the file ends before its closing quote";
    if (inString && said.find("control characters") != std::string_view::npos &&
        RestOfLine(text, error.source().begin).empty())
        return "unterminated string: no closing quote before the line ends";
    constexpr std::string_view Redefined = "cannot redefine existing ";
    if (const std::size_t at = said.find(Redefined); at != std::string_view::npos) {
        const std::string_view what = said.substr(at + Redefined.size());
        const std::size_t open = what.find('\''), close = what.rfind('\'');
        if (open == close)
            return "duplicate key";
        const std::string name(what.substr(open + 1, close - open - 1));
        return what.starts_with("table ") ? "duplicate table [" + name + "]" : "duplicate key " + name;
    }
    if (said.find("key-value pair: expected value") != std::string_view::npos ||
        said.find("key-value pair: encountered end-of-file") != std::string_view::npos)
        return "no value after =";
    if (said.find("could not determine value type") != std::string_view::npos)
        return "not a TOML value: " + std::string(RestOfLine(text, error.source().begin)) +
               " (text needs quotes, a switch is true or false)";
    return std::string(said);
}

// The TOML type of a value, as a message names it.
std::string TypeOf(const toml::node& value) {
    switch (value.type()) {
    case toml::node_type::string:
        return "a string";
    case toml::node_type::integer:
        return "an integer";
    case toml::node_type::floating_point:
        return "a floating-point number";
    case toml::node_type::boolean:
        return "a boolean";
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    default:
        return "a date or time";
    }
}

// A key and its value with their place in the file; `InStation` when the key is one of [station]'s.
struct Entry {
    toml::source_position At;
    std::string Key;
    const toml::node* Value;
    bool InStation;
};

// The place of a key: a table's header names it; others, dotted and inline tables too, start at the key.
toml::source_position PlaceOf(const toml::key& key, const toml::node& value) {
    const toml::table* table = value.as_table();
    return table && !table->is_inline() ? value.source().begin : key.source().begin;
}

// Every key of the file's top and of its [station] table, in the file's order, so that the first fault
// in the file is the one named.
std::vector<Entry> EntriesOf(const toml::table& document) {
    std::vector<Entry> entries;
    for (const auto& [key, value] : document) {
        const toml::table* table = value.as_table();
        if (key.str() == "station" && table) {
            for (const auto& [name, option] : *table)
                entries.push_back({PlaceOf(name, option), std::string(name.str()), &option, true});
        } else {
            entries.push_back({PlaceOf(key, value), std::string(key.str()), &value, false});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.At.line, a.At.column) < std::tie(b.At.line, b.At.column);
    });
    return entries;
}

// Gives the value of `key` in [station] to its option; `keyAt` and `valueAt` are "FILE:LINE:COLUMN: " of
// the key and of its value.
void Take(CLI::App& station, const std::vector<const CLI::Option*>& integers, const std::string& keyAt,
          const std::string& valueAt, const std::string& key, const toml::node& value) {
    CLI::Option* option = station.get_option_no_throw("--" + key);
    if (option == nullptr || !option->get_configurable())
        throw CLI::ConfigError(keyAt + "station." + key + " is no station option");
    const bool flag = option->get_expected_min() == 0;
    const bool integer = std::find(integers.begin(), integers.end(), option) != integers.end();
    std::string given;
    if (flag && value.is_boolean())
        given = option->get_flag_value(key, *value.value<bool>() ? "true" : "false");
    else if (integer && value.is_integer())
        given = std::to_string(*value.value<std::int64_t>());
    else if (!flag && !integer && value.is_string())
        given = *value.value<std::string>();
    else
        throw CLI::ConfigError(valueAt + "station." + key + " takes " +
                               (flag      ? "true or false"
                                : integer ? "an integer"
                                          : "a string") +
                               ", not " + TypeOf(value));
    // The command line wins over the file.
    if (!option->empty())
        return;
    try {
        option->add_result(given);
        option->run_callback();
    } catch (const CLI::ParseError& error) {
        throw CLI::ConfigError(valueAt + error.what());
    }
}

} // namespace

std::vector<CLI::ConfigItem> StationConfigFile::from_config(std::istream& input) const {
    const std::string file = Top.get_config_ptr()->as<std::string>();
    if (!Station.parsed())
        throw CLI::ConfigError(file + ": only the station reads a configuration file");
    Options.ConfigFile = file;
    Options.CommandLine.clear();
    for (const CLI::Option* option : Station.get_options())
        if (option != Top.get_config_ptr() && option->nonpositional() && option->get_configurable() &&
            !option->empty())
            for (const std::string& value : option->results())
                Options.CommandLine.push_back("--" + option->get_single_name() + "=" + value);
    const std::string text{std::istreambuf_iterator<char>(input), {}};
    toml::table document;
    try {
        document = toml::parse(text, std::string_view(file));
    } catch (const toml::parse_error& error) {
        throw CLI::ConfigError(Where(file, error.source().begin) + TomlProblem(error, text));
    }
    for (const Entry& entry : EntriesOf(document)) {
        const std::string where = Where(file, entry.At);
        if (!entry.InStation) {
            const toml::table* table = entry.Value->as_table();
            throw CLI::ConfigError(where +
                                   (table && !table->is_inline() ? "[" + entry.Key + "]" : entry.Key) +
                                   " is outside the [station] table");
        }
        Take(Station, Integers, where, Where(file, entry.Value->source().begin), entry.Key, *entry.Value);
    }
    return {};
}

} // namespace kv
