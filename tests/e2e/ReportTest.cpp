// `report` as an operator runs it: on a records file and its rotated siblings (the older ones compressed
// by gzip) named by one pattern, and with --since/--until days that are checked against the calendar; and
// its page, with the same numbers as its text, opened in a real browser with networking off.
#include "EndToEnd.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace kv::test {
namespace {

// Each call yields one complete schema-2 JSON line ending in a newline, so calls can be streamed
// one after another into a single records file. Only the time and the outcome vary; device, image
// and seconds are fixed.
std::string Record(const std::string& time, const std::string& outcome) {
    return R"({"schema":2,"time":")" + time +
           R"(","device":"A","image":"ImageQ87B","seconds":10,"outcome":")" + outcome +
           "\",\"detail\":\"\"}\n";
}

TEST_F(EndToEnd, ReportRefusesADayThatIsNotInTheCalendar) {
    const fs::path records = Folder / "records.jsonl";
    NotValidated(records); // records of an older schema, which the report reads
    std::ofstream(records) << Record("2026-12-01T00:00:00Z", "completed");
    // Each day is impossible in the calendar. February 2026 has 28 days because 2026 is not a leap
    // year. The third case checks that a full timestamp is judged by its date part, while the
    // message still echoes the argument exactly as given.
    const struct {
        const char* Option;
        const char* Day;
        const char* Error;
    } cases[] = {
        {"--until", "2026-11-31", "--until: 2026-11-31: November 2026 has 30 days"},
        {"--since", "2026-02-30", "--since: 2026-02-30: February 2026 has 28 days"},
        {"--since", "2026-02-29T08:00:00Z", "--since: 2026-02-29T08:00:00Z: February 2026 has 28 days"},
    };
    for (const auto& c : cases) {
        Finished result = ChildProcess(CLI_PATH, {"report", c.Option, c.Day, records.string()}, Options())
                              .Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << c.Day << result.Err;
        EXPECT_EQ(result.Out, "") << c.Day;
        // The check is a substring search, so the message may carry a program-name prefix in front
        // of it.
        EXPECT_NE(result.Err.find(c.Error), std::string::npos) << result.Err;
    }
}

// As logrotate leaves them: records.jsonl, records.jsonl.1, records.jsonl.2.gz; the shell expands the name.
TEST_F(EndToEnd, ReportReadsRotatedFilesCompressedOrNot) {
    const fs::path records = Folder / "records.jsonl";
    NotValidated(records);
    std::ofstream(records) << Record("2026-12-03T08:00:00Z", "completed");
    std::ofstream(records.string() + ".1") << Record("2026-12-02T08:00:00Z", "completed");
    // This file holds two records, one stalled and one completed, and is compressed below. The
    // rotated set then holds four records across a plain file, a numbered plain file and a gzip
    // file.
    std::ofstream(records.string() + ".2")
        << Record("2026-12-01T08:00:00Z", "stalled") << Record("2026-12-01T09:00:00Z", "completed");
    // -n keeps the original name and timestamp out of the gzip header. gzip replaces
    // records.jsonl.2 with records.jsonl.2.gz, which the next assertion confirms.
    Finished gzip = ChildProcess("/bin/sh", {"-c", "gzip -n '" + records.string() + ".2'"}).Wait();
    ASSERT_EQ(gzip.ExitCode, 0) << gzip.Err;
    ASSERT_TRUE(fs::exists(records.string() + ".2.gz"));

    // "$0" is bound to CLI_PATH. The unquoted * after the quoted path is expanded by the shell
    // into all three files, and exec makes the exit code the CLI's own.
    Finished result =
        ChildProcess("/bin/sh", {"-c", "exec \"$0\" report '" + records.string() + "'*", CLI_PATH}, Options())
            .Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    // rfind at position 0 only tests that the output starts with these lines. Four units, three
    // completed and one stalled; 2 of 3 is printed as 66.7 %.
    EXPECT_EQ(result.Out.rfind("units: 4\ncompleted: 3\nfailed: 1 (stalled 1)\n"
                               "first-pass yield: 66.7 % (2 of 3 first attempts)",
                               0),
              0u)
        << result.Out;
}

// Text no record may turn into markup or script on the page.
const std::string Scripted = "</script><script>alert(\"x\")</script>";
// Both strings hold characters HTML would parse (angle brackets, quotes, an ampersand), and each
// would open an alert dialog if run.
const std::string Markup = "<img src=x onerror=\"alert('&')\">";

// A morning on two stations and a third whose names and outcomes try to become markup: retries, failures,
// serials and transfer seconds.
std::string ShiftRecords() {
    // KV2 stalls and then completes, and KV3 is lost at 08:40 and completes at 10:20, so the
    // first-pass counts differ from the completed counts. The markup strings stand in the station,
    // image and outcome fields.
    const struct {
        const char* Time;
        std::string Station;
        const char* Serial;
        std::string Image;
        std::string Outcome;
        double Transfer;
    } units[] = {
        {"2026-12-01T08:05:00Z", "line3-s1", "KV1", "ImageQ87B", "completed", 37.5},
        {"2026-12-01T08:15:00Z", "line3-s1", "KV2", "ImageQ87B", "stalled", 9},
        {"2026-12-01T08:25:00Z", "line3-s1", "KV2", "ImageQ87B", "completed", 38.5},
        {"2026-12-01T08:40:00Z", "line3-s2", "KV3", "ImageQ87B", "port-lost", 2},
        {"2026-12-01T09:10:00Z", "line3-s2", "KV4", "PXA271+FPGA", "completed", 61},
        {"2026-12-01T09:30:00Z", Markup, "KV5", Markup, "completed", 40},
        {"2026-12-01T09:45:00Z", Scripted, "KV6", "ImageQ87B", Scripted, 3},
        {"2026-12-01T10:20:00Z", "line3-s1", "KV3", "ImageQ87B", "completed", 39},
        {"2026-12-01T10:50:00Z", "line3-s2", "KV7", "ImageQ87B", "no-firmware", 0},
    };
    std::string records;
    int number = 0;
    for (const auto& unit : units) {
        char id[40];
        // The id is a 24-character prefix plus the unit's number padded to 12 digits, e.g. unit 1
        // ends in 000000000001. That is 36 characters plus the terminator, which fits the 40-byte
        // buffer and keeps every record_id unique.
        std::snprintf(id, sizeof id, "6f1c2a4e-0000-4000-8000-%012d", ++number);
        // dump escapes the markup strings as JSON text. Seconds is the transfer time plus 3, e.g.
        // 37.5 gives 40.5.
        records += Json{{"schema", 3},
                        {"record_id", id},
                        {"time", unit.Time},
                        {"station", unit.Station},
                        {"device", "/dev/ttyUSB0"},
                        {"socket", "usb-0:1.1"},
                        {"unit_serial", unit.Serial},
                        {"image", unit.Image},
                        {"seconds", unit.Transfer + 3},
                        {"transfer_seconds", unit.Transfer},
                        {"outcome", unit.Outcome},
                        {"detail", ""}}
                       .dump() +
                   "\n";
    }
    return records;
}

// The page's data block.
Json DataBlock(const fs::path& page) {
    std::ifstream in(page);
    const std::string html(std::istreambuf_iterator<char>(in), {});
    const std::string start = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t begin = html.find(start);
    if (begin == std::string::npos)
        return Json();
    const std::size_t from = begin + start.size();
    // Ending at the first "</script>" after the opening tag works only if the page escapes the
    // Scripted record's own "</script>"; otherwise the cut falls inside the data and parsing
    // throws. If no closing tag is found, npos minus from makes substr take the rest of the page.
    return Json::parse(html.substr(from, html.find("</script>", from) - from));
}

// The Json value converts to double at the call. The 64-byte buffer holds any one number printed
// with these formats.
std::string Fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The summary's figures as the text report prints them, read back from the page's data block.
std::map<std::string, std::string> FiguresOfPage(const Json& data) {
    // The keys and spellings match what FiguresOfText builds, so the two maps can be compared
    // whole. A null rate prints as "-", and dump prints whole numbers without a decimal point.
    std::map<std::string, std::string> figures{
        {"units", data["units"].dump()},
        {"completed", data["completed"].dump()},
        {"failed", data["failed"].dump()},
        {"first passes",
         data["first_pass"]["passes"].dump() + " of " + data["first_pass"]["attempts"].dump()},
        {"units per hour", data["units_per_hour"].is_null() ? "-" : Fixed("%.1f", data["units_per_hour"])},
        {"span", Fixed("%.0f", data["span_seconds"])}};
    for (const Json& failure : data["failures"])
        figures["failed " + failure["outcome"].get<std::string>()] = failure["units"].dump();
    // The format, with two spaces before the parenthesis, reproduces the rest of the text report's
    // indented image line.
    for (const Json& image : data["images"])
        figures["image " + image["image"].get<std::string>()] =
            Fixed("%.1f s", image["mean_seconds"]) + "  (" + image["completed"].dump() + " completed)";
    return figures;
}

// The same figures from the text report's lines.
std::map<std::string, std::string> FiguresOfText(const std::string& text) {
    std::map<std::string, std::string> figures;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line without ": " keeps its whole text as the name and gets an empty value, so it
        // matches no branch unless it is indented.
        const std::size_t colon = line.find(": ");
        const std::string name = line.substr(0, colon),
                          value = colon == std::string::npos ? "" : line.substr(colon + 2);
        if (name == "units" || name == "completed")
            figures[name] = value;
        else if (name == "failed") {
            // For "3 (port-lost 1, stalled 2)" the total is "3". The pairs then read as
            // "port-lost"/"1," and "stalled"/"2)", and trimming at the comma or parenthesis leaves
            // "1" and "2".
            figures[name] = value.substr(0, value.find(' '));
            // "3 (port-lost 1, stalled 2)"
            std::istringstream outcomes(value.substr(value.find('(') + 1));
            for (std::string outcome, count; outcomes >> outcome >> count;)
                figures["failed " + outcome] = count.substr(0, count.find_first_of(",)"));
        } else if (name == "first-pass yield")
            figures["first passes"] =
                value.substr(value.find('(') + 1, value.find(" first") - value.find('(') - 1);
        else if (name == "units per hour") {
            // The rate is the first word of the value. The span is the text between "over " and "
            // s)".
            figures[name] = value.substr(0, value.find(' '));
            figures["span"] =
                value.substr(value.find("over ") + 5, value.find(" s)") - value.find("over ") - 5);
        } else if (line.starts_with("  ")) {
            // The gap is the first double space after the two-space indent, so image names
            // containing single spaces stay whole.
            const std::size_t gap = line.find("  ", 2);
            figures["image " + line.substr(2, gap - 2)] = line.substr(gap + 2);
        }
    }
    return figures;
}

// The page holds the text report's numbers, whatever window of time both are given.
TEST_F(EndToEnd, ReportPageHoldsTheTextReportsNumbers) {
    const fs::path records = Folder / "records.jsonl", page = Folder / "shift.html";
    NotValidated(records);
    std::ofstream(records) << ShiftRecords();
    // Three windows: every record, a window cutting off the first and last units, and a day after
    // all records, so both reports cover none of them.
    const std::vector<std::vector<std::string>> windows = {
        {},
        {"--since", "2026-12-01T08:30:00Z", "--until", "2026-12-01T10:30:00Z"},
        {"--since", "2026-12-02"}};
    for (const std::vector<std::string>& window : windows) {
        std::vector<std::string> text{"report"}, html{"report", "--html", page.string()};
        // Both argument lists get the same window and file, so the two runs differ only in --html.
        for (auto* arguments : {&text, &html}) {
            arguments->insert(arguments->end(), window.begin(), window.end());
            arguments->push_back(records.string());
        }
        const Finished told = ChildProcess(CLI_PATH, text, Options()).Wait(std::chrono::seconds(30));
        const Finished wrote = ChildProcess(CLI_PATH, html, Options()).Wait(std::chrono::seconds(30));
        const std::string what = window.empty() ? "every record" : window[1];
        ASSERT_EQ(told.ExitCode, 0) << told.Err;
        ASSERT_EQ(wrote.ExitCode, 0) << wrote.Err;
        EXPECT_EQ(wrote.Out, "") << what;
        // The same warning for the outcome no station writes.
        EXPECT_EQ(wrote.Err, told.Err) << what;
        const std::map<std::string, std::string> fromText = FiguresOfText(told.Out);
        // At least the six fixed figures must parse from the text, so a text report the parser
        // cannot read is caught rather than compared as near-empty.
        EXPECT_GE(fromText.size(), 6u) << told.Out;
        EXPECT_EQ(FiguresOfPage(DataBlock(page)), fromText) << what << "\n" << told.Out;
    }
}

// Headless Chromium, offline, opens the page as a person would: every chart drawn, nothing fetched, no
// error, and whatever the records held shown as text, never run.
TEST_F(EndToEnd, ReportPageDrawsEveryChartOfflineInChromium) {
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps test): the page is not opened";
    const fs::path records = Folder / "records.jsonl", page = Folder / "shift.html";
    NotValidated(records);
    std::ofstream(records) << ShiftRecords();
    const Finished wrote =
        ChildProcess(CLI_PATH, {"report", "--html", page.string(), records.string()}, Options()).Wait();
    ASSERT_EQ(wrote.ExitCode, 0) << wrote.Err;
    // The script prints one JSON object with the canvases, errors, dialogs, requests and visible
    // text it saw.
    const Finished opened =
        ChildProcess(SOURCE_DIR "/scripts/open-page", {page.string(), "--chromium", "/usr/bin/chromium"})
            .Wait(std::chrono::seconds(120));
    ASSERT_EQ(opened.ExitCode, 0) << opened.Err;
    const Json seen = Json::parse(opened.Out);
    std::vector<std::string> drawn;
    for (const Json& canvas : seen["canvases"]) {
        // A painted count above 1000 per canvas rejects a chart that was created but left blank.
        EXPECT_GT(canvas["painted"].get<int>(), 1000) << canvas;
        drawn.push_back(canvas["id"]);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"units-per-hour", "yield-per-hour", "yield-per-station",
                                               "failure-reasons", "transfer-seconds"}));
    EXPECT_EQ(seen["errors"], Json::array());
    // An empty dialogs list means neither alert in the records was run.
    EXPECT_EQ(seen["dialogs"], Json::array());
    // The only request is the page itself, so the chart library must be inlined rather than
    // fetched.
    EXPECT_EQ(seen["requests"], Json::array({"file://" + fs::canonical(page).string()}));
    const std::string text = seen["text"];
    // The raw markup strings appear in the visible text, which shows they were rendered as text.
    for (const std::string& shown : {Scripted, Markup, std::string("first-pass yield")})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " in\n" << text;
}

// Without its chart library there is no page: said with the library's path before any record is read.
TEST_F(EndToEnd, ReportPageNeedsTheChartLibrary) {
    if (getuid() != 0 || ChildProcess("/usr/bin/unshare", {"--mount", "true"}).Wait().ExitCode != 0)
        GTEST_SKIP() << "hiding the chart library needs a mount namespace, which needs root";
    const fs::path records = Folder / "records.jsonl", page = Folder / "shift.html", empty = Folder / "empty";
    NotValidated(records);
    std::ofstream(records) << ShiftRecords();
    fs::create_directory(empty);
    // In a private mount namespace, an empty directory is bound over the chart library's folder,
    // so the file is missing only for this child. "$0" through "$3" are the CLI, the empty folder,
    // the page and the records.
    const Finished result =
        ChildProcess(
            "/usr/bin/unshare",
            {"--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount --bind \"$1\" /usr/share/javascript/chart.js && exec \"$0\" report --html \"$2\" \"$3\"",
             CLI_PATH, empty.string(), page.string(), records.string()},
            Options())
            .Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Err,
              "kvuploader-cli: cannot read the chart library /usr/share/javascript/chart.js/chart.min.js: "
              "No such file or directory (Debian's libjs-chart.js installs it)\n");
    // The failure comes before the page is created, so no partial page is left behind.
    EXPECT_FALSE(fs::exists(page));
}

// A compressed file that is damaged or cut short is no part of a report: the report ends with exit 1,
// naming the file and what zlib found, and prints no row of it (nor a summary that would lack it).
TEST_F(EndToEnd, ReportRefusesADamagedOrCutShortCompressedFile) {
    const fs::path good = Folder / "records.jsonl", records = Folder / "records.jsonl.1.gz";
    NotValidated(good);
    std::ofstream(good) << Record("2026-12-02T08:00:00Z", "completed");
    // The plain "old" file is recompressed for each case; -k keeps it and -f overwrites the
    // previous old.gz.
    std::ofstream(Folder / "old") << Record("2026-12-01T08:00:00Z", "stalled")
                                  << Record("2026-12-01T09:00:00Z", "completed");
    const struct {
        const char* What;
        const char* Damage; // of old.gz, into the rotated file
        const char* Problem;
    } cases[] = {
        {"a CRC-32 that does not match",
         "head -c -8 old.gz; tail -c 8 old.gz | tr '\\000-\\377' '\\001-\\377\\000'",
         "the compressed data is damaged (incorrect data check)"},
        {"cut short", "head -c -5 old.gz", "the compressed data ends early (unexpected end of file)"},
    };
    for (const auto& c : cases) {
        const std::string make = "cd '" + Folder.string() + "' && gzip -n -k -f old && { " + c.Damage +
                                 "; } > '" + records.string() + "'";
        ASSERT_EQ(ChildProcess("/bin/sh", {"-c", make}).Wait().ExitCode, 0) << c.What;
        // Both the CSV and the text format are checked against each damaged file.
        for (const std::vector<std::string>& format :
             {std::vector<std::string>{"--csv"}, std::vector<std::string>{}}) {
            std::vector<std::string> arguments{"report"};
            arguments.insert(arguments.end(), format.begin(), format.end());
            arguments.insert(arguments.end(), {good.string(), records.string()});
            const Finished result =
                ChildProcess(CLI_PATH, arguments, Options()).Wait(std::chrono::seconds(30));
            EXPECT_EQ(result.ExitCode, 1) << c.What << result.Err;
            EXPECT_NE(result.Err.find("cannot read the records file " + records.string() + ": " + c.Problem),
                      std::string::npos)
                << c.What << result.Err;
            // The good file's row alone, after the header; no summary.
            EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), format.empty() ? 0 : 2)
                << c.What << result.Out;
            // No row of the damaged file reaches the output; "stalled" appears only in it.
            EXPECT_EQ(result.Out.find("stalled"), std::string::npos) << c.What << result.Out;
        }
    }
}

} // namespace
} // namespace kv::test
