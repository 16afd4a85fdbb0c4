/*
 * Builds the shift report as one HTML string. It holds a fixed head with its style and content
 * policy, the span line, the summary table, the chart canvases, the tally's numbers as a JSON data
 * block, the inlined chart library, and the script that draws the charts. The order of the script
 * elements matters: the drawing script reads the data block by its id and calls Chart, so both
 * must come before it. Record text reaches the table through Escaped and the JSON through
 * PageData's escapes, and InlineScript keeps the library from closing its own element.
 */
#include "report/ReportHtml.h"

#include "platform/OsResult.h"
#include "platform/UniqueFd.h"
#include "report/ReportData.h"
#include "report/ReportOutput.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// 16 << 20 is 16 × 1,048,576 bytes, the largest file size ReadChartLibrary accepts.
constexpr off_t MostLibraryBytes = 16 << 20;

// Nothing may be fetched: scripts and styles only from the page itself.
constexpr const char* PageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Shift report</title>
<style>
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 72em; padding: 0 1em; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
p.span { color: #555; margin-top: 0; }
table.summary { border-collapse: collapse; margin: 1em 0 1.5em; }
table.summary th, table.summary td { text-align: left; padding: 0.2em 1.2em 0.2em 0; vertical-align: top; }
table.summary th { font-weight: 600; }
table.summary tr.indented th { font-weight: normal; padding-left: 1.5em; }
.charts { display: grid; grid-template-columns: repeat(auto-fit, minmax(32em, 1fr)); gap: 1.5em; }
figure { margin: 0; }
figcaption { font-weight: 600; margin-bottom: 0.4em; }
.chart { position: relative; height: 18em; }
</style>
</head>
<body>
<h1>Shift report</h1>
)";

// Each canvas id here is the one PageScript passes to draw. If an id is renamed on only one side,
// that chart loses its canvas.
constexpr const char* PageCharts = R"(<div class="charts">
<figure><figcaption>Units per hour (UTC)</figcaption><div class="chart"><canvas id="units-per-hour"></canvas></div></figure>
<figure><figcaption>First-pass yield per hour (UTC)</figcaption><div class="chart"><canvas id="yield-per-hour"></canvas></div></figure>
<figure><figcaption>First-pass yield per station</figcaption><div class="chart"><canvas id="yield-per-station"></canvas></div></figure>
<figure><figcaption>Failures by outcome</figcaption><div class="chart"><canvas id="failure-reasons"></canvas></div></figure>
<figure><figcaption>Transfer seconds of the completed units</figcaption><div class="chart"><canvas id="transfer-seconds"></canvas></div></figure>
</div>
)";

// Draws every chart from the data block, at once (no animation), so that a printed or captured page
// shows them whole.
constexpr const char* PageScript = R"((function () {
'use strict';
var data = JSON.parse(document.getElementById('report-data').textContent);
var completed = '#2e7d32', failed = '#c62828', passes = '#1565c0';
Chart.defaults.animation = false;
Chart.defaults.maintainAspectRatio = false;
function percent(row) {
  return row.first_attempts > 0 ? Math.round(1000 * row.first_passes / row.first_attempts) / 10 : null;
}
function column(rows, pick) { return rows.map(pick); }
function yieldOptions(rows) {
  return {
    scales: {y: {min: 0, max: 100, title: {display: true, text: 'first-pass yield, %'}}},
    plugins: {legend: {display: false}, tooltip: {callbacks: {footer: function (items) {
      var row = rows[items[0].dataIndex];
      return row.first_passes + ' of ' + row.first_attempts + ' first attempts';
    }}}}
  };
}
function draw(id, config) { new Chart(document.getElementById(id), config); }
var hours = column(data.hours, function (h) { return h.hour; });
draw('units-per-hour', {type: 'bar', data: {labels: hours, datasets: [
  {label: 'completed', backgroundColor: completed, data: column(data.hours, function (h) { return h.completed; })},
  {label: 'failed', backgroundColor: failed,
   data: column(data.hours, function (h) { return h.units - h.completed; })}]},
  options: {scales: {x: {stacked: true}, y: {stacked: true, beginAtZero: true, title: {display: true, text: 'units'}}}}});
draw('yield-per-hour', {type: 'line', data: {labels: hours, datasets: [{label: 'first-pass yield',
  borderColor: passes, backgroundColor: passes, spanGaps: true, data: column(data.hours, percent)}]},
  options: yieldOptions(data.hours)});
draw('yield-per-station', {type: 'bar', data: {
  labels: column(data.stations, function (s) { return s.station; }),
  datasets: [{label: 'first-pass yield', backgroundColor: passes, data: column(data.stations, percent)}]},
  options: yieldOptions(data.stations)});
draw('failure-reasons', {type: 'bar', data: {labels: column(data.failures, function (f) { return f.outcome; }),
  datasets: [{label: 'units', backgroundColor: failed, data: column(data.failures, function (f) { return f.units; })}]},
  options: {indexAxis: 'y', scales: {x: {beginAtZero: true, title: {display: true, text: 'units'}}},
            plugins: {legend: {display: false}}}});
var bins = data.transfer_seconds.bins;
draw('transfer-seconds', {type: 'bar', data: {labels: column(bins, function (b) { return b.label; }),
  datasets: [{label: 'completed units', backgroundColor: completed, barPercentage: 1, categoryPercentage: 0.95,
              data: column(bins, function (b) { return b.units; })}]},
  options: {scales: {y: {beginAtZero: true, title: {display: true, text: 'units'}}},
            plugins: {legend: {display: false}}}});
})();
)";

// Text as HTML shows it, in an element or an attribute.
std::string Escaped(std::string_view text) {
    // Each of the five characters that can end an element or a quoted attribute becomes its
    // entity, and every other byte, UTF-8 included, is copied as is. For example, a<b & "c"
    // becomes a&lt;b &amp; &quot;c&quot;.
    std::string html;
    html.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += c;
        }
    }
    return html;
}

// The library as the text of a <script> element: a "</script" in it (in a string, a comment) would end the
// element, so its "/" is escaped, which means the same there.
std::string InlineScript(std::string_view library) {
    std::string text;
    text.reserve(library.size());
    // Every byte is copied. When a '<' is followed by '/' and then the letters of script in any
    // case, a backslash is added after the '<', so </Script> becomes <\/Script>.
    for (std::size_t at = 0; at < library.size(); ++at) {
        text += library[at];
        if (library[at] != '<' || at + 7 >= library.size() || library[at + 1] != '/')
            continue;
        // The check before this line leaves at least six bytes after at + 2, so word always holds
        // six letters.
        std::string word(library.substr(at + 2, 6));
        for (char& c : word)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (word == "script")
            text += '\\';
    }
    return text;
}

// Builds the units' first and last times, then the window in force. With both bounds it ends ";
// records at or after A and before B UTC.", and with only Until it ends "; before B UTC.".
std::string SpanLine(const RecordTally& tally, const PageWindow& window) {
    const char* format = "%Y-%m-%d %H:%M:%S";
    std::string line = "<p class=\"span\">";
    if (tally.Units() > 0)
        line += "Units from " + UtcText(tally.First(), format) + " to " + UtcText(tally.Last(), format) +
                " UTC (the first unit's start to the last one's end)";
    else
        line += "No units";
    // The units' times are written only when there are units; otherwise the line says "No units".
    if (window.Since)
        line += "; records at or after " + UtcText(*window.Since, format);
    if (window.Until)
        line += std::string(window.Since ? " and" : ";") + " before " + UtcText(*window.Until, format);
    // "UTC" is added once, after the window's last time; the units' times carry their own.
    return line + (window.Since || window.Until ? " UTC" : "") + ".</p>\n";
}

// Name and value both pass through Escaped, since outcome and image names come from the tally. The
// indented rows are the per-image ones.
std::string SummaryTable(const RecordTally& tally, const RecordTally::Yield& yield) {
    std::string table = "<table class=\"summary\">\n";
    for (const SummaryRow& row : SummaryRows(tally, yield))
        table += std::string(row.Indented ? "<tr class=\"indented\">" : "<tr>") + "<th>" + Escaped(row.Name) +
                 "</th><td>" + Escaped(row.Value) + "</td></tr>\n";
    return table + "</table>\n";
}

} // namespace

// Returns the text, or empty text with a Problem. A failed open or fstat gives the reason OsResult
// reports, a directory or device is refused, and a file above 16 MiB is refused before anything is
// read.
ChartLibrary ReadChartLibrary(const std::string& path) {
    // Not blocking: a FIFO in its place is refused, never waited on.
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat facts {};
    // fstat works on the descriptor already opened, so the type and size checked belong to the
    // very file that is read.
    if (!file.IsOpen() || fstat(file.Get(), &facts) != 0)
        return {{}, OsResult::Failed("open").Reason()};
    if (!S_ISREG(facts.st_mode))
        return {{}, "not a regular file"};
    // A file of exactly 16 MiB passes.
    if (facts.st_size > MostLibraryBytes)
        return {{}, "larger than 16 MiB"};
    ChartLibrary library;
    // The string is sized from fstat, and the loop reads until it is full. Short reads are
    // continued and EINTR is retried.
    library.Text.resize(static_cast<std::size_t>(facts.st_size));
    std::size_t got = 0;
    while (got < library.Text.size()) {
        const ssize_t part = ::read(file.Get(), library.Text.data() + got, library.Text.size() - got);
        if (part < 0 && errno == EINTR)
            continue;
        // A read returning 0 before the string is full means the file shrank after fstat; that is
        // reported rather than returning a short text.
        if (part <= 0)
            return {{}, part < 0 ? OsResult::Failed("read").Reason() : "it ends before its size"};
        got += static_cast<std::size_t>(part);
    }
    return library;
}

std::string ReportPage(const RecordTally& tally, const std::string& chartLibrary, const PageWindow& window) {
    // FirstPasses is computed once and shared by the table and the data block, so their figures
    // agree.
    const RecordTally::Yield yield = tally.FirstPasses();
    std::string page = PageHead;
    page += SpanLine(tally, window);
    page += SummaryTable(tally, yield);
    page += PageCharts;
    // PageData turns <, > and & into escapes, so no record text inside the JSON can close this
    // element.
    page += "<script type=\"application/json\" id=\"report-data\">" + PageData(tally, yield) + "</script>\n";
    // The library's element sits after the data block and before PageScript, which needs Chart
    // defined when it runs.
    page += "<script>\n" + InlineScript(chartLibrary) + "\n</script>\n";
    page += std::string("<script>\n") + PageScript + "</script>\n</body>\n</html>\n";
    return page;
}

} // namespace kv
