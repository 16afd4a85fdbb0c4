// 9: a station's start-up, timed from its start to its "watching" line, when it takes devices, on records
// files written here as the stations write them: one kept for long (1 GB of past days' records and a few
// of today's), and a busy day's shared file (300 MB of today's records from 40 stations), of which only
// this station's records are read.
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
// About 300 MB of today's records, from 40 stations' 640 sockets: seven and a half hours of the day.
constexpr int BusyDayRecords = 380000;
constexpr int BusyDayStations = 40;
constexpr double BusyDayGoalMs = 1000;
// A slow start is still measured, up to this.
constexpr auto BusyDayLimit = seconds(30);

// The local day's start.
std::time_t Midnight() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

struct StartTimes {
    std::string Failure;
    std::vector<double> Ms;
};

// kvuploader-cli station --watch on the records file as `station`, started settings.Repeats times.
StartTimes TimeStarts(const Settings& settings, const std::string& records, const std::string& station,
                      seconds limit) {
    StartTimes starts;
    const std::string folder = settings.Temp + "/devices";
    std::filesystem::create_directories(folder);
    for (int k = 0; k < settings.Repeats; ++k) {
        Progress("kvuploader-cli station start " + std::to_string(k + 1));
        ChildProcess child;
        const Clock::time_point start = Clock::now();
        if (!child.Start(
                {settings.Cli, "station", "--watch", folder, "--records", records, "--station", station},
                {.Environment = settings.Environment}) ||
            !child.WaitForError("watching " + folder, limit)) {
            starts.Failure = child.Failure().empty() ? Describe(child) + " " + child.Err() : child.Failure();
            return starts;
        }
        starts.Ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        child.Stop();
    }
    return starts;
}

// "12.3 ms to its "watching" line (median of 7 starts, 11.0 to 14.2 ms; 1.00 GB file)"
std::string Measured(const std::vector<double>& ms, std::uintmax_t bytes) {
    return Printf("%.1f ms to its \"watching\" line (median of %zu starts, %.1f to %.1f ms; %.2f GB file)",
                  Median(ms), ms.size(), *std::min_element(ms.begin(), ms.end()),
                  *std::max_element(ms.begin(), ms.end()), static_cast<double>(bytes) / 1e9);
}

void LongKeptFile(const Settings& settings, FigureTable& table) {
    const std::string figure = "9 start-up, kvuploader-cli station --watch, 1 GB records file";
    Progress("writing 1 GB of records of past days and a few of today");
    const std::string path = settings.Temp + "/records.jsonl";
    const std::time_t today = Midnight();
    const std::uintmax_t bytes = WriteLineRecords(
        path, {{PastRecords, today - PastRecords * 45L / 64 - 60}, {TodaysRecords, today + 60}});
    if (bytes == 0)
        return table.Fail(figure, "cannot write " + path);
    // A name of its own: a station of the host's name may run beside the benchmark.
    const StartTimes starts =
        TimeStarts(settings, path, "bench-startup-" + std::to_string(getpid()), StartLimit);
    std::filesystem::remove(path);
    if (!starts.Failure.empty())
        return table.Fail(figure, starts.Failure);
    table.Add(figure, Measured(starts.Ms, bytes), "under 100 ms", Verdict(Median(starts.Ms) < GoalMs));
}

// The station is one of the 40 that share the file: a fortieth of the day's records are its own.
void BusyDay(const Settings& settings, FigureTable& table) {
    const std::string figure = "9 start-up, busy day: 300 MB of today's records from 40 stations, one file";
    Progress("writing 300 MB of today's records from 40 stations");
    const std::string path = settings.Temp + "/records.jsonl";
    const std::uintmax_t bytes = WriteLineRecords(path, {{BusyDayRecords, Midnight() + 60, BusyDayStations}});
    if (bytes == 0)
        return table.Fail(figure, "cannot write " + path);
    const StartTimes starts = TimeStarts(settings, path, "line3-s7", BusyDayLimit);
    std::filesystem::remove(path);
    if (!starts.Failure.empty())
        return table.Fail(figure, starts.Failure);
    table.Add(figure, Measured(starts.Ms, bytes), "under 1 s", Verdict(Median(starts.Ms) < BusyDayGoalMs));
}

} // namespace

void StartupFigure(const Settings& settings, FigureTable& table) {
    LongKeptFile(settings, table);
    BusyDay(settings, table);
}

} // namespace kv::bench
