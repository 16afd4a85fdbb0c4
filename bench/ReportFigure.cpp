// 8: `report` at a line's scale: a records file of 1,000,000 records of 700,000 receivers, written here as
// the station writes them (schema 3, every field filled), read by kvuploader-cli report for the summary and
// for --by unit_serial: their speed and peak memory; then its page (--html) against the summary's time, and
// the page opened in headless Chromium. jq and Miller, where installed, read the same file in the same run
// as the peers' rows: jq counting the outcomes, Miller counting the distinct serials.
#include "Figures.h"
#include "LineRecords.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace kv::bench {

namespace {

constexpr int RecordCount = 1000000;

constexpr std::time_t December2026 = 1796083200; // 2026-12-01T00:00:00Z, the records' first day

// The program's path in PATH; empty when it is not installed.
std::string Installed(const std::string& name) {
    std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string path = folder + "/" + name;
        if (!folder.empty() && access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

struct Reading {
    std::string Failure; // empty when the program read the whole file
    double Seconds = 0;  // on the clock
    double Cpu = 0;      // its own, user and system
    double PeakMb = 0;
    double Load = 0; // the machine's load average as it ended
};

Reading Read(const Settings& settings, const std::vector<std::string>& command) {
    ChildProcess child;
    Reading reading;
    const Clock::time_point start = Clock::now();
    if (!child.Start(command, {.Environment = settings.Environment})) {
        reading.Failure = child.Failure();
        return reading;
    }
    if (!child.WaitUntil(start + seconds(600))) {
        reading.Failure = command[0] + " did not end within 600 s";
        return reading;
    }
    reading.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (child.ExitCode() != 0 || !child.Err().empty())
        reading.Failure = Describe(child) + " " + child.Err();
    reading.Cpu = CpuSecondsOf(child.Usage());
    reading.PeakMb = static_cast<double>(child.Usage().ru_maxrss) / 1024;
    reading.Load = LoadAverage();
    return reading;
}

// The page of the records against the summary, in pairs run one after the other so that both see the same
// load: the page must take no more than a second beyond the summary. Then the page opened in Chromium.
void PageRows(const Settings& settings, const std::string& figure, const std::string& path,
              FigureTable& table) {
    const std::string page = settings.Temp + "/shift.html";
    std::vector<double> summaries, pages, beyond, peaks;
    for (int pair = 0; pair < 3; ++pair) {
        Progress("kvuploader-cli report, the summary and the page, pair " + std::to_string(pair + 1));
        const Reading summary = Read(settings, {settings.Cli, "report", path});
        const Reading written = Read(settings, {settings.Cli, "report", "--html", page, path});
        if (!summary.Failure.empty() || !written.Failure.empty())
            return table.Fail(figure + ", --html", summary.Failure + written.Failure);
        summaries.push_back(summary.Seconds);
        pages.push_back(written.Seconds);
        beyond.push_back(written.Seconds - summary.Seconds);
        peaks.push_back(written.PeakMb);
    }
    const double extra = Median(beyond);
    table.Add(
        figure + ", --html: the page written",
        Printf(
            "%.2f s against %.2f s for the summary: %+.2f s (median of 3 pairs); %.0f KB, peak RSS %.1f MB",
            Median(pages), Median(summaries), extra,
            static_cast<double>(std::filesystem::file_size(page)) / 1024, Median(peaks)),
        "the summary's time plus under 1 s", Verdict(extra < 1));
    if (access("/usr/bin/chromium", X_OK) != 0)
        return table.Note("8: chromium is not installed: the page is not opened");
    Progress("the page opened in headless Chromium");
    ChildProcess browser;
    if (!browser.Start({settings.OpenPage, page, "--chromium", "/usr/bin/chromium"}) ||
        !browser.WaitUntil(Clock::now() + seconds(120)) || browser.ExitCode() != 0)
        return table.Fail(figure + ", the page opened in Chromium", Describe(browser) + " " + browser.Err());
    // {"open_seconds": 0.412, ..., "start_seconds": 0.8}
    auto number = [&](const std::string& key) {
        const std::size_t at = browser.Out().find("\"" + key + "\":");
        return at == std::string::npos ? -1.0 : std::atof(browser.Out().c_str() + at + key.size() + 3);
    };
    const double opened = number("open_seconds");
    table.Add(figure + ", the page opened in headless Chromium",
              Printf("%.2f s from the navigation to every chart drawn (Chromium's own start: %.2f s)", opened,
                     number("start_seconds")),
              "under 3 s", Verdict(opened >= 0 && opened < 3));
}

std::string Speed(const Reading& reading, double megabytes) {
    return Printf("%.0f MB/s (%.2f s; %.2f s of CPU, %.0f MB/s; load average %.1f)",
                  megabytes / reading.Seconds, reading.Seconds, reading.Cpu, megabytes / reading.Cpu,
                  reading.Load);
}

} // namespace

void ReportFigure(const Settings& settings, FigureTable& table) {
    const std::string figure = "8 report: 1,000,000 records of 700,000 receivers";
    Progress("writing 1,000,000 records of 700,000 receivers");
    const std::string path = settings.Temp + "/line.jsonl";
    const std::uintmax_t bytes = WriteLineRecords(path, {{RecordCount, December2026}});
    if (bytes == 0)
        return table.Fail(figure, "cannot write " + path);
    const double megabytes = static_cast<double>(bytes) / 1e6;
    table.Note(Printf("8: the records file holds %.0f MB", megabytes));

    const struct {
        const char* What;
        std::vector<std::string> Options;
    } reports[] = {{"summary", {}}, {"--by unit_serial", {"--by", "unit_serial"}}};
    for (const auto& report : reports) {
        Progress(std::string("kvuploader-cli report, ") + report.What);
        std::vector<std::string> command{settings.Cli, "report"};
        command.insert(command.end(), report.Options.begin(), report.Options.end());
        command.push_back(path);
        const Reading reading = Read(settings, command);
        const std::string name = figure + ", " + report.What;
        if (!reading.Failure.empty()) {
            std::filesystem::remove(path);
            return table.Fail(name, reading.Failure);
        }
        table.Add(name + ": speed", Speed(reading, megabytes), "at least 300 MB/s",
                  Verdict(megabytes / reading.Seconds >= 300));
        table.Add(name + ": peak RSS", Printf("%.1f MB", reading.PeakMb), "under 128 MB",
                  Verdict(reading.PeakMb < 128));
    }
    PageRows(settings, figure, path, table);

    // The peers read the same file with their own means, for scale: no goal of ours.
    const struct {
        const char* What;
        const char* Program;
        std::vector<std::string> Arguments;
    } peers[] = {
        {"peer: jq counting the outcomes", "jq", {"-cn", "reduce inputs as $r ({}; .[$r.outcome] += 1)"}},
        {"peer: Miller counting the distinct serials",
         "mlr",
         {"--ijsonl", "--ojsonl", "count-distinct", "-f", "unit_serial"}},
    };
    for (const auto& peer : peers) {
        const std::string program = Installed(peer.Program);
        if (program.empty()) {
            table.Note(std::string("8: ") + peer.Program + " is not installed: no row for it");
            continue;
        }
        Progress(peer.What);
        std::vector<std::string> command{program};
        command.insert(command.end(), peer.Arguments.begin(), peer.Arguments.end());
        command.push_back(path);
        const Reading reading = Read(settings, command);
        if (!reading.Failure.empty()) {
            table.Note(std::string("8: ") + peer.What + " failed: " + reading.Failure);
            continue;
        }
        table.Add(figure + ", " + peer.What,
                  Speed(reading, megabytes) + Printf(", peak RSS %.1f MB", reading.PeakMb), "", "");
    }
    std::filesystem::remove(path);
}

} // namespace kv::bench
