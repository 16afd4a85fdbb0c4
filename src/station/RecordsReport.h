// `report`: what the records files of a line say, for a shift's summary or a spreadsheet. Reads records
// of schema 1 (before traceability fields) to 3 (with the receiver's serial) in one pass, holding per
// record only what the first-pass yield needs in time order and its record_id; a line that is no record,
// or of a newer schema, is skipped with a warning. A record read twice (same record_id) counts once.
#pragma once

#include <ctime>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kv {

// What `report --by` puts one line per group for.
enum class ReportGroup { None, UnitSerial, Socket, Part, Image, Day };

struct ReportOptions {
    ReportGroup By = ReportGroup::None;
    std::optional<std::time_t> Since = {}; // records at or after this time
    std::optional<std::time_t> Until = {}; // records before this time
    std::ostream* CsvRows = nullptr;       // when set, each record's CSV row is written here as it is read
};

// A record time as the records write it ("2026-01-01T08:00:00Z") or a date ("2026-01-01", its midnight
// UTC); none when it is neither.
std::optional<std::time_t> ParseRecordTime(const std::string& text);
// The exclusive bound for `--until TEXT`: the end of that second, or of that day for a date.
std::optional<std::time_t> UntilBound(const std::string& text);

class RecordsReport {
public:
    // Keeps the CSV rows for Csv(): for a few records.
    RecordsReport();
    explicit RecordsReport(const ReportOptions& options);
    ~RecordsReport();
    RecordsReport(const RecordsReport&) = delete;
    RecordsReport& operator=(const RecordsReport&) = delete;

    // Reads one file's records; each line that is no record adds "<file>:<line>: <why>" to warnings.
    void Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings);

    // Units, completed, failures by outcome, first-pass yield (and whether it told retries by unit serial,
    // by socket or both), units per hour and mean seconds per image, one figure a line; then with a grouping
    // one line per group.
    std::string Summary() const;
    // The CSV's header row (RFC 4180: CRLF).
    static std::string CsvHeader();
    // The header, then the rows kept, one per record in the order read (quoted where needed).
    std::string Csv() const;

private:
    struct Figures;
    std::unique_ptr<Figures> Read;
};

} // namespace kv
