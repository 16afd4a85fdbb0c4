/*
 * Tests for RecordsReport, which reads JSON-lines records through Add from a string stream or a
 * RecordsInput file (plain or gzip) and gives a text Summary, a Csv with header, and optionally
 * CSV rows on a stream as it goes, collecting a warning per skipped or odd line. Record writes
 * schema-2 lines and Unit writes schema-3 lines on station L1 with fresh ids, while SummaryOf runs
 * one fresh report over several texts in turn. A report can take many Add calls, and what it has
 * seen carries across them: records read twice count once, and retries are ordered by record time
 * over all files. The tests pin down first-pass yield by place or unit serial, grouping, time
 * bounds, schema and field type checks, the line length limit and whole-file checks of compressed
 * input.
 */
#include "report/RecordsReport.h"

#include "ChildProcess.h"
#include "TempFolder.h"
#include "records/RecordTime.h"
#include "records/UnitRecord.h"
#include "report/RecordReader.h"
#include "run/RunOutcome.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kv::test {
namespace {

using Json = nlohmann::json;

// Builds a schema-2 line with no newline, so callers add "\n"; seconds goes through ostream
// formatting, so 20 prints as 20 and 41.3 as 41.3.
std::string Record(const std::string& time, const std::string& device, const std::string& outcome,
                   double seconds, const std::string& image = "ImageQ87B") {
    std::ostringstream line;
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
    // Units per hour follow from time being a unit's end: the first starts at 08:00:20 minus 20 s,
    // that is 08:00:00, and the last ends at 09:00:00, so 6 units over 3600 s give 6.0. Only
    // completed units count toward seconds per image: ImageQ87B has (20 + 40) / 2 = 30.0.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"r.jsonl:6: not JSON, skipped",
                                        "r.jsonl:7: not a record (no outcome, time or seconds), skipped",
                                        "r.jsonl:8: not a record (no outcome, time or seconds), skipped"}));
    // First attempts: A1 (ok), A2 (failed), A4 (ok), B1 (failed); A3 and B2 follow a failure.
    EXPECT_EQ(report.Summary(),
              "units: 6\n"
              "completed: 3\n"
              "failed: 3 (port-lost 2, stalled 1)\n"
              "first-pass yield: 50.0 % (2 of 4 first attempts), by socket: no record carries a unit serial\n"
              "units per hour: 6.0 (over 3600 s)\n"
              "mean seconds per image (completed units):\n"
              "  ImageQ87B  30.0 s  (2 completed)\n"
              "  PXA271+FPGA  90.0 s  (1 completed)\n");
}

// A unit that follows a failed one in the same place is a retry: the place is the station and its
// socket (the device when there is none), and "follows" is in record time, whatever order the files come in.
TEST(RecordsReport, CountsFirstPassesByPlaceInRecordTimeOrder) {
    // A schema-2 record at a given place; an empty socket becomes JSON null, so the place falls
    // back to the device.
    auto unit = [](const std::string& time, const std::string& station, const std::string& socket,
                   const std::string& device, const std::string& outcome) {
        Json record = {{"schema", 2},   {"time", time},       {"station", station}, {"device", device},
                       {"seconds", 10}, {"outcome", outcome}, {"detail", ""}};
        record["socket"] = socket.empty() ? Json() : Json(socket);
        return record.dump() + "\n";
    };
    // Each case gives its files, one Add each, and the yield the summary must show.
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
    // In the first case the completed unit comes first but at 09:00, after the 08:00 stall at the
    // same place, so it counts as a retry and the only first attempt failed: 0 of 1.
    for (const auto& c : cases) {
        RecordsReport report;
        std::vector<std::string> warnings;
        // Every file is read under the same name, so only record time, not file name or order, can
        // place the retry.
        for (const std::string& file : c.Files) {
            std::istringstream in(file);
            report.Add("r.jsonl", in, warnings);
        }
        EXPECT_TRUE(warnings.empty()) << c.What;
        // Only the yield line is checked. None of these records has a unit serial, so every case
        // ends with the by-socket note.
        EXPECT_NE(report.Summary().find("first-pass yield: " + c.Yield +
                                        ", by socket: no record carries a unit serial\n"),
                  std::string::npos)
            << c.What << "\n"
            << report.Summary();
    }
}

// Records as the station writes them, with what it leaves null (no adapter, no socket, no operator, no
// transfer) or fills in: each is read, in the summary and in the CSV.
TEST(RecordsReport, ReadsRecordsAsTheStationWritesThem) {
    // Built as a UnitRecord and written with RecordLine, so the line is what the station itself
    // writes; here the optional fields are left unset and come out null.
    UnitRecord bare;
    bare.RecordId = "6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5b";
    bare.Identity = MakeRecordIdentity("line3", "kvuploader-station 6.5.2.8", std::nullopt, std::nullopt);
    bare.Time = std::chrono::system_clock::from_time_t(1767254400); // 2026-01-01T08:00:00Z
    bare.Device = "/dev/pts/7";
    bare.Tty = "/dev/pts/7";
    bare.PartNumber = "9999";
    bare.Seconds = 3.2;
    bare.Outcome = "no-firmware";
    bare.Detail = "no firmware fits part number 9999";
    // Starts as a copy of bare and fills in every optional field, with a new record id so the two
    // are not taken for one record read twice.
    UnitRecord full = bare;
    full.RecordId = "6a1f0c2e-3b4d-4e5f-8a9b-0c1d2e3f4a5c";
    full.Identity = MakeRecordIdentity("line3", "kvuploader-station 6.5.2.8", "Ann Lǐ 李", "WO-4711");
    full.Socket = "pci-0000:00:14.0-usb-0:1.3:1.0-port0";
    full.Usb = UsbRecord{"0403", "6001", "Example", "USB Serial", "A123"};
    // A part number holding a byte that is not valid UTF-8 and a double quote; the CSV check below
    // expects the byte as U+FFFD (EF BF BD) and the quote doubled inside a quoted field.
    full.PartNumber = "4139\xff\"";
    full.Image = "ImageQ87B";
    full.Firmware = "test";
    full.Sha256 = std::string(64, 'a');
    full.Bytes = 79335;
    full.Blocks = 615;
    full.Seconds = 41.3;
    full.Outcome = "completed";
    full.Detail = "";
    full.Baud = 115200;
    full.HandshakeSeconds = 3.2;
    full.TransferSeconds = 37.9;

    // Run once without a rows stream and once with one: the summary must not depend on whether CSV
    // rows are written.
    for (bool csv : {false, true}) {
        std::ostringstream rows;
        RecordsReport report(ReportOptions{.CsvRows = csv ? &rows : nullptr});
        std::istringstream in(RecordLine(bare) + RecordLine(full));
        std::vector<std::string> warnings;
        report.Add("r.jsonl", in, warnings);
        EXPECT_TRUE(warnings.empty()) << csv << ": " << ::testing::PrintToString(warnings);
        // rfind with position 0 tests for a prefix: only the counts at the head of the summary are
        // compared.
        EXPECT_EQ(report.Summary().rfind("units: 2\ncompleted: 1\nfailed: 1 (no-firmware 1)\n", 0), 0u)
            << csv << ": " << report.Summary();
        if (!csv)
            continue;
        const std::string text = rows.str();
        // Two records give two newlines, so the rows stream carries no header line, unlike Csv().
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        // Column order after the record id and time: station, tool, operator, work order, device,
        // socket, tty, then the five USB fields.
        EXPECT_NE(
            text.find(",line3,kvuploader-station 6.5.2.8,Ann Lǐ 李,WO-4711,/dev/pts/7,"
                      "pci-0000:00:14.0-usb-0:1.3:1.0-port0,/dev/pts/7,0403,6001,Example,USB Serial,A123,"),
            std::string::npos)
            << text;
        EXPECT_NE(text.find(",\"4139\xef\xbf\xbd\"\"\",ImageQ87B,"), std::string::npos) << text;
    }
}

// Csv() returns a header line and rows, each ended by CRLF; a detail with quotes and an escaped
// newline shows the quoting.
TEST(RecordsReport, CsvHasAHeaderAndOneQuotedRowPerRecord) {
    std::istringstream in(
        R"({"time":"2026-01-01T08:00:00Z","device":"/dev/ttyUSB0","usb":{"serial":"A1"},"outcome":"refused","detail":"x.bin: \"bad\", see\nlog","seconds":1.5})"
        "\n");
    RecordsReport report;
    std::vector<std::string> warnings;
    report.Add("r", in, warnings);
    std::string csv = report.Csv();
    // The header runs up to the first CRLF; the row starts two bytes after it.
    std::string header = csv.substr(0, csv.find("\r\n"));
    EXPECT_EQ(header.rfind("schema,record_id,time,station,", 0), 0u) << header;
    EXPECT_NE(header.find(",usb.serial,"), std::string::npos);
    std::string row = csv.substr(header.size() + 2);
    // A line without a schema field is schema 1, and without a record id its record_id column is
    // empty.
    EXPECT_EQ(row.rfind("1,,2026-01-01T08:00:00Z,", 0), 0u) << row; // schema 1: no schema field
    // Between device and usb.serial lie six empty columns: socket, tty and four USB fields the
    // line leaves out.
    EXPECT_NE(row.find(",/dev/ttyUSB0,,,,,,,A1,"), std::string::npos) << row;
    // The JSON escape becomes a real newline inside the field, which is quoted with its quotes
    // doubled; the row still ends in CRLF.
    EXPECT_NE(row.find(",1.5,refused,\"x.bin: \"\"bad\"\", see\nlog\"\r\n"), std::string::npos) << row;
}

// A schema-3 record as the station writes it, on station L1.
std::string Unit(const std::string& time, const std::string& socket, const Json& serial,
                 const std::string& outcome, const std::string& part = "P1",
                 const std::string& image = "ImageQ87B") {
    // One counter for the whole test program: each call takes the next number, so no two Unit
    // lines share an id in a run. Run in file order, this test file's first call gets 1.
    static int ids = 0;
    char id[40];
    // %012d fills the id's last group to 12 digits, giving 36 characters plus the terminating zero
    // within the 40-byte buffer.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++ids);
    // socket is always a string here, while serial is a Json value, so passing nullptr writes
    // null.
    Json record = {{"schema", 3},        {"record_id", id},  {"time", time},          {"station", "L1"},
                   {"device", "/dev/x"}, {"socket", socket}, {"unit_serial", serial}, {"part_number", part},
                   {"image", image},     {"seconds", 10},    {"outcome", outcome},    {"detail", ""}};
    return record.dump() + "\n";
}

// The summary of texts read as files in turn with options; warnings are collected.
std::string SummaryOf(const std::vector<std::string>& texts, const ReportOptions& options,
                      std::vector<std::string>& warnings) {
    // Each text is read under the name r.jsonl, so warning line numbers restart with each text.
    RecordsReport report(options);
    for (const std::string& text : texts) {
        std::istringstream in(text);
        report.Add("r.jsonl", in, warnings);
    }
    return report.Summary();
}

// When the tests run in file order, the third line repeats the id of the second Unit call (the
// completed one at 08:05) with its fields in another order, so 3 units remain: stalled, completed
// and the B record.
TEST(RecordsReport, CountsARecordReadTwiceOnce) {
    // Two records with ids, one of them again in a line written another way, and a line without an id.
    const std::string file =
        Unit("2026-01-01T08:00:00Z", "A", nullptr, "stalled") +
        Unit("2026-01-01T08:05:00Z", "A", nullptr, "completed") +
        R"({"record_id":"00000000-0000-4000-8000-000000000002","outcome":"completed","time":"2026-01-01T08:05:00Z"})"
        "\n"
        R"({"time":"2026-01-01T09:00:00Z","device":"B","outcome":"completed","seconds":5})"
        "\n";
    // Reads the texts with a rows stream and returns the summary and the rows, so a second reading
    // can be compared with the first whole.
    auto read = [](const std::vector<std::string>& texts) {
        std::ostringstream rows;
        std::vector<std::string> warnings;
        std::string summary = SummaryOf(texts, ReportOptions{.CsvRows = &rows}, warnings);
        EXPECT_TRUE(warnings.empty());
        return std::make_pair(summary, rows.str());
    };
    const auto once = read({file});
    EXPECT_EQ(once.first.rfind("units: 3\ncompleted: 2\nfailed: 1 (stalled 1)\n", 0), 0u) << once.first;
    // Three CSV rows: the repeated record gives no row of its own.
    EXPECT_EQ(std::count(once.second.begin(), once.second.end(), '\n'), 3) << once.second;
    // Reading the file twice gives the same summary and rows, the line without an id included.
    EXPECT_EQ(read({file, file}), once);
}

// Enough records that the ids seen outgrow their first table, one of them the all-zero id.
TEST(RecordsReport, CountsManyRecordsReadTwiceOnce) {
    std::string file = R"({"record_id":"00000000-0000-0000-0000-000000000000","outcome":"completed",)"
                       R"("time":"2026-01-01T08:00:00Z"})"
                       "\n";
    // 5000 fresh ids plus the first line make 5001 distinct records; reading the file again must
    // add none.
    for (int k = 0; k < 5000; ++k)
        file += Unit("2026-01-01T08:05:00Z", "A", nullptr, "completed");
    std::vector<std::string> warnings;
    EXPECT_EQ(SummaryOf({file}, {}, warnings).rfind("units: 5001\n", 0), 0u);
    EXPECT_EQ(SummaryOf({file, file}, {}, warnings).rfind("units: 5001\n", 0), 0u);
    EXPECT_TRUE(warnings.empty());
}

// SN1 fails at socket A and is retried at B; SN2 passes at A the next day; a unit without serial at B.
TEST(RecordsReport, GroupsUnitsWithTheirYield) {
    // Place and yield: SN1 fails at A and completes at B, SN2 completes at A, and a unit without a
    // serial completes at B.
    const std::string file = Unit("2026-01-01T08:00:00Z", "A", "SN1", "stalled", "P1", "ImageQ87B") +
                             Unit("2026-01-01T08:10:00Z", "B", "SN1", "completed", "P1", "ImageQ87B") +
                             Unit("2026-01-02T08:00:00Z", "A", "SN2", "completed", "P2", "PXA271+FPGA") +
                             Unit("2026-01-02T08:10:00Z", "B", nullptr, "completed", "P2", "ImageQ87B");
    // Each grouping's expected block. Groups are sorted by name, and "-" stands for no unit
    // serial.
    const struct {
        ReportGroup By;
        std::string Lines;
    } cases[] = {
        {ReportGroup::UnitSerial,
         "by unit serial:\n"
         "  -  1 units, 1 completed, 0 failed, first-pass yield 100.0 % (1 of 1)\n"
         "  SN1  2 units, 1 completed, 1 failed, first-pass yield 0.0 % (0 of 1)\n"
         "  SN2  1 units, 1 completed, 0 failed, first-pass yield 100.0 % (1 of 1)\n"},
        {ReportGroup::Socket, "by socket:\n"
                              "  L1 A  2 units, 1 completed, 1 failed, first-pass yield 50.0 % (1 of 2)\n"
                              "  L1 B  2 units, 2 completed, 0 failed, first-pass yield 100.0 % (1 of 1)\n"},
        {ReportGroup::Part, "by part number:\n"
                            "  P1  2 units, 1 completed, 1 failed, first-pass yield 0.0 % (0 of 1)\n"
                            "  P2  2 units, 2 completed, 0 failed, first-pass yield 100.0 % (2 of 2)\n"},
        {ReportGroup::Image,
         "by image:\n"
         "  ImageQ87B  3 units, 2 completed, 1 failed, first-pass yield 50.0 % (1 of 2)\n"
         "  PXA271+FPGA  1 units, 1 completed, 0 failed, first-pass yield 100.0 % (1 of 1)\n"},
        {ReportGroup::Day,
         "by day:\n"
         "  2026-01-01  2 units, 1 completed, 1 failed, first-pass yield 0.0 % (0 of 1)\n"
         "  2026-01-02  2 units, 2 completed, 0 failed, first-pass yield 100.0 % (2 of 2)\n"},
    };
    // Whatever the grouping, overall first attempts are SN1 at A (failed), SN2 (passed) and the
    // unit without a serial (passed), which gives 2 of 3, or 66.7 %. The three serial-carrying
    // units are placed by serial and the other by socket.
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const std::string summary = SummaryOf({file}, ReportOptions{.By = c.By}, warnings);
        EXPECT_TRUE(warnings.empty());
        EXPECT_NE(summary.find("first-pass yield: 66.7 % (2 of 3 first attempts), mixed: 3 units by unit "
                               "serial, 1 without one by socket\n"),
                  std::string::npos)
            << summary;
        // The group block begins at the first line starting with "by " and runs to the end of the
        // summary.
        const std::size_t by = summary.find("\nby ");
        ASSERT_NE(by, std::string::npos) << summary;
        EXPECT_EQ(summary.substr(by + 1), c.Lines);
    }
}

// A record with a unit serial is placed by it, wherever the receiver sits; one with a null serial by its
// socket. The yield's line says which it took.
TEST(RecordsReport, CountsFirstPassesByUnitSerialWhenRecorded) {
    // Whether a retry is seen depends on the serial, not the socket: SN1 at A then B is one unit,
    // 0 of 1, while SN1 then SN2 at A are two, 1 of 2.
    const struct {
        const char* What;
        std::string File;
        std::string Yield;
    } cases[] = {
        {"the same receiver at another socket",
         Unit("2026-01-01T08:00:00Z", "A", "SN1", "stalled") +
             Unit("2026-01-01T08:05:00Z", "B", "SN1", "completed"),
         "0.0 % (0 of 1 first attempts), exact: by unit serial"},
        {"another receiver at the same socket",
         Unit("2026-01-01T08:00:00Z", "A", "SN1", "stalled") +
             Unit("2026-01-01T08:05:00Z", "A", "SN2", "completed"),
         "50.0 % (1 of 2 first attempts), exact: by unit serial"},
        {"null serials: the socket",
         Unit("2026-01-01T08:00:00Z", "A", nullptr, "stalled") +
             Unit("2026-01-01T08:05:00Z", "A", nullptr, "completed"),
         "0.0 % (0 of 1 first attempts), by socket: no record carries a unit serial"},
        {"a serial after a unit without one at the same socket: a receiver of its own",
         Unit("2026-01-01T08:00:00Z", "A", nullptr, "stalled") +
             Unit("2026-01-01T08:05:00Z", "A", "SN1", "completed"),
         "50.0 % (1 of 2 first attempts), mixed: 1 units by unit serial, 1 without one by socket"},
    };
    // Only the yield line is checked; the suffix names the rule taken: exact, by socket or mixed.
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const std::string summary = SummaryOf({c.File}, {}, warnings);
        EXPECT_TRUE(warnings.empty()) << c.What;
        EXPECT_NE(summary.find("first-pass yield: " + c.Yield + "\n"), std::string::npos) << c.What << "\n"
                                                                                          << summary;
    }
}

// Four records that straddle midnight of January 1, to show where date and time bounds fall.
TEST(RecordsReport, KeepsRecordsSinceAndUntilATimeOrADate) {
    const std::string file = Unit("2026-01-01T08:00:00Z", "A", nullptr, "completed") +
                             Unit("2026-01-01T23:59:59Z", "A", nullptr, "completed") +
                             Unit("2026-01-02T00:00:00Z", "A", nullptr, "completed") +
                             Unit("2026-01-03T12:00:00Z", "A", nullptr, "completed");
    // Bounds are inclusive. Since 2026-01-02 starts at its midnight (records 3 and 4), until
    // 2026-01-01 takes the whole day up to 23:59:59 (records 1 and 2), and an exact time keeps a
    // record at that very second.
    const struct {
        std::string Since, Until;
        int Units;
    } cases[] = {
        {"", "", 4},
        {"2026-01-02", "", 2},
        {"", "2026-01-01", 2},
        {"2026-01-01T23:59:59Z", "2026-01-02T00:00:00Z", 2},
        {"", "2026-01-01T08:00:00Z", 1},
        {"2026-01-04", "", 0},
    };
    for (const auto& c : cases) {
        ReportOptions options;
        if (!c.Since.empty())
            options.Since = ParseRecordTime(c.Since);
        if (!c.Until.empty())
            options.Until = UntilBound(c.Until);
        std::vector<std::string> warnings;
        const std::string summary = SummaryOf({file}, options, warnings);
        EXPECT_EQ(summary.rfind("units: " + std::to_string(c.Units) + "\n", 0), 0u)
            << c.Since << ".." << c.Until << "\n"
            << summary;
    }
    // A time needs a T and a trailing Z, and a date needs a real month.
    for (const char* text : {"yesterday", "2026-13-01", "2026-01-01T08:00:00", "2026-01-01 08:00:00Z"})
        EXPECT_FALSE(ParseRecordTime(text)) << text;
}

// Schema is checked before the outcome's type, whether the schema field comes first or later on
// the line; the range read is 1 to 4.
TEST(RecordsReport, SkipsARecordOfANewerSchemaWithAWarning) {
    // A newer schema may say things another way: here an outcome that is no string, before or after the
    // schema's number (the station writes it last but one).
    const std::string file =
        R"({"schema":5,"time":"2026-01-01T08:00:00Z","outcome":{"code":"completed"},"seconds":10})"
        "\n"
        R"({"time":"2026-01-01T08:00:00Z","outcome":{"code":"completed"},"seconds":10,"schema":6,"detail":""})"
        "\n" +
        Unit("2026-01-01T08:05:00Z", "A", nullptr, "completed");
    std::vector<std::string> warnings;
    const std::string summary = SummaryOf({file}, {}, warnings);
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "r.jsonl:1: schema 5 is newer than this report reads (1 to 4), skipped",
                            "r.jsonl:2: schema 6 is newer than this report reads (1 to 4), skipped"}));
    // Only the schema-3 Unit line is counted.
    EXPECT_EQ(summary.rfind("units: 1\n", 0), 0u) << summary;
}

// Only days of the calendar are times: a 31st of November is refused by name, not read as the 1st of
// December, and --until the 30th ends with the 30th.
TEST(RecordsReport, TakesOnlyDaysOfTheCalendar) {
    // Each refused text gets a problem naming the month and its length, or the field out of range.
    const struct {
        const char* Text;
        const char* Problem;
    } refused[] = {
        {"2026-11-31", "2026-11-31: November 2026 has 30 days"},
        {"2026-02-30", "2026-02-30: February 2026 has 28 days"},
        {"2026-02-29", "2026-02-29: February 2026 has 28 days"},
        {"2100-02-29", "2100-02-29: February 2100 has 28 days"},
        {"2026-04-31T08:00:00Z", "2026-04-31T08:00:00Z: April 2026 has 30 days"},
        {"2026-06-31", "2026-06-31: June 2026 has 30 days"},
        {"2026-09-31", "2026-09-31: September 2026 has 30 days"},
        {"2026-06-00", "2026-06-00: June 2026 has 30 days"},
        {"2026-13-01", "2026-13-01: there is no month 13"},
        {"2026-01-01T24:00:00Z", "2026-01-01T24:00:00Z: there is no hour 24"},
        {"2026-01-01T08:60:00Z", "2026-01-01T08:60:00Z: there is no minute 60"},
        {"yesterday", "yesterday: not a time like 2026-01-01T08:00:00Z or a date like 2026-01-01"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(ParseRecordTime(c.Text)) << c.Text;
        // UntilBound refuses the same texts as ParseRecordTime.
        EXPECT_FALSE(UntilBound(c.Text)) << c.Text;
        EXPECT_EQ(RecordTimeProblem(c.Text), c.Problem);
    }
    // Leap days in 2028 and 2000 are taken, and so is a leap second, 23:59:60.
    for (const char* text : {"2028-02-29", "2000-02-29", "2026-11-30", "2026-12-31T23:59:60Z"}) {
        EXPECT_TRUE(ParseRecordTime(text)) << text;
        EXPECT_EQ(RecordTimeProblem(text), "");
    }

    // A record timed on the 30th of February is no record: its line is skipped with a warning, not
    // counted.
    const std::string file = Unit("2026-11-30T23:59:59Z", "A", nullptr, "completed") +
                             Unit("2026-12-01T00:00:00Z", "A", nullptr, "completed") +
                             Unit("2026-02-30T08:00:00Z", "A", nullptr, "completed");
    std::vector<std::string> warnings;
    // Until the 30th keeps 23:59:59 on the 30th but not 00:00:00 on December 1st, so 1 unit is
    // left.
    const std::string summary = SummaryOf({file}, ReportOptions{.Until = UntilBound("2026-11-30")}, warnings);
    EXPECT_EQ(summary.rfind("units: 1\n", 0), 0u) << summary;
    EXPECT_EQ(warnings,
              (std::vector<std::string>{"r.jsonl:3: not a record (no outcome, time or seconds), skipped"}));
}

// A field the report counts, of another type than the station writes, is named with its line and the type
// it must have, in the summary and in the CSV alike.
TEST(RecordsReport, NamesAFieldOfTheWrongTypeWithItsLine) {
    // Each case puts a wrong type into one field of the second record and names the warning it
    // must give.
    const struct {
        const char* Field;
        Json Value;
        std::string Why;
    } cases[] = {
        {"unit_serial", 12345, "unit_serial is a number, expected a string or null"},
        {"schema", "3", "schema is a string, expected a whole number"},
        {"schema", 2.5, "schema is a number, expected a whole number"},
        {"time", 1767254400, "time is a number, expected a string"},
        {"outcome", nullptr, "outcome is null, expected a string"},
        {"seconds", "41.3", "seconds is a string, expected a number"},
        {"socket", Json::array({"A"}), "socket is an array, expected a string or null"},
        {"station", true, "station is true or false, expected a string or null"},
        {"record_id", Json::object(), "record_id is an object, expected a string or null"},
    };
    for (const auto& c : cases) {
        // The changed record carries SN2 and the first SN1, so units: 1 shows that only the bad
        // line was dropped.
        Json record = Json::parse(Unit("2026-01-01T08:05:00Z", "A", "SN2", "completed"));
        record[c.Field] = c.Value;
        const std::string file = Unit("2026-01-01T08:00:00Z", "A", "SN1", "completed") + record.dump() + "\n";
        // The same warning and count whether or not CSV rows are written.
        for (bool csv : {false, true}) {
            std::ostringstream rows;
            std::vector<std::string> warnings;
            const std::string summary =
                SummaryOf({file}, ReportOptions{.CsvRows = csv ? &rows : nullptr}, warnings);
            EXPECT_EQ(warnings, (std::vector<std::string>{"r.jsonl:2: " + c.Why + ", skipped"})) << c.Field;
            EXPECT_EQ(summary.rfind("units: 1\n", 0), 0u) << c.Field << "\n" << summary;
        }
    }
}

// An outcome the station does not write is no failure to hide: it is counted under its own name, with one
// warning at its first record.
TEST(RecordsReport, CountsAnUnknownOutcomeUnderItsOwnNameWithOneWarning) {
    // Everything but completed counts as failed. Outcomes are matched by exact case, so
    // "Completed" is its own name, and failures are listed in byte order, uppercase first.
    const std::string file = Unit("2026-01-01T08:00:00Z", "A", nullptr, "completed") +
                             Unit("2026-01-01T08:01:00Z", "A", nullptr, "exploded") +
                             Unit("2026-01-01T08:02:00Z", "A", nullptr, "stalled") +
                             Unit("2026-01-01T08:03:00Z", "A", nullptr, "exploded") +
                             Unit("2026-01-01T08:04:00Z", "A", nullptr, "Completed");
    // A third "exploded" in another file gives no new warning: the warning is once per name for
    // the whole report.
    const std::string later = Unit("2026-01-01T08:05:00Z", "A", nullptr, "exploded");
    std::vector<std::string> warnings;
    const std::string summary = SummaryOf({file, later}, {}, warnings);
    EXPECT_EQ(
        warnings,
        (std::vector<std::string>{
            R"(r.jsonl:2: outcome "exploded" is none the station writes, counted under its own name)",
            R"(r.jsonl:5: outcome "Completed" is none the station writes, counted under its own name)"}));
    EXPECT_EQ(summary.rfind("units: 6\ncompleted: 1\nfailed: 5 (Completed 1, exploded 3, stalled 1)\n", 0),
              0u)
        << summary;
}

// A line is a record only when it is JSON throughout, in the summary and the CSV alike, as the recovery's
// reader takes it: a value the report does not use is checked too. (Found by RecordLineFuzz: simdjson's
// on-demand parsing checks only what it visits.)
TEST(RecordsReport, ALineThatIsNotJsonThroughoutIsNoRecordInEitherForm) {
    // Builds a line by putting one field at the head of a good record's object.
    const std::string good = Unit("2026-01-01T08:00:00Z", "A", nullptr, "completed");
    const auto with = [&](const std::string& field) { return "{" + field + "," + good.substr(1); };
    // Only the first case is valid JSON; each other one breaks JSON in one place, often in a field
    // the report does not count.
    const struct {
        const char* What;
        std::string Line;
        bool Record;
    } cases[] = {
        {"an unknown field holding objects and arrays", with(R"("extra":{"a":[1,{"b":null}],"c":"d"})"),
         true},
        {"usb: n", with(R"("usb":n)"), false},
        {"a usb field without its colon", with(R"("usb":{"serial"x":1})"), false},
        {"record_id: nul", with(R"("record_id":nul)"), false},
        {"detail: tru", with(R"("detail":tru)"), false},
        {"an unknown field: [1,]", with(R"("extra":[1,])"), false},
        {"sha256: 1e", with(R"("sha256":1e)"), false},
        {"schema: 1e", with(R"("schema":1e)"), false},
        {"a string with a bad escape", with(R"("tty":"\q")"), false},
    };
    for (const auto& c : cases) {
        for (const bool csv : {false, true}) {
            std::ostringstream rows;
            ReportOptions options;
            options.CsvRows = csv ? &rows : nullptr;
            RecordsReport report(options);
            std::istringstream in(c.Line);
            std::vector<std::string> warnings;
            report.Add("r.jsonl", in, warnings);
            // A broken line counts no unit and gives the not-JSON warning, the same with and
            // without CSV rows.
            EXPECT_EQ(report.Summary().rfind(c.Record ? "units: 1\n" : "units: 0\n", 0), 0u) << c.What;
            EXPECT_EQ(warnings, c.Record ? std::vector<std::string>{}
                                         : std::vector<std::string>{"r.jsonl:1: not JSON, skipped"})
                << c.What << (csv ? " (CSV)" : "");
        }
    }
}

// A line longer than any record is skipped without being kept, whether it ends or not; a record as long
// as the limit is read.
TEST(RecordsReport, ALineLongerThanAnyRecordIsSkipped) {
    const std::string first = Unit("2026-01-01T08:00:00Z", "A", nullptr, "completed"),
                      last = Unit("2026-01-01T10:00:00Z", "C", nullptr, "completed");
    std::string longest = Unit("2026-01-01T09:00:00Z", "B", nullptr, "completed");
    // Padding goes into the detail value, ten characters after the start of "\"detail\":\"", so
    // the line stays valid JSON as it grows.
    const std::size_t detail = longest.find("\"detail\":\"") + 10;
    std::string over = longest;
    // longest is made exactly LongestRecordLine bytes before its newline, and over is one byte
    // more.
    longest.insert(detail, LongestRecordLine + 1 - longest.size(), 'x');
    ASSERT_EQ(longest.size(), LongestRecordLine + 1); // with its newline
    over.insert(detail, LongestRecordLine + 2 - over.size(), 'x');
    // One unended line is three times the limit and is skipped for length; the other is short, so
    // it is read and found not to be JSON.
    for (const std::string& endless : {std::string(3 * LongestRecordLine, '{'), std::string("{\"a\":1")}) {
        std::vector<std::string> warnings;
        const std::string summary = SummaryOf({first + over + longest + last + endless}, {}, warnings);
        // first, longest and last are counted; over and the unended line are not.
        EXPECT_EQ(summary.rfind("units: 3\n", 0), 0u) << summary;
        const std::vector<std::string> expected{"r.jsonl:2: longer than 1048576 bytes, skipped",
                                                endless.size() > LongestRecordLine
                                                    ? "r.jsonl:5: longer than 1048576 bytes, skipped"
                                                    : "r.jsonl:5: not JSON, skipped"};
        EXPECT_EQ(warnings, expected);
    }
}

// Every outcome a station or the recovery writes is one of its own, the recovery's "interrupted" (the last
// row of the table) too: none is counted with a warning.
TEST(RecordsReport, EveryOutcomeTheStationWritesIsCountedWithoutAWarning) {
    std::string file;
    // One record for each RunOutcome from 0 to OutcomeCount minus 1, each at a socket of its own.
    for (std::size_t i = 0; i < OutcomeCount; ++i)
        file += Unit("2026-01-01T08:00:00Z", "S" + std::to_string(i), nullptr,
                     OutcomeName(static_cast<RunOutcome>(i)));
    std::vector<std::string> warnings;
    const std::string summary = SummaryOf({file}, {}, warnings);
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    // The last outcome, interrupted, is counted under its name.
    EXPECT_NE(summary.find("interrupted 1"), std::string::npos) << summary;
}

// Rotated files as logrotate leaves them, the older ones compressed by gzip, are read alike: by their first
// bytes, also when a compressed file's name does not end in .gz. One cut short says so, and gives no row.
TEST(RecordsReport, ReadsRotatedFilesCompressedOrNot) {
    // The plain files, then .2 gzipped in place to .2.gz, .3 gzipped to .4 (a name without .gz),
    // and .5.gz holding only the first 2000 bytes of .4.
    const TempFolder folder("kv-report");
    const std::filesystem::path path = folder.Path() / "records.jsonl";
    auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file) << text;
    };
    write(path, Unit("2026-01-04T08:00:00Z", "A", nullptr, "completed"));
    write(path.string() + ".1", Unit("2026-01-03T08:00:00Z", "A", nullptr, "completed"));
    write(path.string() + ".2", Unit("2026-01-02T08:00:00Z", "A", nullptr, "stalled") +
                                    Unit("2026-01-02T09:00:00Z", "A", nullptr, "completed"));
    std::string many;
    for (int k = 0; k < 2000; ++k)
        many += Unit("2026-01-01T08:00:00Z", "B", nullptr, "completed");
    write(path.string() + ".3", many);
    const std::string folderText = folder.Path().string();
    // gzip -n leaves the name and time out of the header; head cuts .5.gz inside its compressed
    // data.
    Finished gzip =
        ChildProcess("/bin/sh",
                     {"-c", "cd '" + folderText +
                                "' && gzip -n records.jsonl.2 && gzip -n -c records.jsonl.3 > "
                                "records.jsonl.4 && head -c 2000 records.jsonl.4 > records.jsonl.5.gz"})
            .Wait();
    ASSERT_EQ(gzip.ExitCode, 0) << gzip.Err;

    RecordsReport report;
    std::vector<std::string> warnings;
    // Read: 1 + 1 + 2 + 2000 records, 2004 units, of which 1 is stalled.
    for (const char* name : {"records.jsonl", "records.jsonl.1", "records.jsonl.2.gz", "records.jsonl.4"}) {
        RecordsInput input((folder.Path() / name).string());
        ASSERT_TRUE(input.Opened()) << name << ": " << input.Opened().Text();
        report.Add(name, input, warnings);
    }
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    EXPECT_EQ(report.Summary().rfind("units: 2004\ncompleted: 2003\nfailed: 1 (stalled 1)\n", 0), 0u)
        << report.Summary();
    const std::string csv = report.Csv();
    // The header line plus 2004 rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2005);

    // The cut file opens, since its first bytes are gzip's, and fails only while being read.
    RecordsInput cut((folder.Path() / "records.jsonl.5.gz").string());
    ASSERT_TRUE(cut.Opened());
    report.Add("records.jsonl.5.gz", cut, warnings);
    EXPECT_EQ(cut.Problem(), "the compressed data ends early (unexpected end of file)");
    // The CSV is unchanged, so the cut file gave no row, even from records before the cut.
    EXPECT_EQ(report.Csv(), csv);

    RecordsInput missing((folder.Path() / "records.jsonl.9").string());
    // Opened gives the errno of a file that cannot be opened.
    EXPECT_EQ(missing.Opened().Error, ENOENT);
}

// A compressed file is a whole only when every gzip member's trailer (CRC-32 and length) matches: rows go
// out only from a file that is whole, and one that is not says what zlib found. Members one after the
// other (files joined with cat) are one file.
TEST(RecordsReport, ACompressedFileGivesRowsOnlyWhenEveryMemberChecks) {
    // Two files, one record each, compressed per case and combined by the case's shell command.
    const TempFolder folder("kv-report");
    const std::string first = Unit("2026-01-01T08:00:00Z", "A", nullptr, "completed"),
                      second = Unit("2026-01-01T09:00:00Z", "B", nullptr, "stalled");
    std::ofstream(folder.Path() / "a") << first;
    std::ofstream(folder.Path() / "b") << second;
    // Each file from a.gz and b.gz; the last byte of a gzip member is its length's, the four before it
    // its CRC-32's.
    const struct {
        // Make writes records.gz to stdout, Rows is the count of CSV rows expected, and Problem is
        // the start of the reported problem.
        const char* What;
        const char* Make;
        int Rows;
        std::string Problem;
    } cases[] = {
        {"two members", "cat a.gz b.gz", 2, ""},
        {"a member's CRC-32 changed",
         "cat b.gz; head -c -8 a.gz; tail -c 8 a.gz | tr '\\000-\\377' '\\001-\\377\\000'", 0,
         "the compressed data is damaged (incorrect data check)"},
        {"a member's length changed", "head -c -1 a.gz; printf '\\377'", 0,
         "the compressed data is damaged (incorrect length check)"},
        {"cut short in the second member", "cat a.gz; head -c -3 b.gz", 0,
         "the compressed data ends early (unexpected end of file)"},
        {"bytes after the last member", "cat a.gz; printf 'x\\n'", 0,
         "the compressed data is damaged (incorrect header check)"},
        {"deflate data changed", "head -c 20 a.gz; printf '\\377\\377\\377\\377'; tail -c +25 a.gz", 0,
         "the compressed data is damaged ("},
    };
    // gzip -k keeps a and b, so each case compresses them afresh and removes a.gz and b.gz
    // afterwards.
    const std::string inFolder = "cd '" + folder.Path().string() + "' && gzip -n -k a b && ";
    for (const auto& c : cases) {
        const std::filesystem::path file = folder.Path() / "records.gz";
        ASSERT_EQ(ChildProcess("/bin/sh", {"-c", inFolder + "{ " + c.Make + "; } > records.gz; rm a.gz b.gz"})
                      .Wait()
                      .ExitCode,
                  0)
            << c.What;
        RecordsReport report;
        std::vector<std::string> warnings;
        RecordsInput input(file.string());
        // A damaged file gives no rows at all, even where its first member is whole, as in the CRC
        // and cut-short cases.
        report.Add("records.gz", input, warnings);
        // Only the start of the problem text is compared, so the deflate case can leave zlib's own
        // wording open.
        EXPECT_EQ(input.Problem().rfind(c.Problem, 0), 0u) << c.What << ": " << input.Problem();
        // A whole file reports no problem, and any damage reports one.
        EXPECT_EQ(c.Problem.empty(), input.Problem().empty()) << c.What << ": " << input.Problem();
        const std::string csv = report.Csv();
        // One header line plus the expected rows.
        EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + c.Rows) << c.What << csv;
    }
}

} // namespace
} // namespace kv::test
