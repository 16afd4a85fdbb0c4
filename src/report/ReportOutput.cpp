/*
 * Turns a RecordTally into the text summary and writes the CSV rows. SummaryRows makes the
 * summary's name and value pairs once; both WriteSummary here and the page's table use them, so
 * the text and the page show the same figures. WriteSummary then adds one line per group when a
 * grouping is asked for. CsvHeader and MakeCsvRow write the columns in Column order, end each row
 * with CRLF, and quote through AppendCsvField.
 */
#include "report/ReportOutput.h"

#include <cstdio>

namespace kv {

namespace {

std::string Figure(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Yield(int passes, int attempts) {
    // Zero attempts gives "-" instead of a division by zero; 3 passes of 4 attempts gives "75.0
    // %".
    return attempts ? Figure("%.1f %%", 100.0 * passes / attempts) : std::string("-");
}

// How the first attempts were told from retries: exact when every record names its receiver, else by socket
// for the units without a serial.
std::string YieldBasis(std::size_t withSerial, std::size_t units) {
    if (units == 0)
        return {};
    if (withSerial == units)
        return ", exact: by unit serial";
    if (withSerial == 0)
        return ", by socket: no record carries a unit serial";
    // For example, 10 units of which 7 carry a serial give ", mixed: 7 units by unit serial, 3
    // without one by socket".
    return ", mixed: " + std::to_string(withSerial) + " units by unit serial, " +
           std::to_string(units - withSerial) + " without one by socket";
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
    case ReportGroup::Station:
        return "station";
    case ReportGroup::None:
        break;
    }
    return {};
}

void AppendCsvField(std::string& row, std::string_view text) {
    // A field with no comma, quote, CR or LF goes as is. Otherwise it is quoted and each quote
    // doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        row += text;
        return;
    }
    row += '"';
    for (char c : text) {
        if (c == '"')
            row += '"';
        row += c;
    }
    row += '"';
}

} // namespace

std::vector<SummaryRow> SummaryRows(const RecordTally& tally, const RecordTally::Yield& yield) {
    const std::size_t units = tally.Units();
    // The failed row lists each outcome in the tally's order: 5 failed over two outcomes reads "5
    // (A 3, B 2)", and with no failures the parentheses are left out.
    std::string failed = std::to_string(units - tally.Completed());
    const char* separator = " (";
    for (const auto& [outcome, count] : tally.Failures()) {
        failed.append(separator).append(outcome).append(" ").append(std::to_string(count));
        separator = ", ";
    }
    if (!tally.Failures().empty())
        failed += ")";
    // Units per hour divides the units by the span in hours: 90 units over 5400 s gives 60.0. A
    // zero span shows "-".
    const double span = static_cast<double>(tally.Last() - tally.First());
    std::vector<SummaryRow> rows{
        {"units", std::to_string(units)},
        {"completed", std::to_string(tally.Completed())},
        {"failed", failed},
        {"first-pass yield", Yield(yield.Passes, yield.Attempts) + " (" + std::to_string(yield.Passes) +
                                 " of " + std::to_string(yield.Attempts) + " first attempts)" +
                                 YieldBasis(tally.WithSerial(), units)},
        {"units per hour", (span > 0 ? Figure("%.1f", units / (span / 3600)) : std::string("-")) + " (over " +
                               Figure("%.0f", span) + " s)"},
        {"mean seconds per image (completed units)", ""},
    };
    // figures.first is the completed count and figures.second the total seconds, so 12.5 s over 4
    // units shows "3.1 s  (4 completed)".
    for (const auto& [image, figures] : tally.Images())
        rows.push_back({image,
                        Figure("%.1f s", figures.second / figures.first) + "  (" +
                            std::to_string(figures.first) + " completed)",
                        true});
    return rows;
}

void WriteSummary(std::ostream& out, const RecordTally& tally, ReportGroup by) {
    const RecordTally::Yield yield = tally.FirstPasses();
    for (const SummaryRow& row : SummaryRows(tally, yield)) {
        if (row.Indented)
            out << "  " << row.Name << "  " << row.Value << "\n";
        else
            out << row.Name << ":" << (row.Value.empty() ? "" : " ") << row.Value << "\n";
    }
    if (by == ReportGroup::None)
        return;
    out << "by " << GroupTitle(by) << ":\n";
    // A line per group, and there may be as many groups as receivers: written in pieces of 64 KB.
    std::string lines;
    for (std::uint32_t number : yield.Order) {
        const RecordTally::GroupCounts& group = yield.Groups[number];
        lines.append("  ").append(tally.GroupName(number)).append("  ");
        lines.append(std::to_string(group.Units)).append(" units, ");
        lines.append(std::to_string(group.Completed)).append(" completed, ");
        lines.append(std::to_string(group.Units - group.Completed)).append(" failed, first-pass yield ");
        lines.append(Yield(group.Passes, group.Attempts)).append(" (").append(std::to_string(group.Passes));
        lines.append(" of ").append(std::to_string(group.Attempts)).append(")\n");
        // The pending text is written out once it reaches 65,536 bytes (1 << 16), so many groups
        // never build one huge string.
        if (lines.size() >= 1 << 16) {
            out << lines;
            lines.clear();
        }
    }
    out << lines;
}

std::string CsvHeader() {
    std::string csv;
    for (std::size_t i = 0; i < ColumnCount; ++i)
        csv.append(i > 0 ? "," : "").append(ColumnName(static_cast<Column>(i)));
    return csv + "\r\n";
}

void MakeCsvRow(std::string& row, const RecordFields& record) {
    row.clear();
    for (std::size_t i = 0; i < ColumnCount; ++i) {
        if (i > 0)
            row += ',';
        // A record of schema 1 is one without the field.
        const bool schemaOne = i == static_cast<std::size_t>(Column::Schema) && record.Cells[i].empty();
        // An empty Schema cell is written as 1, so every row names its schema.
        AppendCsvField(row, schemaOne ? std::string_view("1") : record.Cells[i]);
    }
    row += "\r\n";
}

} // namespace kv
