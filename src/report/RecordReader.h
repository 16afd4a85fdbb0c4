// Reads records files a line at a time with simdjson, as `report` needs them: the fields it counts,
// checked for their type, and with cells every CSV column's text. Records of schema 1 (before the
// traceability fields) to 3 (with the receiver's serial) are read; a line that is no record, a record of a
// newer schema and a field of the wrong type are named with their file and line and skipped.
#pragma once

#include "records/UnitRecord.h"
#include "report/RecordsInput.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The fields of a record, in the order of the CSV's columns; the adapter's are "usb.<field>".
enum class Column {
    Schema,
    RecordId,
    Time,
    Station,
    ToolVersion,
    Operator,
    WorkOrder,
    Device,
    Socket,
    Tty,
    UsbVendor,
    UsbProduct,
    UsbManufacturer,
    UsbModel,
    UsbSerial,
    UnitSerial,
    PartNumber,
    Image,
    Firmware,
    Sha256,
    Bytes,
    Blocks,
    Baud,
    Attempt,
    HandshakeSeconds,
    TransferSeconds,
    Seconds,
    Outcome,
    Detail,
};
constexpr std::size_t ColumnCount = static_cast<std::size_t>(Column::Detail) + 1;

// A column's name: the record's own field name, or "usb.<field>".
const char* ColumnName(Column column);

// What one record says, valid until the next line is read.
struct RecordFields {
    std::string_view File;
    int Number = 0;        // of its line in the file, from 1
    std::string_view Line; // the whole line, without its end
    std::time_t Time = 0;
    std::optional<std::int64_t> Schema; // none before schema 2
    double Seconds = 0;
    std::optional<double> TransferSeconds; // when the record gives it as a number
    // Each column's text: a string unescaped, null or absent empty, anything else as written. Without
    // cells, only the fields the summary counts.
    std::array<std::string_view, ColumnCount> Cells{};

    std::string_view operator[](Column column) const { return Cells[static_cast<std::size_t>(column)]; }
};

// Reads the input to its end. Each record goes to `record`; each line that is none adds
// "<file>:<line>: <why>, skipped" to warnings, a line longer than LongestRecordLine (UnitRecord.h) too. Input
// that ends before its file does (input.Problem()) is the caller's to tell.
void ReadRecords(const std::string& file, RecordsInput& input, bool cells,
                 const std::function<void(const RecordFields&)>& record, std::vector<std::string>& warnings);

} // namespace kv
