// `report`: what the records files of a line say, for a shift's summary, its page or a spreadsheet, in one
// pass: RecordReader reads each line, RecordTally counts each record once (a record read twice, same
// record_id, counts once), ReportOutput writes the summary or the CSV rows as they come, ReportHtml the
// page.
#pragma once

#include "report/RecordTally.h"
#include "report/RecordsInput.h"

#include <ctime>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace kv {

struct ReportOptions {
    ReportGroup By = ReportGroup::None;
    std::optional<std::time_t> Since = {}; // records at or after this time
    std::optional<std::time_t> Until = {}; // records before this time
    std::ostream* CsvRows = nullptr;       // when set, each record's CSV row is written here as it is read
    bool Page = false;                     // tallied for the page (By is not used then)
};

class RecordsReport {
public:
    // Keeps the CSV rows for Csv(): for a few records.
    RecordsReport();
    explicit RecordsReport(const ReportOptions& options);

    // Reads one file's records. Each line that is no record adds "<file>:<line>: <why>, skipped" to
    // warnings, and so does the first record of an outcome the station does not write (it is counted
    // under its own name). A compressed file that is damaged or cut short (input.Problem()) adds no CSV
    // row, since it is checked whole before its first row; its records may be counted in part, so a
    // summary made over it is no summary.
    void Add(const std::string& file, RecordsInput& input, std::vector<std::string>& warnings);
    // The same for records held in a stream.
    void Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings);

    // The summary (see WriteSummary in ReportOutput.h), written as it is made.
    void WriteSummary(std::ostream& out) const;
    // The same as a text, for a few records.
    std::string Summary() const;
    // The page (ReportHtml.h), with the chart library's text inlined; for a report made with Page.
    std::string Page(const std::string& chartLibrary) const;
    // The CSV's header row (RFC 4180: CRLF).
    static std::string CsvHeader();
    // The header, then the rows kept, one per record in the order read (quoted where needed).
    std::string Csv() const;

private:
    ReportOptions Options;
    std::ostringstream Kept; // the CSV rows, when the default constructor asked for them
    RecordTally Tally;
    std::string Row; // the CSV row being made, its storage reused
};

} // namespace kv
