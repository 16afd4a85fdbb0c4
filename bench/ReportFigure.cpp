// 8: `report` at a line's scale: a records file of 1,000,000 records of 700,000 receivers, written here as
// the station writes them (schema 3, every field filled), read by kvuploader-cli report for the summary and
// for --by unit_serial: their speed and peak memory. jq and Miller, where installed, read the same file in
// the same run as the peers' rows: jq counting the outcomes, Miller counting the distinct serials.
#include "Figures.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace kv::bench {

namespace {

constexpr int RecordCount = 1000000;

// A pseudo-random 64-bit number of k (splitmix64), for record ids that look like the station's.
std::uint64_t Mixed(std::uint64_t k) {
    k += 0x9e3779b97f4a7c15ull;
    k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
    k = (k ^ (k >> 27)) * 0x94d049bb133111ebull;
    return k ^ (k >> 31);
}

// 64 sockets on four stations end a unit every 45 s each, from 2026-12-01 on. Of ten records, seven are
// receivers seen for the first time, three of which fail; the other three are those three's retries,
// which complete. Returns the file's size, 0 when it could not be written.
std::uintmax_t WriteRecords(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file)
        return 0;
    const char* failures[] = {"stalled", "port-lost", "no-firmware"};
    const char* details[] = {"stalled: no answer from the receiver for 10 s at block address 480",
                             "port lost: /dev/ttyUSB3 went away at block address 1900",
                             "no firmware fits part number 4139"};
    int receivers = 0;
    for (int i = 0; i < RecordCount; ++i) {
        const int slot = i % 10;
        const bool retry = slot >= 7;
        const bool failed = slot == 1 || slot == 3 || slot == 5;
        const int receiver = retry ? receivers - 6 + (slot - 7) * 2 : receivers++;
        const int socket = i % 64;
        const long second = i * 45L / 64;
        const std::uint64_t id = Mixed(i), more = Mixed(i + RecordCount);
        std::fprintf(
            file.get(),
            R"({"time":"2026-12-%02ldT%02ld:%02ld:%02ldZ",)"
            R"("device":"/dev/serial/by-id/usb-Example_Adapter_A%04d-if00-port0","tty":"/dev/ttyUSB%d",)"
            R"("socket":"pci-0000:00:14.0-usb-0:1.%d:1.0-port0","usb":{"vendor":"0403","product":"6001",)"
            R"("manufacturer":"Example","model":"USB Serial","serial":"A%04d"},"part_number":"4139",)"
            R"("image":"ImageQ87B","firmware":"/srv/fw/ImageQ87B.bin",)"
            R"("sha256":"f432222f04db3b8eba331ba21ce0ad84a682e4d79768bd330038e8626f62469a","bytes":79335,)"
            R"("blocks":615,"seconds":%.1f,"outcome":"%s","detail":"%s","schema":3,)"
            R"("record_id":"%08x-%04x-4%03x-%04x-%012llx","station":"line3-s%d",)"
            R"("tool_version":"kvuploader-cli 6.5.2.8","operator":"Ann Li","work_order":"WO-4711",)"
            R"("unit_serial":"KV2026%06d","attempt":%d,"baud":115200,"handshake_seconds":3.2,)"
            R"("transfer_seconds":%.1f})"
            "\n",
            1 + second / 86400, second % 86400 / 3600, second % 3600 / 60, second % 60, socket, socket % 16,
            socket % 16 + 1, socket, failed ? 12.4 : 41.3, failed ? failures[i / 10 % 3] : "completed",
            failed ? details[i / 10 % 3] : "", static_cast<unsigned>(id >> 32),
            static_cast<unsigned>(id >> 16 & 0xffff), static_cast<unsigned>(id & 0xfff),
            static_cast<unsigned>(0x8000 | (more >> 48 & 0x3fff)),
            static_cast<unsigned long long>(more & 0xffffffffffffull), socket / 16 + 1, receiver,
            retry ? 2 : 1, failed ? 8.9 : 37.9);
    }
    if (std::fflush(file.get()) != 0)
        return 0;
    return std::filesystem::file_size(path);
}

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
    const std::uintmax_t bytes = WriteRecords(path);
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
