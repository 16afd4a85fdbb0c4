/*
 * Holds rows of four cells and prints them either as an aligned table or as prefixed
 * pipe-separated lines. Fail adds an ERROR row and sets the failure flag, which stays set. Any row
 * whose value and result are both empty prints as a bare note line, including one made by Add.
 */
#include "FigureTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace kv::bench {

std::string Printf(const char* format, ...) {
    // vsnprintf truncates output past 511 characters and still terminates the buffer.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

void FigureTable::Add(std::string figure, std::string value, std::string goal, std::string result) {
    Rows.push_back({std::move(figure), std::move(value), std::move(goal), std::move(result)});
}

void FigureTable::Fail(std::string figure, const std::string& failure) {
    Add(std::move(figure), "failed: " + failure, "", "ERROR");
    Failed = true;
}

void FigureTable::Note(std::string line) {
    Rows.push_back({std::move(line), "", "", ""});
}

void FigureTable::Print(const std::string& title) const {
    // Working on a copy lets the header row go first without changing Rows.
    std::vector<Row> all = Rows;
    all.insert(all.begin(), Row{"figure", "value", "goal", "result"});
    std::size_t width[3] = {0, 0, 0};
    // Notes are left out of the widths, so a long note never widens the columns.
    for (const Row& row : all)
        for (std::size_t c = 0; c < 3 && !IsNote(row); ++c)
            width[c] = std::max(width[c], row[c].size());
    std::printf("\n%s\n", title.c_str());
    for (std::size_t r = 0; r < all.size(); ++r) {
        const Row& row = all[r];
        if (IsNote(row))
            std::printf("%s\n", row[0].c_str());
        else
            std::printf("%-*s  %-*s  %-*s  %s\n", static_cast<int>(width[0]), row[0].c_str(),
                        static_cast<int>(width[1]), row[1].c_str(), static_cast<int>(width[2]),
                        row[2].c_str(), row[3].c_str());
        // The rule spans the three column widths plus 12; widths of 10, 20 and 4 give a
        // 46-character rule.
        if (r == 0)
            std::printf("%s\n", std::string(width[0] + width[1] + width[2] + 12, '-').c_str());
    }
    std::fflush(stdout);
}

void FigureTable::PrintRows(const std::string& prefix) const {
    for (const Row& row : Rows) {
        std::string line = IsNote(row) ? row[0] : row[0] + " | " + row[1] + " | " + row[2] + " | " + row[3];
        std::printf("%s%s\n", prefix.c_str(), line.c_str());
    }
    std::fflush(stdout);
}

} // namespace kv::bench
