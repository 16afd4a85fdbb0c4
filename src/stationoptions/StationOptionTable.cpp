#include "stationoptions/StationOptionTable.h"

#include "serial/LineSettings.h"
#include "stationoptions/StationConfigFile.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kv {

namespace {

// The help of the options whose words are the same for every front end and command.
namespace Help {
constexpr const char* Units = "with --watch: end after N units";
constexpr const char* Stall = "per unit, as for update (default 10)";
constexpr const char* Timeout = "bound on each unit's run";
constexpr const char* FirmwareDir = "load <Name>.bin firmware files from DIR";
constexpr const char* SumsKey =
    "take the checksum list only with a valid Ed25519 signature (<list>.sig) by the public key in KEY "
    "(or by one of the .pem keys in the folder KEY)";
constexpr const char* Station = "the station's name in records (default: the host name)";
constexpr const char* Operator = "the operator's name in records";
constexpr const char* WorkOrder = "the work order in records";
constexpr const char* OnResult =
    "run /bin/sh -c CMD for each record, the record on its stdin (stopped after 30 s)";
constexpr const char* Post = "send each record to URL (HTTP POST of its JSON line)";
constexpr const char* PostCa = "trust the CA certificates in FILE for --post";
constexpr const char* Spool =
    "keep records the server has not taken in DIR (default $XDG_STATE_HOME/kvuploader/spool)";
constexpr const char* Scans =
    "read scanned serial numbers from standard input, one per line (a scanner typing "
    "into the terminal, or a pipe)";
constexpr const char* Scanner =
    "read scanned serial numbers from the serial scanner on DEVICE, one per line (DEVICE is never a unit)";
constexpr const char* ScannerBaud = "the scanner's line speed (default 9600)";
constexpr const char* RequireSerial =
    "start a unit only once its label was scanned; a unit plugged in before waits for its scan";
constexpr const char* SerialPattern =
    "take only scans that match RE whole (ECMAScript regular expression); others are refused";
constexpr const char* Metrics =
    "write the station's metrics to FILE in Prometheus' text format, after each unit and every 15 s";
} // namespace Help

// A path that names nothing: an empty --records.
const CLI::Validator NamesAFile([](std::string& path) { return path.empty() ? "names no file" : ""; }, "");

} // namespace

CLI::Validator Unnamed(CLI::Validator check) {
    check.description("");
    return check;
}

const CLI::Validator LineSpeed(
    [](std::string& text) -> std::string {
        long baud = std::strtol(text.c_str(), nullptr, 10);
        return IsLineSpeed(static_cast<std::uint32_t>(baud)) ? std::string()
                                                             : "the line cannot run at " + text + " baud";
    },
    "");

void AddSumsOptions(CLI::App& command, std::string& sums, std::string& sumsKey, const std::string& sumsHelp) {
    command.add_option("--sums", sums, sumsHelp)->check(Unnamed(CLI::ExistingFile))->type_name("FILE");
    command.add_option("--sums-key", sumsKey, Help::SumsKey)
        ->check(Unnamed(CLI::ExistingPath))
        ->type_name("KEY");
}

void AddDeliveryOptions(CLI::App& command, DeliveryOptions& delivery) {
    command.add_option("--post", delivery.Post, Help::Post)->type_name("URL");
    command.add_option("--post-ca", delivery.PostCa, Help::PostCa)
        ->check(Unnamed(CLI::ExistingFile))
        ->type_name("FILE");
    command.add_option("--spool", delivery.Spool, Help::Spool)->type_name("DIR");
}

void AddRecordOptions(CLI::App& command, RecordOptions& recording) {
    command.add_option("--station", recording.Station, Help::Station)->type_name("NAME");
    command.add_option("--operator", recording.Operator, Help::Operator)->type_name("NAME");
    command.add_option("--work-order", recording.WorkOrder, Help::WorkOrder)->type_name("ID");
    command.add_option("--on-result", recording.OnResult, Help::OnResult)->type_name("CMD");
    AddDeliveryOptions(command, recording.Delivery);
    command.get_option("--post-ca")->needs("--post");
    command.get_option("--spool")->needs("--post");
}

CLI::Option* AddSeconds(CLI::App& command, const std::string& name, std::optional<int>& seconds,
                        const std::string& help) {
    return command
        .add_option_function<int>(
            name, [&seconds](const int& value) { seconds = value; }, help)
        ->check(Unnamed(CLI::Range(1, MaxTimeoutSeconds)))
        ->type_name("SECONDS");
}

void AddStationOptions(CLI::App& top, CLI::App& station, StationOptions& options,
                       const StationFrontEnd& front) {
    // The options whose values are whole numbers; in the file they are TOML integers.
    std::vector<const CLI::Option*> integers;
    station.add_option("--records", options.Records, front.RecordsHelp)->check(NamesAFile)->type_name("FILE");
    station.add_option("--watch", options.WatchDir, front.WatchHelp)
        ->check(Unnamed(CLI::ExistingDirectory | CLI::NonexistentPath))
        ->type_name("DIR");
    integers.push_back(
        station
            .add_option_function<int>(
                "--units", [&options](const int& units) { options.Units = units; }, Help::Units)
            ->check(Unnamed(CLI::Range(1, MaxUnits)))
            ->type_name("N"));
    integers.push_back(station.add_option("--stall", options.StallSeconds, Help::Stall)
                           ->check(Unnamed(CLI::Range(1, MaxStallSeconds)))
                           ->type_name("SECONDS"));
    integers.push_back(AddSeconds(station, "--timeout", options.TimeoutSeconds, Help::Timeout));
    station.add_option("--firmware-dir", options.FirmwareDir, Help::FirmwareDir)
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(station, options.Sums, options.SumsKey, front.SumsHelp);
    AddRecordOptions(station, options.Recording);
    CLI::Option* scans =
        station
            .add_option_function<std::string>(
                "--scans", [&options](const std::string&) { options.Scans.Stdin = true; }, Help::Scans)
            ->check(Unnamed(CLI::IsMember({"-"})))
            ->type_name("-");
    CLI::Option* scanner = station.add_option("--scanner", options.Scans.Scanner, Help::Scanner)
                               ->type_name("DEVICE")
                               ->excludes(scans);
    integers.push_back(station.add_option("--scanner-baud", options.Scans.ScannerBaud, Help::ScannerBaud)
                           ->check(LineSpeed)
                           ->type_name("B")
                           ->needs(scanner));
    station.add_flag("--require-serial", options.RequireSerial, Help::RequireSerial);
    station.add_option("--serial-pattern", options.SerialPattern, Help::SerialPattern)->type_name("RE");
    station.add_option("--metrics", options.Metrics, Help::Metrics)->type_name("FILE");
    station.add_option("DEVICE", options.Devices, front.DevicesHelp);
    // A subcommand hands --config to the program's own options, where CLI11 reads it, also after its name.
    const bool subcommand = &top != &station;
    if (subcommand)
        station.fallthrough();
    top.set_config("--config", "",
                   std::string(subcommand ? "station: " : "") +
                       "take the options of the [station] table in FILE")
        ->type_name("FILE");
    top.config_formatter(std::make_shared<StationConfigFile>(top, station, std::move(integers), options));
}

} // namespace kv
