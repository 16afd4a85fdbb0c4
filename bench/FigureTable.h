// The table of figures that the whole-run benchmarks print: figure, value, goal, and whether it was met.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace kv::bench {

inline const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

// printf into a string, for the table's cells.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

class FigureTable {
public:
    void Add(std::string figure, std::string value, std::string goal, std::string result);
    // A run that failed: the row says why, and the program ends with a failure.
    void Fail(std::string figure, const std::string& failure);
    // A line of its own inside the table.
    void Note(std::string line);
    bool HasFailures() const { return Failed; }

    // Aligned columns under a title line.
    void Print(const std::string& title) const;
    // One "prefix figure | value | goal | result" line per row, for another program to take over.
    void PrintRows(const std::string& prefix) const;

private:
    using Row = std::array<std::string, 4>;
    static bool IsNote(const Row& row) { return row[1].empty() && row[3].empty(); }

    std::vector<Row> Rows;
    bool Failed = false;
};

} // namespace kv::bench
