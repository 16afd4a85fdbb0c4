#include "report/RecordReader.h"

#include "platform/EnumTable.h"
#include "records/RecordTime.h"

#include <cstring>
#include <simdjson.h>

namespace kv {

namespace {

namespace od = simdjson::ondemand;

// The newest schema this report reads.
constexpr std::int64_t NewestSchema = 4;

// What a column's value must be. The summary reads only the typed columns and the measures; the CSV takes
// every column as it stands.
enum class Expect { Any, Measure, Text, String, WholeNumber, Number };

struct ColumnFacts {
    Column Which;
    std::string_view Name;
    Expect Type;
};

constexpr ColumnFacts Columns[] = {
    {Column::Schema, "schema", Expect::WholeNumber},
    {Column::RecordId, "record_id", Expect::Text},
    {Column::Time, "time", Expect::String},
    {Column::Station, "station", Expect::Text},
    {Column::ToolVersion, "tool_version", Expect::Any},
    {Column::Operator, "operator", Expect::Any},
    {Column::WorkOrder, "work_order", Expect::Any},
    {Column::Device, "device", Expect::Text},
    {Column::Socket, "socket", Expect::Text},
    {Column::Tty, "tty", Expect::Any},
    {Column::UsbVendor, "usb.vendor", Expect::Any},
    {Column::UsbProduct, "usb.product", Expect::Any},
    {Column::UsbManufacturer, "usb.manufacturer", Expect::Any},
    {Column::UsbModel, "usb.model", Expect::Any},
    {Column::UsbSerial, "usb.serial", Expect::Any},
    {Column::UnitSerial, "unit_serial", Expect::Text},
    {Column::PartNumber, "part_number", Expect::Text},
    {Column::Image, "image", Expect::Text},
    {Column::Firmware, "firmware", Expect::Any},
    {Column::Sha256, "sha256", Expect::Any},
    {Column::Bytes, "bytes", Expect::Any},
    {Column::Blocks, "blocks", Expect::Any},
    {Column::Baud, "baud", Expect::Any},
    {Column::Attempt, "attempt", Expect::Any},
    {Column::HandshakeSeconds, "handshake_seconds", Expect::Any},
    {Column::TransferSeconds, "transfer_seconds", Expect::Measure},
    {Column::Seconds, "seconds", Expect::Number},
    {Column::Outcome, "outcome", Expect::String},
    {Column::Detail, "detail", Expect::Any},
};

static_assert(RowsInEnumOrder(Columns, &ColumnFacts::Which, ColumnCount),
              "one row per column, in the order of Column");

// FNV-1a, continued from `hash`: a field's name is hashed as its object's prefix and then its key.
constexpr std::uint32_t NameHash(std::string_view text, std::uint32_t hash = 2166136261u) {
    for (char c : text)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return hash;
}

// The columns by the hash of their names, open-addressed: a record's 28 fields are each found at once.
constexpr std::size_t IndexSize = 64;
constexpr std::array<std::int8_t, IndexSize> MakeIndex() {
    std::array<std::int8_t, IndexSize> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(Columns); ++i) {
        std::size_t at = NameHash(Columns[i].Name) % IndexSize;
        while (index[at] >= 0)
            at = (at + 1) % IndexSize;
        index[at] = static_cast<std::int8_t>(i);
    }
    return index;
}
constexpr std::array<std::int8_t, IndexSize> Index = MakeIndex();

// The column of a key in an object whose fields are named `prefix` and the key ("usb." for the adapter's).
const ColumnFacts* ColumnOf(std::string_view prefix, std::string_view key) {
    for (std::size_t at = NameHash(key, NameHash(prefix)) % IndexSize; Index[at] >= 0;
         at = (at + 1) % IndexSize) {
        const std::string_view name = Columns[Index[at]].Name;
        if (name.size() == prefix.size() + key.size() && name.starts_with(prefix) &&
            name.substr(prefix.size()) == key)
            return &Columns[Index[at]];
    }
    return nullptr;
}

const char* TypeName(od::json_type type) {
    switch (type) {
    case od::json_type::array:
        return "an array";
    case od::json_type::object:
        return "an object";
    case od::json_type::number:
        return "a number";
    case od::json_type::string:
        return "a string";
    case od::json_type::boolean:
        return "true or false";
    case od::json_type::null:
        break;
    }
    return "null";
}

const char* Expectation(Expect type) {
    switch (type) {
    case Expect::Text:
        return "a string or null";
    case Expect::String:
        return "a string";
    case Expect::WholeNumber:
        return "a whole number";
    case Expect::Number:
        return "a number";
    case Expect::Any:
    case Expect::Measure:
        break;
    }
    return "any value";
}

// A scalar as written, without the white space that follows it.
std::string_view Token(od::value value) {
    std::string_view text = value.raw_json_token();
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Walks a value to its end, every scalar in it read: on-demand parsing checks only what it visits, and a
// line is taken only when it is JSON throughout, as the recovery's reader (nlohmann) takes it. Depth is
// bounded by the parser's (1024).
simdjson::error_code Walk(od::value value) {
    od::json_type type;
    if (auto error = value.type().get(type))
        return error;
    switch (type) {
    case od::json_type::object: {
        od::object object;
        if (auto error = value.get_object().get(object))
            return error;
        for (auto field : object) {
            std::string_view key;
            od::value member;
            if (auto error = field.unescaped_key().get(key))
                return error;
            if (auto error = field.value().get(member))
                return error;
            if (auto error = Walk(member))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case od::json_type::array: {
        od::array array;
        if (auto error = value.get_array().get(array))
            return error;
        for (auto element : array) {
            od::value member;
            if (auto error = element.get(member))
                return error;
            if (auto error = Walk(member))
                return error;
        }
        return simdjson::SUCCESS;
    }
    case od::json_type::string: {
        std::string_view text;
        return value.get_string().get(text);
    }
    case od::json_type::number: {
        od::number number;
        return value.get_number().get(number);
    }
    case od::json_type::boolean: {
        bool truth = false;
        return value.get_bool().get(truth) ? simdjson::T_ATOM_ERROR : simdjson::SUCCESS;
    }
    case od::json_type::null:
        break;
    }
    bool null = false;
    return value.is_null().get(null) || !null ? simdjson::N_ATOM_ERROR : simdjson::SUCCESS;
}

// An object's or array's text, as to_json_string gives it, walked whole in a copy of its own.
simdjson::error_code CompoundText(od::value value, std::string_view& text) {
    if (auto error = simdjson::to_json_string(value).get(text))
        return error;
    const simdjson::padded_string copy(text);
    od::parser parser;
    od::document document;
    od::value whole;
    if (auto error = parser.iterate(copy).get(document))
        return error;
    if (auto error = document.get_value().get(whole))
        return error;
    return Walk(whole);
}

// The text of any value for a CSV cell: a string unescaped, null empty, anything else as written.
simdjson::error_code CellText(od::value value, od::json_type type, std::string_view& text) {
    switch (type) {
    case od::json_type::string:
        return value.get_string().get(text);
    case od::json_type::null:
        text = {};
        return Walk(value);
    case od::json_type::object:
    case od::json_type::array:
        return CompoundText(value, text);
    case od::json_type::number:
    case od::json_type::boolean:
        break;
    }
    text = Token(value);
    return Walk(value);
}

// Reads a value into its column's cell, and the numbers the summary counts. A value of another type than
// its column's is named in `wrong` (the first one) and reading goes on, so that a newer schema is found
// wherever its number stands; only JSON that is none fails.
simdjson::error_code ReadValue(const ColumnFacts& column, od::value value, RecordFields& record,
                               std::string& wrong) {
    std::string_view& cell = record.Cells[static_cast<std::size_t>(column.Which)];
    od::json_type type;
    if (auto error = value.type().get(type))
        return error;
    switch (column.Type) {
    case Expect::Any:
        return CellText(value, type, cell);
    case Expect::Measure:
        // Any value as the CSV takes it; a number is also the transfer's seconds, for the page.
        if (type == od::json_type::number) {
            double seconds = 0;
            cell = Token(value);
            if (value.get_double().get(seconds) == simdjson::SUCCESS)
                record.TransferSeconds = seconds;
            return simdjson::SUCCESS;
        }
        return CellText(value, type, cell);
    case Expect::Text:
        if (type == od::json_type::null)
            return Walk(value);
        [[fallthrough]];
    case Expect::String:
        if (type == od::json_type::string)
            return value.get_string().get(cell);
        break;
    case Expect::WholeNumber: {
        // The one whole number read: the record's schema.
        std::int64_t schema = 0;
        if (type != od::json_type::number)
            break;
        cell = Token(value);
        if (value.get_int64().get(schema))
            break;
        record.Schema = schema;
        return simdjson::SUCCESS;
    }
    case Expect::Number:
        // The one other number read: the run's seconds.
        if (type != od::json_type::number)
            break;
        cell = Token(value);
        if (value.get_double().get(record.Seconds))
            break;
        return simdjson::SUCCESS;
    }
    // A value of another type is still JSON, or the line is none.
    if (auto error = Walk(value))
        return error;
    if (wrong.empty())
        wrong = std::string(column.Name) + " is " + TypeName(type) + ", expected " + Expectation(column.Type);
    return simdjson::SUCCESS;
}

// Every field of an object to its end: a record's own, or under the prefix "usb." its adapter's. What is
// not read is walked.
simdjson::error_code ReadObject(od::object object, std::string_view prefix, bool cells, RecordFields& record,
                                std::string& wrong) {
    for (auto field : object) {
        std::string_view key;
        od::value value;
        if (auto error = field.unescaped_key().get(key))
            return error;
        if (auto error = field.value().get(value))
            return error;
        od::json_type type;
        if (auto error = value.type().get(type))
            return error;
        const ColumnFacts* column = prefix.empty() && key == "usb" ? nullptr : ColumnOf(prefix, key);
        simdjson::error_code error = simdjson::SUCCESS;
        // The adapter's fields, an object (null when the device has no USB adapter behind it).
        if (cells && prefix.empty() && key == "usb" && type == od::json_type::object) {
            od::object usb;
            error = value.get_object().get(usb);
            if (!error)
                error = ReadObject(usb, "usb.", cells, record, wrong);
        } else if (!column || (!cells && column->Type == Expect::Any)) {
            error = Walk(value);
        } else {
            error = ReadValue(*column, value, record, wrong);
        }
        if (error)
            return error;
    }
    return simdjson::SUCCESS;
}

// The lines of an input, each in place in one buffer with simdjson's padding after it; the buffer grows
// with the longest line read, up to twice LongestRecordLine. A longer line is no record: its bytes are
// dropped as they come, so memory stays bounded.
class LineBuffer {
public:
    explicit LineBuffer(RecordsInput& input) : Input(input), Buffer(FirstSize) {}

    // The next line without its newline and the bytes from its start to the buffer's end; false at the
    // input's end. `tooLong` when the line was over the limit (it is then empty).
    bool Next(std::string_view& line, std::size_t& room, bool& tooLong) {
        while (true) {
            const char* data = Buffer.data();
            const char* newline = static_cast<const char*>(std::memchr(data + Begin, '\n', End - Begin));
            if (newline || (Ended && (Begin < End || Dropping))) {
                const std::size_t lineEnd = newline ? static_cast<std::size_t>(newline - data) : End;
                tooLong = Dropping || lineEnd - Begin > LongestRecordLine;
                line = tooLong ? std::string_view() : std::string_view(data + Begin, lineEnd - Begin);
                room = Buffer.size() - Begin;
                Begin = newline ? lineEnd + 1 : End;
                Dropping = false;
                return true;
            }
            if (Ended)
                return false;
            if (End - Begin > LongestRecordLine) {
                Dropping = true;
                Begin = End = 0;
            }
            Fill();
        }
    }

private:
    static constexpr std::size_t FirstSize = (64 << 10) + simdjson::SIMDJSON_PADDING;

    // Moves the partial line to the front and reads on behind it, in a buffer twice as large when the
    // line fills half of it.
    void Fill() {
        std::memmove(Buffer.data(), Buffer.data() + Begin, End - Begin);
        End -= Begin;
        Begin = 0;
        if (2 * End > Buffer.size() - simdjson::SIMDJSON_PADDING)
            Buffer.resize(2 * (Buffer.size() - simdjson::SIMDJSON_PADDING) + simdjson::SIMDJSON_PADDING);
        const std::size_t got =
            Input.Read(Buffer.data() + End, Buffer.size() - End - simdjson::SIMDJSON_PADDING);
        End += got;
        Ended = got == 0;
    }

    RecordsInput& Input;
    std::vector<char> Buffer;
    std::size_t Begin = 0, End = 0;
    bool Ended = false;
    bool Dropping = false; // in a line over the limit
};

// Reads one line's record into `fields`; why it is none, empty when it is one.
std::string ReadLine(od::parser& parser, std::string_view text, std::size_t room, bool cells,
                     RecordFields& fields) {
    std::string wrong;
    od::document document;
    od::object object;
    simdjson::error_code error = parser.iterate(text.data(), text.size(), room).get(document);
    if (!error)
        error = document.get_object().get(object);
    if (!error)
        error = ReadObject(object, "", cells, fields, wrong);
    // Past the object's end the document must end too.
    if (!error && document.current_location().error() != simdjson::OUT_OF_BOUNDS)
        error = simdjson::TRAILING_CONTENT;
    const std::optional<std::time_t> time = error ? std::nullopt : RecordTimeOf(fields[Column::Time]);
    // A newer schema may say things another way: it is named before its fields are judged.
    if (error && error != simdjson::INCORRECT_TYPE)
        return "not JSON";
    if (fields.Schema && *fields.Schema > NewestSchema)
        return "schema " + std::to_string(*fields.Schema) + " is newer than this report reads (1 to " +
               std::to_string(NewestSchema) + ")";
    if (!wrong.empty())
        return wrong;
    if (error || fields[Column::Outcome].empty() || !time || (fields.Schema && *fields.Schema < 1))
        return "not a record (no outcome, time or seconds)";
    fields.Time = *time;
    return {};
}

} // namespace

const char* ColumnName(Column column) {
    return Columns[static_cast<std::size_t>(column)].Name.data();
}

void ReadRecords(const std::string& file, RecordsInput& input, bool cells,
                 const std::function<void(const RecordFields&)>& record, std::vector<std::string>& warnings) {
    od::parser parser;
    LineBuffer lines(input);
    std::string_view text;
    std::size_t room = 0;
    bool tooLong = false;
    for (int number = 1; lines.Next(text, room, tooLong); ++number) {
        if (tooLong) {
            warnings.push_back(file + ":" + std::to_string(number) + ": longer than " +
                               std::to_string(LongestRecordLine) + " bytes, skipped");
            continue;
        }
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (text.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        RecordFields fields;
        fields.File = file;
        fields.Number = number;
        fields.Line = text;
        if (std::string why = ReadLine(parser, text, room, cells, fields); !why.empty())
            warnings.push_back(file + ":" + std::to_string(number) + ": " + why + ", skipped");
        else
            record(fields);
    }
}

} // namespace kv
