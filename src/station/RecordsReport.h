// `report`: what the records files of a line say, for a shift's summary or a spreadsheet. Reads records
// of schema 1 (before traceability fields) and 2; a line that is no record is skipped with a warning.
#pragma once

#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class RecordsReport {
public:
    RecordsReport();
    ~RecordsReport();
    RecordsReport(const RecordsReport&) = delete;
    RecordsReport& operator=(const RecordsReport&) = delete;

    // Reads one file's records; each line that is no record adds "<file>:<line>: <why>" to warnings.
    void Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings);

    // Units, completed, failures by outcome, first-pass yield, units per hour and mean seconds per image,
    // one figure a line.
    std::string Summary() const;
    // A header row, then one row per record in the order read (RFC 4180: CRLF, quoted where needed).
    std::string Csv() const;

private:
    struct Records;
    std::unique_ptr<Records> Read;
};

} // namespace kv
