// 9: a station's start-up with a records file kept for long: a 1 GB file of past days' records and a few
// of today's, written here as the stations write them, and kvuploader-cli station --watch on it, timed
// from its start to its "watching" line, when it takes devices.
#include "Figures.h"
#include "LineRecords.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::bench {

namespace {

// About 1 GB of records (790 bytes each), eleven days of them.
constexpr int PastRecords = 1270000;
constexpr int TodaysRecords = 20;
constexpr double GoalMs = 100;

// The local day's start.
std::time_t Midnight() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Returns the file's size, 0 when it could not be written.
std::uintmax_t WriteRecords(const std::string& path) {
    const std::time_t today = Midnight();
    return WriteLineRecords(
        path, {{PastRecords, today - PastRecords * 45L / 64 - 60}, {TodaysRecords, today + 60}});
}

} // namespace

void StartupFigure(const Settings& settings, FigureTable& table) {
    const std::string figure = "9 start-up, kvuploader-cli station --watch, 1 GB records file";
    Progress("writing 1 GB of records of past days and a few of today");
    const std::string path = settings.Temp + "/records.jsonl";
    const std::uintmax_t bytes = WriteRecords(path);
    if (bytes == 0)
        return table.Fail(figure, "cannot write " + path);
    const std::string folder = settings.Temp + "/devices";
    std::filesystem::create_directories(folder);
    // A name of its own: a station of the host's name may run beside the benchmark.
    const std::string station = "bench-startup-" + std::to_string(getpid());

    std::vector<double> times;
    for (int k = 0; k < settings.Repeats; ++k) {
        Progress("kvuploader-cli station start " + std::to_string(k + 1));
        ChildProcess child;
        const Clock::time_point start = Clock::now();
        if (!child.Start(
                {settings.Cli, "station", "--watch", folder, "--records", path, "--station", station},
                {.Environment = settings.Environment}) ||
            !child.WaitForError("watching " + folder, StartLimit)) {
            std::filesystem::remove(path);
            return table.Fail(figure, child.Failure().empty() ? Describe(child) + " " + child.Err()
                                                              : child.Failure());
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        child.Stop();
    }
    std::filesystem::remove(path);
    const double median = Median(times);
    table.Add(figure,
              Printf("%.1f ms to its \"watching\" line (median of %zu starts, %.1f to %.1f ms; %.2f GB file)",
                     median, times.size(), *std::min_element(times.begin(), times.end()),
                     *std::max_element(times.begin(), times.end()), static_cast<double>(bytes) / 1e9),
              "under 100 ms", Verdict(median < GoalMs));
}

} // namespace kv::bench
