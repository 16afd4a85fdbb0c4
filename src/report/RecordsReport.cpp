/*
 * Adds the records of each file to a RecordTally and, when a CSV stream is set, writes each kept
 * record's row as soon as it is read. The summary, the page and the CSV are all made from that
 * tally or from the rows kept. The stream overload of Add wraps the stream in a RecordsInput and
 * takes the same path.
 */
#include "report/RecordsReport.h"

#include "report/RecordReader.h"
#include "report/ReportHtml.h"
#include "report/ReportOutput.h"

namespace kv {

// Options is copied from a default whose CsvRows is null, so it is pointed at Kept only after the
// delegation. Every row then lands in Kept, and Csv() returns them.
RecordsReport::RecordsReport() : RecordsReport(ReportOptions{}) {
    Options.CsvRows = &Kept;
}

// With Page set, the tally groups by station whatever By says, because the page's
// yield-per-station chart is built from those groups.
RecordsReport::RecordsReport(const ReportOptions& options)
    : Options(options), Tally(options.Page ? ReportGroup::Station : options.By, options.Page) {}

void RecordsReport::Add(const std::string& file, RecordsInput& input, std::vector<std::string>& warnings) {
    const bool cells = Options.CsvRows != nullptr;
    // Rows go out as they are read: a compressed file is checked whole before its first one.
    if (cells && !input.CheckWhole())
        return;
    ReadRecords(
        file, input, cells,
        [&](const RecordFields& record) {
            if ((Options.Since && record.Time < *Options.Since) ||
                (Options.Until && record.Time >= *Options.Until))
                return;
            // FirstSight comes before Count, so a record seen before returns here and is neither
            // counted nor written a second time.
            if (!Tally.FirstSight(record))
                return;
            if (Tally.Count(record))
                warnings.push_back(file + ":" + std::to_string(record.Number) + ": outcome \"" +
                                   std::string(record[Column::Outcome]) +
                                   "\" is none the station writes, counted under its own name");
            if (!cells)
                return;
            MakeCsvRow(Row, record);
            Options.CsvRows->write(Row.data(), static_cast<std::streamsize>(Row.size()));
        },
        warnings);
}

void RecordsReport::Add(const std::string& file, std::istream& in, std::vector<std::string>& warnings) {
    RecordsInput input(in);
    Add(file, input, warnings);
}

void RecordsReport::WriteSummary(std::ostream& out) const {
    kv::WriteSummary(out, Tally, Options.By);
}

std::string RecordsReport::Summary() const {
    std::ostringstream text;
    WriteSummary(text);
    return text.str();
}

std::string RecordsReport::Page(const std::string& chartLibrary) const {
    return ReportPage(Tally, chartLibrary, {Options.Since, Options.Until});
}

std::string RecordsReport::CsvHeader() {
    return kv::CsvHeader();
}

std::string RecordsReport::Csv() const {
    return CsvHeader() + Kept.str();
}

} // namespace kv
