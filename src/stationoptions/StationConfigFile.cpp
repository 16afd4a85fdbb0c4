#include "stationoptions/StationConfigFile.h"

#include "platform/DataFile.h"
#include "platform/EscapedText.h"
#include "stationoptions/TomlDepth.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <toml++/toml.h>
#include <tuple>

namespace kv {

namespace {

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

// A place toml++ gives, within the text: toml++ may name a column (or a line) past the end of the text's
// lines after a fault at a line's end; that place is the line's end. None when toml++ gives no place.
std::optional<TextPlace> Within(std::string_view text, const toml::source_position& at) {
    if (!at)
        return std::nullopt;
    std::size_t start = 0, line = 1;
    for (; line < at.line; ++line) {
        const std::size_t next = text.find('\n', start);
        if (next == std::string_view::npos)
            break;
        start = next + 1;
    }
    const std::string_view rest = text.substr(start, text.find('\n', start) - start);
    const auto characters = static_cast<std::size_t>(std::count_if(
        rest.begin(), rest.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return TextPlace{line, std::min<std::size_t>(at.column, characters + 1)};
}

bool Before(const TextPlace& a, const TextPlace& b) {
    return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
}

// What the line holds from a place on, without a comment and the blanks at its end.
std::string_view RestOfLine(std::string_view text, const toml::source_position& at) {
    const std::size_t from = std::min(OffsetOf(text, at), text.size());
    std::string_view rest = text.substr(from, text.find_first_of("#\r\n", from) - from);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
        rest.remove_suffix(1);
    return rest;
}

// The key written at a place: a quoted one with its quotes, else a bare one.
std::string_view KeyAt(std::string_view text, const toml::source_position& at) {
    const std::string_view rest = text.substr(std::min(OffsetOf(text, at), text.size()));
    if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        const std::size_t close = rest.find_first_of(std::string{rest[0], '\n'}, 1);
        return rest.substr(0, close == std::string_view::npos || rest[close] == '\n' ? close : close + 1);
    }
    return rest.substr(
        0, rest.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-"));
}

// "duplicate key NAME" or "duplicate table [NAME]" of toml++'s "cannot redefine existing ..."; the name as
// the file writes it, which toml++ leaves out for a dotted key: its part at the fault's place.
std::string DuplicateProblem(std::string_view what, std::string_view text, const toml::source_position& at) {
    const std::size_t open = what.find('\''), close = what.rfind('\'');
    if (open == close) {
        const std::string_view key = KeyAt(text, at);
        return key.empty() ? "duplicate key" : "duplicate key " + EscapedText(key);
    }
    const std::string name = EscapedText(what.substr(open + 1, close - open - 1));
    return what.starts_with("table ") ? "duplicate table [" + name + "]" : "duplicate key " + name;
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
    if (const std::size_t at = said.find(Redefined); at != std::string_view::npos)
        return DuplicateProblem(said.substr(at + Redefined.size()), text, error.source().begin);
    if (said.find("key-value pair: expected value") != std::string_view::npos ||
        said.find("key-value pair: encountered end-of-file") != std::string_view::npos)
        return "no value after =";
    if (said.find("could not determine value type") != std::string_view::npos)
        return "not a TOML value: " + EscapedText(RestOfLine(text, error.source().begin)) +
               " (text needs quotes, a switch is true or false)";
    return EscapedText(said);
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
    TextPlace At;
    std::string Key;
    const toml::node* Value;
    bool InStation;
};

// The place of a key: a table's header names it; others, dotted and inline tables too, start at the key.
toml::source_position PlaceOf(const toml::key& key, const toml::node& value) {
    const toml::table* table = value.as_table();
    return table && !table->is_inline() ? value.source().begin : key.source().begin;
}

// Every key of the file's top and of its [station] table.
std::vector<Entry> EntriesOf(const toml::table& document, std::string_view text) {
    std::vector<Entry> entries;
    const auto add = [&](const toml::key& key, const toml::node& value, bool inStation) {
        entries.push_back({*Within(text, PlaceOf(key, value)), std::string(key.str()), &value, inStation});
    };
    for (const auto& [key, value] : document) {
        const toml::table* table = value.as_table();
        if (key.str() == "station" && table) {
            for (const auto& [name, option] : *table)
                add(name, option, true);
        } else {
            add(key, value, false);
        }
    }
    return entries;
}

// What is wrong in the file, and where.
struct Fault {
    TextPlace At;
    std::string Text;
};

// One reading of the file's text into the station's options, each fault kept with its place.
class Reading {
public:
    Reading(CLI::App& station, const std::vector<StationKey>& keys, StationOptions& options,
            const std::string& path, std::string_view text, std::vector<const CLI::Option*> commandLine)
        : Station(station), Keys(keys), Options(options), File(EscapedText(path)), Text(text),
          CommandLine(std::move(commandLine)) {}

    // Fills the options the command line left empty; throws the first fault in the file.
    void Run() {
        toml::table document;
        try {
            document = toml::parse(Text, std::string_view(File));
        } catch (const toml::parse_error& error) {
            throw CLI::ConfigError(Where(Within(Text, error.source().begin)) + TomlProblem(error, Text));
        }
        const std::vector<Entry> entries = EntriesOf(document, Text);
        for (const Entry& entry : entries)
            Note(entry.InStation ? Take(entry) : Outside(entry));
        for (const Entry& entry : entries)
            if (entry.InStation)
                Note(Requirement(entry));
        if (First)
            throw CLI::ConfigError(Where(First->At) + First->Text);
    }

private:
    // "FILE:LINE:COLUMN".
    std::string Place(const TextPlace& at) const {
        return File + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column);
    }
    // "FILE:LINE:COLUMN: ", or "FILE: " where there is no place.
    std::string Where(const std::optional<TextPlace>& at) const { return (at ? Place(*at) : File) + ": "; }
    // Keeps the fault that comes first in the file.
    void Note(std::optional<Fault> fault) {
        if (fault && (!First || Before(fault->At, First->At)))
            First = std::move(fault);
    }
    static std::optional<Fault> Outside(const Entry& entry) {
        const toml::table* table = entry.Value->as_table();
        const std::string key = EscapedText(entry.Key);
        return Fault{entry.At, (table && !table->is_inline() ? "[" + key + "]" : key) +
                                   " is outside the [station] table"};
    }
    // An option of the station as the file names it: "station.KEY", or "--KEY" when the command line gave
    // it.
    std::string NameOf(const CLI::Option* option) const {
        const bool given = std::find(CommandLine.begin(), CommandLine.end(), option) != CommandLine.end();
        return (given ? "--" : "station.") + option->get_single_name();
    }
    std::optional<Fault> Take(const Entry& entry);
    std::optional<Fault> Requirement(const Entry& entry) const;

    CLI::App& Station;
    const std::vector<StationKey>& Keys;
    StationOptions& Options;
    const std::string File; // shown escaped
    const std::string_view Text;
    const std::vector<const CLI::Option*> CommandLine; // the options the command line gave
    std::optional<Fault> First;
};

// Gives the value of a [station] key to its option, unless the command line gave it one.
std::optional<Fault> Reading::Take(const Entry& entry) {
    const std::string name = "station." + EscapedText(entry.Key);
    CLI::Option* option = Station.get_option_no_throw("--" + entry.Key);
    if (option == nullptr || !option->get_configurable() || !option->nonpositional())
        return Fault{entry.At, name + " is no station option"};
    const auto key =
        std::find_if(Keys.begin(), Keys.end(), [&](const StationKey& k) { return k.Name == entry.Key; });
    const bool integer = key != Keys.end() && key->Integer;
    const bool flag = option->get_expected_min() == 0;
    const toml::node& value = *entry.Value;
    const TextPlace valueAt = *Within(Text, value.source().begin);
    std::string given;
    if (flag && value.is_boolean())
        given = option->get_flag_value(entry.Key, *value.value<bool>() ? "true" : "false");
    else if (integer && value.is_integer())
        given = std::to_string(*value.value<std::int64_t>());
    else if (!flag && !integer && value.is_string())
        given = *value.value<std::string>();
    else
        return Fault{valueAt, name + " takes " +
                                  (flag      ? "true or false"
                                   : integer ? "an integer"
                                             : "a string") +
                                  ", not " + TypeOf(value)};
    // No text the station takes holds a NUL: the system would read it only up to there.
    if (given.find('\0') != std::string::npos)
        return Fault{valueAt, name + ": \"" + EscapedText(given) + "\" holds a control character"};
    // The command line wins over the file.
    if (!option->empty())
        return std::nullopt;
    try {
        option->add_result(given);
        option->run_callback();
    } catch (const CLI::ParseError& error) {
        // CLI11 names the option by its flag; the file names it by its key.
        std::string said = error.what();
        if (const std::size_t flagAt = said.find(option->get_name()); flagAt != std::string::npos)
            said.replace(flagAt, option->get_name().size(), "station." + entry.Key);
        return Fault{valueAt, EscapedText(said)};
    }
    Options.FileKeys[entry.Key] = Place(valueAt);
    return std::nullopt;
}

// What an option the file gave needs of the others, and what it excludes.
std::optional<Fault> Reading::Requirement(const Entry& entry) const {
    const CLI::Option* option = Station.get_option_no_throw("--" + entry.Key);
    if (option == nullptr || !Options.FileKeys.contains(entry.Key))
        return std::nullopt;
    const std::string name = "station." + entry.Key;
    for (const CLI::Option* needed : option->get_needs())
        if (needed->empty())
            return Fault{entry.At, name + " requires " + NameOf(needed)};
    for (const CLI::Option* excluded : option->get_excludes())
        if (!excluded->empty())
            return Fault{entry.At, name + " excludes " + NameOf(excluded)};
    return std::nullopt;
}

} // namespace

void StationConfigFile::Read(const std::string& path) const {
    const std::string file = EscapedText(path);
    if (!Station.parsed())
        throw CLI::ConfigError(file + ": only the station reads a configuration file");
    Options.ConfigFile = path;
    Options.CommandLine.clear();
    Options.FileKeys.clear();
    std::vector<const CLI::Option*> commandLine;
    for (const CLI::Option* option : Station.get_options())
        if (option->nonpositional() && option->get_configurable() && !option->empty()) {
            commandLine.push_back(option);
            for (const std::string& value : option->results())
                Options.CommandLine.push_back("--" + option->get_single_name() + "=" + value);
        }
    const DataFile data = ReadDataFile(path, MaxConfigBytes);
    if (!data.Problem.empty())
        throw CLI::ConfigError(data.Problem);
    if (const std::optional<TextPlace> deep = FirstTooDeep(data.Text, MaxConfigDepth))
        throw CLI::ConfigError(file + ":" + std::to_string(deep->Line) + ":" + std::to_string(deep->Column) +
                               ": keys and tables nest more than " + std::to_string(MaxConfigDepth) +
                               " levels deep");
    Reading(Station, Keys, Options, path, data.Text, std::move(commandLine)).Run();
}

} // namespace kv
