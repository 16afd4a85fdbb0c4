// The shift report's page: its data block per hour and per station, the transfer histogram, what a
// record can put into the page (no element of its own, no end of a script), and the chart library read
// as data.
#include "TempFolder.h"
#include "report/RecordsReport.h"
#include "report/ReportHtml.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>

namespace kv::test {
namespace {

using Json = nlohmann::json;

const char* DataStart = "<script type=\"application/json\" id=\"report-data\">";

// A record of its own record_id: alike records are other units, not one read twice.
std::string PageRecord(const std::string& time, const std::string& station, const std::string& outcome,
                       Json transfer = nullptr) {
    static int units = 0;
    char id[40];
    std::snprintf(id, sizeof id, "6f1c2a4e-0000-4000-8000-%012d", ++units);
    return Json{{"schema", 2},          {"record_id", id},
                {"time", time},         {"station", station},
                {"device", "/d"},       {"socket", "s1"},
                {"image", "ImageQ87B"}, {"seconds", 40},
                {"outcome", outcome},   {"transfer_seconds", transfer}}
               .dump() +
           "\n";
}

// The page of the records, with `library` as the chart library.
std::string PageOf(const std::string& records, const std::string& library = "var Chart;") {
    ReportOptions options;
    options.Page = true;
    RecordsReport report(options);
    std::istringstream in(records);
    std::vector<std::string> warnings;
    report.Add("r.jsonl", in, warnings);
    return report.Page(library);
}

Json DataOf(const std::string& page) {
    const std::size_t start = page.find(DataStart);
    EXPECT_NE(start, std::string::npos);
    const std::size_t begin = start + std::string(DataStart).size();
    return Json::parse(page.substr(begin, page.find("</script>", begin) - begin));
}

std::size_t Occurrences(std::string text, const std::string& part) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// A retry follows a failure on the same station and socket, in record time: the hours and the stations
// count first attempts so, and add up to the summary's.
TEST(ReportPage, CountsUnitsAndFirstPassesPerHourAndPerStation) {
    const std::string records = PageRecord("2026-12-01T08:10:00Z", "L1", "completed") +
                                PageRecord("2026-12-01T08:20:00Z", "L1", "stalled") +
                                PageRecord("2026-12-01T08:40:00Z", "L2", "port-lost") +
                                PageRecord("2026-12-01T09:05:00Z", "L1", "completed") +
                                PageRecord("2026-12-01T09:20:00Z", "L2", "completed") +
                                PageRecord("2026-12-01T08:30:00Z", "L1", "completed") +
                                PageRecord("2026-12-01T11:00:00Z", "", "no-firmware");
    const Json data = DataOf(PageOf(records));
    EXPECT_EQ(data["hours"], Json::parse(R"([
        {"hour":"2026-12-01 08:00","units":4,"completed":2,"first_attempts":3,"first_passes":1},
        {"hour":"2026-12-01 09:00","units":2,"completed":2,"first_attempts":1,"first_passes":1},
        {"hour":"2026-12-01 11:00","units":1,"completed":0,"first_attempts":1,"first_passes":0}])"));
    EXPECT_EQ(data["stations"], Json::parse(R"([
        {"station":"-","units":1,"completed":0,"first_attempts":1,"first_passes":0},
        {"station":"L1","units":4,"completed":3,"first_attempts":3,"first_passes":2},
        {"station":"L2","units":2,"completed":1,"first_attempts":1,"first_passes":0}])"));
    EXPECT_EQ(data["first_pass"], Json::parse(R"({"passes":2,"attempts":5})"));
    EXPECT_EQ(data["failures"], Json::parse(R"([{"outcome":"no-firmware","units":1},
        {"outcome":"port-lost","units":1},{"outcome":"stalled","units":1}])"));
}

// The completed units' transfer seconds in bins of one round width over the middle 98 %; the few beyond
// fall into the first or the last bin, which say so. Failed units and records without the time are left out.
TEST(ReportPage, BinsTheTransferSecondsOfTheCompletedUnits) {
    const struct {
        const char* What;
        std::vector<Json> Seconds;
        Json Bins;
    } cases[] = {
        {"none", {nullptr, "12"}, Json::array()},
        {"all alike", {37.9, 37.9}, Json::parse(R"([{"label":"37.9–38 s","units":2}])")},
        {"spread over 150 s", {20, 95, 170}, Json::parse(R"([{"label":"20–40 s","units":1},
             {"label":"40–60 s","units":0},{"label":"60–80 s","units":0},{"label":"80–100 s","units":1},
             {"label":"100–120 s","units":0},{"label":"120–140 s","units":0},{"label":"140–160 s","units":0},
             {"label":"160–180 s","units":1}])")},
    };
    for (const auto& c : cases) {
        std::string records = PageRecord("2026-12-01T08:00:00Z", "L1", "stalled", 5);
        for (const Json& seconds : c.Seconds)
            records += PageRecord("2026-12-01T08:10:00Z", "L1", "completed", seconds);
        const Json transfers = DataOf(PageOf(records))["transfer_seconds"];
        EXPECT_EQ(transfers["bins"], c.Bins) << c.What;
    }
    // A hundred alike and one far beyond, above or below: that one is in the last or the first bin, which
    // says so.
    std::string alike;
    for (int i = 0; i < 100; ++i)
        alike += PageRecord("2026-12-01T08:10:00Z", "L1", "completed", 40);
    EXPECT_EQ(DataOf(PageOf(
                  alike + PageRecord("2026-12-01T09:10:00Z", "L1", "completed", 1e300)))["transfer_seconds"],
              Json::parse(R"({"units":101,"bins":[{"label":"40 s and over","units":101}]})"));
    EXPECT_EQ(
        DataOf(PageOf(alike + PageRecord("2026-12-01T09:10:00Z", "L1", "completed", -3)))["transfer_seconds"],
        Json::parse(R"({"units":101,"bins":[{"label":"under 40.1 s","units":101}]})"));
}

// Whatever a record holds is text on the page: escaped in the table, and in the data block unable to end
// its script element; the block still reads back to the record's very text.
TEST(ReportPage, ShowsWhatARecordHoldsAsTextOnly) {
    const std::string script = "</script><script>alert(1)</script><!--";
    const std::string markup = "<img src=x onerror=\"alert('&')\">";
    Json record = {{"schema", 2},           {"time", "2026-12-01T08:00:00Z"},
                   {"station", script},     {"device", "/d"},
                   {"image", markup},       {"seconds", 3},
                   {"outcome", "completed"}};
    Json failed = record;
    failed["outcome"] = script;
    const std::string page = PageOf(record.dump() + "\n" + failed.dump() + "\n", "var Chart = '</SCRIPT >';");
    // The page's own three scripts, and no other element a record could have opened.
    EXPECT_EQ(Occurrences(page, "<script"), 3u);
    EXPECT_EQ(Occurrences(page, "</script"), 3u);
    EXPECT_EQ(Occurrences(page, "<img"), 0u);
    EXPECT_EQ(Occurrences(page, "<!--"), 0u);
    EXPECT_NE(page.find("var Chart = '<\\/SCRIPT >';"), std::string::npos);
    EXPECT_NE(page.find("<th>&lt;img src=x onerror=&quot;alert(&#39;&amp;&#39;)&quot;&gt;</th>"),
              std::string::npos);
    const Json data = DataOf(page);
    EXPECT_EQ(data["stations"][0]["station"], script);
    EXPECT_EQ(data["failures"][0]["outcome"], script);
    EXPECT_EQ(data["images"][0]["image"], markup);
}

TEST(ReportPage, ReadsTheChartLibraryAsAFileOfBoundedSize) {
    TempFolder folder("kv-chart");
    const std::filesystem::path fifo = folder.Path() / "fifo", large = folder.Path() / "large.js";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(large).close();
    std::filesystem::resize_file(large, (16u << 20) + 1);
    std::ofstream(folder.Path() / "chart.js") << "var Chart;";
    const struct {
        std::filesystem::path Path;
        const char* Problem;
    } cases[] = {
        {folder.Path() / "absent.js", "No such file or directory"},
        {folder.Path(), "not a regular file"},
        {fifo, "not a regular file"},
        {large, "larger than 16 MiB"},
        {folder.Path() / "chart.js", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadChartLibrary(c.Path).Problem, c.Problem) << c.Path;
    EXPECT_EQ(ReadChartLibrary(folder.Path() / "chart.js").Text, "var Chart;");
}

} // namespace
} // namespace kv::test
