/*
 * Checks that RecordsReport reads JSON-lines record files and builds two outputs from them: a
 * plain-text summary and a CSV. Each Add call feeds one stream under a file name and appends a
 * warning, prefixed with that name and the line number, for every line it skips. Summary counts
 * outcomes, the first-pass yield, the units per hour and the mean seconds per image. Retries are
 * found by place, in record-time order, across every stream added. Csv flattens each record into
 * one row.
 */
#include "station/RecordsReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kv::test {
namespace {

using Json = nlohmann::json;

// Builds one schema-2 record line. seconds goes through ostream default formatting, so 20 becomes
// 20 and 1.5 stays 1.5. image defaults so that only the last record of the first test differs.
std::string Record(const std::string& time, const std::string& device, const std::string& outcome,
                   double seconds, const std::string& image = "ImageQ87B") {
    std::ostringstream line;
    // The time is the end of the unit. The first record, at 08:00:20 with 20 seconds, starts at
    // 08:00:00, which gives the 3600 s window up to the 09:00:00 end of the last record.
    line << R"({"schema":2,"time":")" << time << R"(","device":")" << device << R"(","image":")" << image
         << R"(","seconds":)" << seconds << R"(,"outcome":")" << outcome << R"(","detail":""})";
    return line.str();
}

TEST(RecordsReport, SummarisesUnitsOutcomesYieldRateAndSecondsPerImage) {
    // Socket A: completes, fails, the retry completes, completes. Socket B: a schema-1 record that stalls,
    // then a retry that fails again. Over 3600 s from the first start to the last end.
    const std::string text = Record("2026-01-01T08:00:20Z", "A", "completed", 20) + "\n" +
                             Record("2026-01-01T08:10:00Z", "A", "stalled", 30) + "\n" +
                             Record("2026-01-01T08:20:00Z", "A", "completed", 40) + "\n" +
                             "{\"time\": \"2026-01-01T08:30:00Z\", \"device\": \"B\", \"outcome\": "
                             "\"port-lost\", \"seconds\": 5}\r\n" +
                             "\n" + "{\"torn\n" + "[1,2]\n" +
                             R"({"time":"yesterday","outcome":"completed"})" + "\n" +
                             Record("2026-01-01T08:40:00Z", "B", "port-lost", 5) + "\n" +
                             Record("2026-01-01T09:00:00Z", "A", "completed", 90, "PXA271+FPGA") + "\n";
    std::istringstream in(text);
    RecordsReport report;
    std::vector<std::string> warnings;
    report.Add("r.jsonl", in, warnings);
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"r.jsonl:6: not JSON, skipped",
                                        "r.jsonl:7: not a record (no outcome, time or seconds), skipped",
                                        "r.jsonl:8: not a record (no outcome, time or seconds), skipped"}));
    // First attempts: A1 (ok), A2 (failed), A4 (ok), B1 (failed); A3 and B2 follow a failure.
    EXPECT_EQ(report.Summary(), "units: 6\n"
                                "completed: 3\n"
                                "failed: 3 (port-lost 2, stalled 1)\n"
                                "first-pass yield: 50.0 % (2 of 4 first attempts)\n"
                                "units per hour: 6.0 (over 3600 s)\n"
                                "mean seconds per image (completed units):\n"
                                "  ImageQ87B  30.0 s  (2 completed)\n"
                                "  PXA271+FPGA  90.0 s  (1 completed)\n");
}

// A unit that follows a failed one in the same place is a retry: the place is the station and its
// socket (the device when there is none), and "follows" is in record time, whatever order the files come in.
TEST(RecordsReport, CountsFirstPassesByPlaceInRecordTimeOrder) {
    auto unit = [](const std::string& time, const std::string& station, const std::string& socket,
                   const std::string& device, const std::string& outcome) {
        Json record = {{"schema", 2},   {"time", time},       {"station", station}, {"device", device},
                       {"seconds", 10}, {"outcome", outcome}, {"detail", ""}};
        // An empty socket is written as JSON null, not "", so the place falls back to the device.
        record["socket"] = socket.empty() ? Json() : Json(socket);
        return record.dump() + "\n";
    };
    const struct {
        const char* What;
        std::vector<std::string> Files; // in the order given
        std::string Yield;
    } cases[] = {
        {"a retry in a later file given first",
         {unit("2026-01-01T09:00:00Z", "L1", "S", "/dev/ttyUSB0", "completed"),
          unit("2026-01-01T08:00:00Z", "L1", "S", "/dev/ttyUSB0", "stalled")},
         "0.0 % (0 of 1 first attempts)"},
        {"the same socket under another device",
         {unit("2026-01-01T08:00:00Z", "L1", "S", "/dev/ttyUSB0", "stalled") +
          unit("2026-01-01T08:05:00Z", "L1", "S", "/dev/ttyUSB1", "completed")},
         "0.0 % (0 of 1 first attempts)"},
        {"a socket of the same name on another station",
         {unit("2026-01-01T08:00:00Z", "L1", "S", "/dev/ttyUSB0", "stalled") +
          unit("2026-01-01T08:05:00Z", "L2", "S", "/dev/ttyUSB0", "completed")},
         "50.0 % (1 of 2 first attempts)"},
        {"no socket: the device",
         {unit("2026-01-01T08:00:00Z", "L1", "", "/dev/ttyUSB0", "stalled") +
          unit("2026-01-01T08:05:00Z", "L1", "", "/dev/ttyUSB1", "completed")},
         "50.0 % (1 of 2 first attempts)"},
    };
    // Case one: sorted by time, the 08:00 stall is the only first attempt and the 09:00 completion
    // is its retry, giving 0 of 1. The same station and socket under two devices is one place. The
    // same socket name on two stations is two places. With no socket, two devices are two places,
    // so each is a first attempt.
    for (const auto& c : cases) {
        RecordsReport report;
        std::vector<std::string> warnings;
        for (const std::string& file : c.Files) {
            std::istringstream in(file);
            report.Add("r.jsonl", in, warnings);
        }
        EXPECT_TRUE(warnings.empty()) << c.What;
        EXPECT_NE(report.Summary().find("first-pass yield: " + c.Yield + "\n"), std::string::npos)
            << c.What << "\n"
            << report.Summary();
    }
}

TEST(RecordsReport, CsvHasAHeaderAndOneQuotedRowPerRecord) {
    std::istringstream in(
        R"({"time":"2026-01-01T08:00:00Z","device":"/dev/ttyUSB0","usb":{"serial":"A1"},"outcome":"refused","detail":"x.bin: \"bad\", see\nlog","seconds":1.5})"
        "\n");
    RecordsReport report;
    std::vector<std::string> warnings;
    report.Add("r", in, warnings);
    std::string csv = report.Csv();
    // Splitting at the first CRLF is sound because rows end in CRLF while the embedded newline of
    // the detail is a bare LF.
    std::string header = csv.substr(0, csv.find("\r\n"));
    EXPECT_EQ(header.rfind("schema,record_id,time,station,", 0), 0u) << header;
    EXPECT_NE(header.find(",usb.serial,"), std::string::npos);
    std::string row = csv.substr(header.size() + 2);
    // A record without a schema field is reported as schema 1, and a missing record_id leaves its
    // column empty.
    EXPECT_EQ(row.rfind("1,,2026-01-01T08:00:00Z,", 0), 0u) << row; // schema 1: no schema field
    EXPECT_NE(row.find(",/dev/ttyUSB0,,,,,,,A1,"), std::string::npos) << row;
    // The detail is quoted, with its inner quotes doubled and its LF kept inside the quotes.
    EXPECT_NE(row.find(",1.5,refused,\"x.bin: \"\"bad\"\", see\nlog\"\r\n"), std::string::npos) << row;
}

} // namespace
} // namespace kv::test
