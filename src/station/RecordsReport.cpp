/*
 * Reads record lines of JSON with simdjson's on-demand parser and builds a summary and an optional
 * CSV from them. Add takes one file after another: each line is parsed, judged, skipped with a
 * warning when it is no record, filtered by the time window, and dropped when its record_id (or,
 * without one, its text) was seen before. Each record that is kept is counted into Figures and,
 * when CSV rows are wanted, written at once. Summary then sorts the kept units by end time and
 * works out the first-pass yield, overall and per group.
 */
#include "station/RecordsReport.h"

#include "station/FirstPassYield.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <simdjson.h>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kv {

namespace {

namespace od = simdjson::ondemand;

// The newest schema this report reads.
constexpr std::int64_t NewestSchema = 3;

// The columns of the CSV, in order: the record's own field names; "usb.<field>" for the adapter's.
constexpr const char* Columns[] = {
    "schema",
    "record_id",
    "time",
    "station",
    "tool_version",
    "operator",
    "work_order",
    "device",
    "socket",
    "tty",
    "usb.vendor",
    "usb.product",
    "usb.manufacturer",
    "usb.model",
    "usb.serial",
    "unit_serial",
    "part_number",
    "image",
    "firmware",
    "sha256",
    "bytes",
    "blocks",
    "baud",
    "attempt",
    "handshake_seconds",
    "transfer_seconds",
    "seconds",
    "outcome",
    "detail",
};
// The number of CSV columns, which also sizes each line's cells.
constexpr std::size_t ColumnCount = std::size(Columns);

// A linear search; -1 marks a name that is no column.
int ColumnOf(std::string_view name) {
    for (std::size_t i = 0; i < ColumnCount; ++i)
        if (name == Columns[i])
            return static_cast<int>(i);
    return -1;
}

// The caller keeps at + count within the text. Any non-digit gives -1, which every range check
// below rejects; for example, "07" gives 7.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // The year is shifted to start in March, so a leap day falls at its end. January and February
    // count as months 10 and 11 of the year before: month 1 gives (153 × 10 + 2) / 5 = 306 days
    // into that shifted year.
    year -= month <= 2 ? 1 : 0;
    // An era is 400 years, which is 146097 days. Rounding down for negative years keeps yearOfEra
    // within 0 to 399.
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

// "YYYY-MM-DDTHH:MM:SSZ", or "YYYY-MM-DD" when a date is allowed.
std::optional<std::time_t> TimeOf(std::string_view text, bool dateAllowed) {
    // Every character position is checked before it is read, so a text of any other length, or
    // with separators out of place, gives none.
    const bool date = text.size() == 10;
    if (!(date && dateAllowed) &&
        !(text.size() == 20 && text[10] == 'T' && text[13] == ':' && text[16] == ':' && text[19] == 'Z'))
        return std::nullopt;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    // The day is checked only against 1 to 31, not against its month.
    if (text[4] != '-' || text[7] != '-' || year < 0 || month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    // The day count is multiplied in 64 bits before it is narrowed to time_t.
    std::time_t seconds = static_cast<std::time_t>(DaysFromCivil(year, month, day) * 86400);
    if (date)
        return seconds;
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    // A second of 60 is let through, for a leap second.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    return seconds + hour * 3600 + minute * 60 + second;
}

// A record_id's 16 bytes; none when it is no UUID.
using RecordKey = std::array<std::uint8_t, 16>;

// The text must be 36 characters with dashes at 8, 13 and 18 and 23, and hex of either case in
// between. `at` moves two characters per byte and skips each dash.
std::optional<RecordKey> UuidBytes(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    RecordKey key{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-')
                return std::nullopt;
            ++at;
        }
        int value = 0;
        for (int half = 0; half < 2; ++half, ++at) {
            const char c = text[at];
            const int nibble = c >= '0' && c <= '9'   ? c - '0'
                               : c >= 'a' && c <= 'f' ? c - 'a' + 10
                               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                      : -1;
            if (nibble < 0)
                return std::nullopt;
            value = value * 16 + nibble;
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
}

// A record without a record_id is known by its line: two hashes of it, as wide as a UUID.
RecordKey LineKey(std::string_view line) {
    std::uint64_t fnv = 14695981039346656037ull;
    for (char c : line)
        fnv = (fnv ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    const std::uint64_t other = std::hash<std::string_view>{}(line);
    RecordKey key;
    std::memcpy(key.data(), &fnv, 8);
    std::memcpy(key.data() + 8, &other, 8);
    return key;
}

// The record_ids seen, 16 bytes each in one open-addressed table: a node set takes about three times that,
// which at a line's scale (a million records) is most of the report's memory.
class RecordKeySet {
public:
    // True when the key was not in the set yet.
    bool Insert(const RecordKey& key) {
        // The key that marks an empty slot cannot be stored in Slots, so its presence is kept in
        // HasEmpty. std::exchange returns the old flag, so only its first insert counts as new.
        if (key == RecordKey{})
            return !std::exchange(HasEmpty, true);
        // The table is kept at most half full. The first insert grows it to 1024 slots, and with
        // 512 keys held the next insert gives 513 × 2 = 1026 > 1024, so it grows to 2048.
        if ((Count + 1) * 2 > Slots.size())
            Grow();
        if (!Place(key))
            return false;
        ++Count;
        return true;
    }

private:
    // Puts the key into its slot; false when it is there already.
    bool Place(const RecordKey& key) {
        // The size is always a power of two, so the mask wraps the probe. A half-empty table
        // ensures the linear probe meets either the key or an empty slot.
        const std::size_t mask = Slots.size() - 1;
        for (std::size_t at = Hash(key) & mask;; at = (at + 1) & mask) {
            if (Slots[at] == key)
                return false;
            if (Slots[at] == RecordKey{}) {
                Slots[at] = key;
                return true;
            }
        }
    }

    void Grow() {
        // The new, empty table is swapped in and the old keys are placed again; Count does not
        // change.
        std::vector<RecordKey> old(std::max<std::size_t>(1024, Slots.size() * 2));
        old.swap(Slots);
        for (const RecordKey& key : old)
            if (key != RecordKey{})
                Place(key);
    }

    // Mixes every byte into the low bits: ids may differ in a few bytes only.
    static std::size_t Hash(const RecordKey& key) {
        std::uint64_t a, b;
        std::memcpy(&a, key.data(), 8);
        std::memcpy(&b, key.data() + 8, 8);
        std::uint64_t h = a * 0x9e3779b97f4a7c15ull ^ b;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ull;
        return static_cast<std::size_t>(h ^ (h >> 33));
    }

    std::vector<RecordKey> Slots; // all zero: empty
    std::size_t Count = 0;        // keys in Slots
    bool HasEmpty = false;        // the all-zero key, which marks an empty slot
};

// A field is quoted only when it holds a comma, a quote or a line break, and quotes inside are
// doubled: a"b becomes "a""b".
std::string CsvField(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// The text is cut at 63 characters by snprintf.
std::string Figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// For example, 3 passes of 4 attempts give "75.0 %"; no attempts give "-".
std::string Yield(int passes, int attempts) {
    return attempts ? Figure("%.1f %%", 100.0 * passes / attempts) : std::string("-");
}

// How the first attempts were told from retries: exact when every record names its receiver, else by socket
// for the units without a serial.
std::string YieldBasis(std::size_t withSerial, std::size_t units) {
    // With no units there is no basis to state. For 3 units with a serial out of 5, the text is ",
    // mixed: 3 units by unit serial, 2 without one by socket".
    if (units == 0)
        return {};
    if (withSerial == units)
        return ", exact: by unit serial";
    if (withSerial == 0)
        return ", by socket: no record carries a unit serial";
    return ", mixed: " + std::to_string(withSerial) + " units by unit serial, " +
           std::to_string(units - withSerial) + " without one by socket";
}

// The text of a value for a CSV cell: a string unescaped, null empty, anything else as written.
simdjson::error_code CellText(od::value value, std::string_view& text) {
    od::json_type type;
    if (auto error = value.type().get(type))
        return error;
    if (type == od::json_type::string)
        return value.get_string().get(text);
    if (type == od::json_type::null) {
        text = {};
        return value.is_null().error();
    }
    if (type == od::json_type::object || type == od::json_type::array)
        return simdjson::to_json_string(value).get(text);
    // The raw token can carry the whitespace that follows it, which is trimmed here. Numbers and
    // booleans keep the text as written.
    text = value.raw_json_token();
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return simdjson::SUCCESS;
}

// A string or null field; null and absent read as empty.
simdjson::error_code StringOrNull(od::value value, std::string_view& text) {
    // A value that is neither null nor a string gives INCORRECT_TYPE from get_string.
    bool null = false;
    if (auto error = value.is_null().get(null))
        return error;
    if (null) {
        text = {};
        return simdjson::SUCCESS;
    }
    return value.get_string().get(text);
}

// What one record line says, valid until the next line is parsed.
struct Line {
    std::optional<std::int64_t> Schema;
    std::string_view RecordId, Time, Station, Socket, Device, UnitSerial, Part, Image, Outcome;
    bool HasOutcome = false;
    bool WrongType = false; // a field is not of the type its schema gives it
    std::optional<double> Seconds;
    // Indexed like Columns; a column whose field the line lacks stays empty.
    std::array<std::string_view, ColumnCount> Cells{};
};

// The adapter's fields, each a CSV column of its own.
simdjson::error_code ReadUsb(od::object usb, Line& line) {
    // Keys that are not listed under "usb." in Columns are skipped unread.
    for (auto field : usb) {
        std::string_view key;
        od::value value;
        if (auto error = field.unescaped_key().get(key))
            return error;
        if (auto error = field.value().get(value))
            return error;
        const int column = ColumnOf("usb." + std::string(key));
        if (column < 0)
            continue;
        if (auto error = CellText(value, line.Cells[column]))
            return error;
    }
    return simdjson::SUCCESS;
}

// One field of a record; with cells, its CSV column too.
simdjson::error_code ReadField(std::string_view key, od::value value, bool cells, Line& line) {
    simdjson::error_code error = simdjson::SUCCESS;
    if (key == "usb") {
        // null when the device has no USB adapter behind it.
        od::object usb;
        // Read only for the CSV; a null or any other non-object is passed over without an error.
        if (cells && value.get_object().get(usb) == simdjson::SUCCESS)
            error = ReadUsb(usb, line);
    } else if (key == "schema") {
        std::int64_t schema = 0;
        if (!(error = value.get_int64().get(schema)))
            line.Schema = schema;
        // The cell takes the raw token even when it is no integer, which ReadLine then marks as a
        // wrong type. Trailing bytes up to the space character are trimmed.
        line.Cells[0] = value.raw_json_token();
        while (!line.Cells[0].empty() && line.Cells[0].back() <= ' ')
            line.Cells[0].remove_suffix(1);
    } else if (key == "seconds") {
        double seconds = 0;
        // A seconds value that is not a number gives INCORRECT_TYPE, and no cell is written for
        // it.
        if (!(error = value.get_double().get(seconds)))
            line.Seconds = seconds;
        if (!error && cells)
            error = CellText(value, line.Cells[ColumnOf(key)]);
    } else if (key == "outcome") {
        // Marked before the type check, so an outcome that is no string still counts as present
        // but sets WrongType.
        line.HasOutcome = true;
        error = value.get_string().get(line.Outcome);
        line.Cells[ColumnOf(key)] = line.Outcome;
    } else if (key == "time") {
        error = value.get_string().get(line.Time);
        line.Cells[ColumnOf(key)] = line.Time;
    } else if (key == "unit_serial") {
        error = StringOrNull(value, line.UnitSerial);
        line.Cells[ColumnOf(key)] = line.UnitSerial;
    } else {
        // Fields the figures need are kept as text even when no CSV is made. Fields that are
        // neither kept nor a column are never parsed.
        std::string_view* own = key == "record_id"     ? &line.RecordId
                                : key == "station"     ? &line.Station
                                : key == "socket"      ? &line.Socket
                                : key == "device"      ? &line.Device
                                : key == "part_number" ? &line.Part
                                : key == "image"       ? &line.Image
                                                       : nullptr;
        const int column = cells ? ColumnOf(key) : -1;
        if (own || column >= 0) {
            std::string_view text;
            error = CellText(value, text);
            if (own)
                *own = text;
            if (column >= 0)
                line.Cells[column] = text;
        }
    }
    return error;
}

// Every field of a record, to its end: a field of the wrong type is noted and reading goes on, so that a
// newer schema is found wherever its number stands. Fails only when the line is no JSON object.
simdjson::error_code ReadLine(od::document& document, bool cells, Line& line) {
    od::object object;
    if (auto error = document.get_object().get(object))
        return error;
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (auto error = field.unescaped_key().get(key))
            return error;
        if (auto error = field.value().get(value))
            return error;
        const simdjson::error_code error = ReadField(key, value, cells, line);
        // A wrong type is only noted, so reading goes on and a schema number later in the line is
        // still found. Any other error ends the line.
        if (error == simdjson::INCORRECT_TYPE)
            line.WrongType = true;
        else if (error)
            return error;
    }
    return simdjson::SUCCESS;
}

std::string GroupTitle(ReportGroup group) {
    switch (group) {
    case ReportGroup::UnitSerial:
        return "unit serial";
    case ReportGroup::Socket:
        return "socket";
    case ReportGroup::Part:
        return "part number";
    case ReportGroup::Image:
        return "image";
    case ReportGroup::Day:
        return "day";
    case ReportGroup::None:
        // No grouping has no title; Summary returns before it would print one.
        break;
    }
    return {};
}

} // namespace

std::optional<std::time_t> ParseRecordTime(const std::string& text) {
    return TimeOf(text, true);
}

std::optional<std::time_t> UntilBound(const std::string& text) {
    std::optional<std::time_t> time = TimeOf(text, true);
    if (!time)
        return std::nullopt;
    // The bound is exclusive: a date covers that whole day (86400 s more), and a full time
    // includes its own second.
    return *time + (text.size() == 10 ? 86400 : 1);
}

// The figures so far: counts that add up as records come, and per record what the yield needs.
struct RecordsReport::Figures {
    ReportOptions Options;
    // When the rows go to a caller's stream, this stays empty.
    std::ostringstream Kept; // the CSV rows, when the default constructor asked for them

    // Per record, for the first-pass yield in time order: end time, place, group, order read, outcome.
    struct Unit {
        std::int64_t Time;
        std::uint32_t Place;
        std::uint32_t Group;
        // The order read breaks ties between equal end times, so the yield does not depend on how
        // the sort moves them.
        std::uint32_t Order;
        bool Completed;
    };
    std::vector<Unit> Units;
    RecordKeySet Seen;
    std::unordered_map<std::string, std::uint32_t> Places;
    // Points at the keys of Places; an unordered_map keeps its nodes where they are through
    // rehashing, so the pointers stay valid.
    std::vector<const std::string*> PlaceNames;

    struct Group {
        int Units = 0;
        int Completed = 0;
        int Attempts = 0;
        int Passes = 0;
    };
    std::unordered_map<std::string, std::uint32_t> GroupIndex;
    std::vector<Group> Groups;

    int Completed = 0;
    std::size_t WithSerial = 0; // units whose record names the receiver
    std::map<std::string, int, std::less<>> Failures;
    // Per image: completed units and their seconds.
    std::map<std::string, std::pair<int, double>, std::less<>> Images;
    std::optional<std::time_t> First;
    std::time_t Last = 0;

    std::uint32_t PlaceOf(const Line& line) {
        // The size is read before the insert, so the first place gets 0 and each new one the next
        // index.
        auto [at, fresh] =
            Places.try_emplace(FirstPassYield::Place(std::string(line.Station), std::string(line.Socket),
                                                     std::string(line.Device), std::string(line.UnitSerial)),
                               static_cast<std::uint32_t>(Places.size()));
        if (fresh)
            PlaceNames.push_back(&at->first);
        return at->second;
    }

    std::uint32_t GroupOf(const Line& line) {
        // Groups grows in step with GroupIndex, so each index names its own counts.
        auto [at, fresh] = GroupIndex.try_emplace(GroupName(line), static_cast<std::uint32_t>(Groups.size()));
        if (fresh)
            Groups.emplace_back();
        return at->second;
    }

    std::string GroupName(const Line& line) const {
        switch (Options.By) {
        case ReportGroup::None:
            return {};
        case ReportGroup::UnitSerial:
            return line.UnitSerial.empty() ? "-" : std::string(line.UnitSerial);
        case ReportGroup::Socket: {
            // A record without a socket is placed by its device; the station, when given, goes in
            // front.
            std::string place(line.Socket.empty() ? line.Device : line.Socket);
            return line.Station.empty() ? place : std::string(line.Station) + " " + place;
        }
        case ReportGroup::Part:
            return line.Part.empty() ? "-" : std::string(line.Part);
        case ReportGroup::Image:
            return line.Image.empty() ? "-" : std::string(line.Image);
        case ReportGroup::Day:
            // The time was checked to be the full 20-character form, so its first 10 characters
            // are the date.
            return std::string(line.Time.substr(0, 10));
        }
        return {};
    }

    void Count(const Line& line, std::time_t end) {
        // Only the outcome "completed" is a pass; every other outcome text is counted as a failure
        // of its own name.
        const bool completed = line.Outcome == "completed";
        const double seconds = line.Seconds.value_or(0.0);
        WithSerial += line.UnitSerial.empty() ? 0 : 1;
        if (completed) {
            ++Completed;
            // The lookup takes the view as it is (the comparator is transparent), so a string is
            // made only for a new image.
            auto image = Images.find(line.Image);
            if (image == Images.end())
                image = Images.emplace(std::string(line.Image), std::pair<int, double>{0, 0.0}).first;
            ++image->second.first;
            image->second.second += seconds;
        } else {
            auto failure = Failures.find(line.Outcome);
            if (failure == Failures.end())
                failure = Failures.emplace(std::string(line.Outcome), 0).first;
            ++failure->second;
        }
        // A record with no seconds counts as taking 0 s, and fractions are cut: an end of 1000
        // with 90.7 s gives a start of 910.
        const std::time_t start = end - static_cast<std::time_t>(seconds);
        First = First ? std::min(*First, start) : start;
        Last = std::max(Last, end);
        const std::uint32_t place = PlaceOf(line);
        const std::uint32_t group = GroupOf(line);
        ++Groups[group].Units;
        Groups[group].Completed += completed ? 1 : 0;
        Units.push_back({end, place, group, static_cast<std::uint32_t>(Units.size()), completed});
    }

    void WriteRow(const Line& line) {
        std::string row;
        for (std::size_t i = 0; i < ColumnCount; ++i) {
            if (i > 0)
                row += ',';
            // A line without a schema field is written as schema 1.
            row += i == 0 && line.Cells[0].empty() ? std::string("1") : CsvField(line.Cells[i]);
        }
        row += "\r\n";
        Options.CsvRows->write(row.data(), static_cast<std::streamsize>(row.size()));
    }
};

RecordsReport::RecordsReport() : RecordsReport(ReportOptions{}) {
    // With the default constructor, rows are kept here and returned by Csv.
    Read->Options.CsvRows = &Read->Kept;
}

RecordsReport::RecordsReport(const ReportOptions& options) : Read(std::make_unique<Figures>()) {
    Read->Options = options;
}

RecordsReport::~RecordsReport() = default;

void RecordsReport::Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings) {
    od::parser parser;
    // Lines are parsed where they lie in the buffer, which keeps simdjson's padding free past its end.
    std::vector<char> buffer(1 << 20);
    std::size_t begin = 0, end = 0;
    bool ended = false;
    int number = 0;
    while (true) {
        const char* newline = static_cast<const char*>(std::memchr(buffer.data() + begin, '\n', end - begin));
        if (!newline && !ended) {
            // Move the partial line to the front, grow when it fills the buffer, and read on.
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            if (buffer.size() - end < simdjson::SIMDJSON_PADDING + 4096)
                buffer.resize(buffer.size() * 2);
            // The padding at the buffer's end is never filled, so every line parsed has readable
            // bytes past its end.
            in.read(buffer.data() + end,
                    static_cast<std::streamsize>(buffer.size() - end - simdjson::SIMDJSON_PADDING));
            end += static_cast<std::size_t>(in.gcount());
            // Only a read that gives nothing ends the input. A last line without a newline is then
            // parsed as it stands.
            ended = in.gcount() == 0;
            continue;
        }
        // No newline, the input ended and nothing left: every line has been read.
        if (!newline && begin == end)
            break;
        const std::size_t lineEnd = newline ? static_cast<std::size_t>(newline - buffer.data()) : end;
        std::string_view text(buffer.data() + begin, lineEnd - begin);
        // The capacity given to simdjson runs to the end of the buffer, past the line, which
        // covers the padding it reads.
        const std::size_t room = buffer.size() - begin;
        begin = newline ? lineEnd + 1 : end;
        // Blank lines count too, so warning numbers match the file's line numbers.
        ++number;
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.find_first_not_of(" \t") == std::string_view::npos)
            continue;

        Line line;
        od::document document;
        simdjson::error_code error = parser.iterate(text.data(), text.size(), room).get(document);
        if (!error)
            error = ReadLine(document, Read->Options.CsvRows != nullptr, line);
        // Past the object's end the document must end too.
        if (!error && document.current_location().error() != simdjson::OUT_OF_BOUNDS)
            error = simdjson::TRAILING_CONTENT;
        std::string why;
        // A record's time must be the full time form; a date alone is not accepted here.
        const std::optional<std::time_t> timed = error ? std::nullopt : TimeOf(line.Time, false);
        const std::time_t time = timed.value_or(0);
        // A newer schema may say things another way: it is named before its fields are judged.
        if (error && error != simdjson::INCORRECT_TYPE)
            why = "not JSON";
        else if (line.Schema && *line.Schema > NewestSchema)
            why = "schema " + std::to_string(*line.Schema) + " is newer than this report reads (1 to " +
                  std::to_string(NewestSchema) + ")";
        else if (error || line.WrongType || !line.HasOutcome || !timed || (line.Schema && *line.Schema < 1))
            why = "not a record (no outcome, time or seconds)";
        if (!why.empty()) {
            warnings.push_back(file + ":" + std::to_string(number) + ": " + why + ", skipped");
            continue;
        }
        // Since is inclusive and Until exclusive. Records outside the window are not remembered,
        // so they never hide a later copy inside it.
        if ((Read->Options.Since && time < *Read->Options.Since) ||
            (Read->Options.Until && time >= *Read->Options.Until))
            continue;
        const std::optional<RecordKey> id = UuidBytes(line.RecordId);
        // Duplicates are found across every file added to this report, and the first copy read is
        // kept.
        if (!Read->Seen.Insert(id ? *id : LineKey(text)))
            continue;
        Read->Count(line, time);
        if (Read->Options.CsvRows)
            Read->WriteRow(line);
    }
}

std::string RecordsReport::Summary() const {
    // The units are sorted in place rather than copied: at a line's scale the copy would double them.
    Figures& read = *Read;
    // Sorting an order that is already sorted leaves it unchanged, so a second Summary gives the
    // same text.
    std::sort(read.Units.begin(), read.Units.end(), [](const Figures::Unit& a, const Figures::Unit& b) {
        return a.Time != b.Time ? a.Time < b.Time : a.Order < b.Order;
    });
    // The counts are copied so attempts and passes start from zero on each call and do not add up
    // over calls.
    std::vector<Figures::Group> groups = read.Groups;
    FirstPassYield yield;
    for (const Figures::Unit& unit : read.Units) {
        // Each unit for which Add returns true counts as an attempt of its group, and as a pass
        // when it completed.
        if (yield.Add(*read.PlaceNames[unit.Place], unit.Completed)) {
            ++groups[unit.Group].Attempts;
            groups[unit.Group].Passes += unit.Completed ? 1 : 0;
        }
    }
    const std::size_t units = read.Units.size();
    const std::time_t first = read.First.value_or(0), last = read.Last;

    std::string text = "units: " + std::to_string(units) + "\n";
    text += "completed: " + std::to_string(read.Completed) + "\n";
    text += "failed: " + std::to_string(units - read.Completed);
    std::string separator = " (";
    for (const auto& [outcome, count] : read.Failures) {
        text += separator + outcome + " " + std::to_string(count);
        separator = ", ";
    }
    text += read.Failures.empty() ? "\n" : ")\n";
    text += "first-pass yield: " + Yield(yield.FirstPasses(), yield.FirstAttempts()) + " (" +
            std::to_string(yield.FirstPasses()) + " of " + std::to_string(yield.FirstAttempts()) +
            " first attempts)" + YieldBasis(read.WithSerial, units) + "\n";
    // The span runs from the earliest start to the latest end; 30 units over 7200 s give 15.0 an
    // hour.
    const double hours = static_cast<double>(last - first) / 3600;
    text += "units per hour: " + (hours > 0 ? Figure("%.1f", units / hours) : std::string("-"));
    text += " (over " + Figure("%.0f", static_cast<double>(last - first)) + " s)\n";
    text += "mean seconds per image (completed units):\n";
    // Each image listed has at least one completed unit, so the division never divides by zero.
    for (const auto& [image, figures] : read.Images)
        text += "  " + image + "  " + Figure("%.1f s", figures.second / figures.first) + "  (" +
                std::to_string(figures.first) + " completed)\n";
    if (read.Options.By == ReportGroup::None)
        return text;
    text += "by " + GroupTitle(read.Options.By) + ":\n";
    // Copied into a std::map so groups print in the order of their names.
    const std::map<std::string, std::uint32_t> ordered(read.GroupIndex.begin(), read.GroupIndex.end());
    for (const auto& [name, index] : ordered) {
        const Figures::Group& group = groups[index];
        text += "  " + name + "  " + std::to_string(group.Units) + " units, " +
                std::to_string(group.Completed) + " completed, " +
                std::to_string(group.Units - group.Completed) + " failed, first-pass yield " +
                Yield(group.Passes, group.Attempts) + " (" + std::to_string(group.Passes) + " of " +
                std::to_string(group.Attempts) + ")\n";
    }
    return text;
}

std::string RecordsReport::CsvHeader() {
    std::string csv;
    std::string separator;
    // The same order as Columns, which WriteRow follows cell by cell.
    for (const char* column : Columns) {
        csv += separator + column;
        separator = ",";
    }
    return csv + "\r\n";
}

std::string RecordsReport::Csv() const {
    // With a caller's stream the rows were written there, so this gives the header alone.
    return CsvHeader() + Read->Kept.str();
}

} // namespace kv
