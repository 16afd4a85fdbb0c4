// What `report` writes: the summary of a tally, a figure a line and with a grouping a line per group; and
// the CSV (RFC 4180: a header row, CRLF, quoted where needed), a row per record.
#pragma once

#include "report/RecordReader.h"
#include "report/RecordTally.h"

#include <ostream>
#include <string>
#include <vector>

namespace kv {

// One line of the summary: "<name>: <value>", or "<name>:" alone over its indented lines
// "  <name>  <value>".
struct SummaryRow {
    std::string Name;
    std::string Value;
    bool Indented = false;
};

// Units, completed, failures by outcome, first-pass yield (and whether it told retries by unit serial, by
// socket or both), units per hour and mean seconds per image: the text report's lines and the page's table.
std::vector<SummaryRow> SummaryRows(const RecordTally& tally, const RecordTally::Yield& yield);

// The summary's rows; then with a grouping its lines.
void WriteSummary(std::ostream& out, const RecordTally& tally, ReportGroup by);

std::string CsvHeader();
// The record's row, CRLF included, in `row` (its storage reused from row to row).
void MakeCsvRow(std::string& row, const RecordFields& record);

} // namespace kv
