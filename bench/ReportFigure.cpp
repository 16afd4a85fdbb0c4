// 8: `report` at a line's scale: a records file of 1,000,000 records of 100,000 units, written here as the
// station writes them (schema 3), read by kvuploader-cli report for its speed and peak memory.
#include "Figures.h"

#include <cstdio>
#include <filesystem>
#include <memory>

namespace kv::bench {

namespace {

constexpr int RecordCount = 1000000;
constexpr int UnitCount = 100000;

// Each unit is updated ten times over the shift: ten passes over the units, one record a minute per socket
// of 64; every seventh record stalled. Returns the file's size, 0 when it could not be written.
std::uintmax_t WriteRecords(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file)
        return 0;
    for (int i = 0; i < RecordCount; ++i) {
        const int unit = i % UnitCount, socket = i % 64;
        const long minute = i / 64;
        const bool stalled = i % 7 == 3;
        std::fprintf(
            file.get(),
            R"({"time":"2026-01-%02ldT%02ld:%02ld:00Z","device":"/dev/ttyUSB%d","tty":"/dev/ttyUSB%d",)"
            R"("socket":"S%02d","usb":{"vendor":"0403","product":"6001","manufacturer":"Adapter maker",)"
            R"("model":"USB UART","serial":"AD%05d"},"part_number":"P-4933","image":"ImageQ87B",)"
            R"("firmware":"/srv/firmware/ImageQ87B_4.2.1.bin","sha256":)"
            R"("3f2a9c0e5b7d1e8f4a6c2b9d0e1f3a5c7b9d2e4f6a8c0b1d3e5f7a9c2b4d6e8f","bytes":1048576,)"
            R"("blocks":4096,"seconds":41.2,"outcome":"%s","detail":"%s","schema":3,)"
            R"("record_id":"4f1c2a7e-9b3d-4e85-a6c1-%012d","station":"line3","tool_version":"1.4.0",)"
            R"("operator":"shift-b","work_order":"WO-2026-0001","attempt":1,"baud":115200,)"
            R"("handshake_seconds":1.2,"transfer_seconds":39.8,"unit_serial":"SN%06d"})"
            "\n",
            1 + minute / 1440, minute / 60 % 24, minute % 60, socket, socket, socket, socket,
            stalled ? "stalled" : "completed", stalled ? "no answer to block 1201" : "", i, unit);
    }
    if (std::fflush(file.get()) != 0)
        return 0;
    return std::filesystem::file_size(path);
}

} // namespace

void ReportFigure(const Settings& settings, FigureTable& table) {
    const char* figure = "8 report: 1,000,000 records of 100,000 units";
    Progress("writing 1,000,000 records of 100,000 units");
    const std::string path = settings.Temp + "/line.jsonl";
    const std::uintmax_t bytes = WriteRecords(path);
    if (bytes == 0)
        return table.Fail(figure, "cannot write " + path);
    Progress("kvuploader-cli report on them");
    ChildProcess report;
    const Clock::time_point start = Clock::now();
    if (!report.Start({settings.Cli, "report", path}, {.Environment = settings.Environment}))
        return table.Fail(figure, report.Failure());
    if (!report.WaitUntil(start + seconds(300)))
        return table.Fail(figure, "kvuploader-cli report did not end within 300 s");
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::remove(path);
    if (report.ExitCode() != 0 || !report.Err().empty())
        return table.Fail(figure, Describe(report) + " " + report.Err());
    const double megabytes = static_cast<double>(bytes) / 1e6;
    const double rate = megabytes / elapsed;
    table.Add(std::string(figure) + ": speed",
              Printf("%.0f MB/s (%.0f MB in %.2f s)", rate, megabytes, elapsed), "at least 100 MB/s",
              Verdict(rate >= 100));
    const long peakKb = report.Usage().ru_maxrss;
    table.Add(std::string(figure) + ": peak RSS", Printf("%.1f MB", static_cast<double>(peakKb) / 1024),
              "under 128 MB", Verdict(peakKb < 128 * 1024));
}

} // namespace kv::bench
