#include "stationoptions/StationOptionTable.h"

#include "platform/DataFile.h"
#include "platform/EscapedText.h"
#include "serial/LineSettings.h"
#include "stationoptions/StationConfigFile.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>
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
constexpr const char* SerialPattern = "take only scans that match RE whole (RE2 syntax); others are refused";
constexpr const char* Metrics =
    "write the station's metrics to FILE in Prometheus' text format, after each unit and every 15 s";
constexpr const char* RouteCheck =
    "before each unit's first block, ask URL whether the line lets it be written (HTTP POST of its facts as "
    "JSON, with --post's credential and --post-ca; answered within 5 s)";
constexpr const char* RouteCheckOffline =
    "when the line does not answer a route check: refuse the unit (default) or allow it to go on";
} // namespace Help

// A path that names nothing: an empty --records or --config.
const CLI::Validator NamesAFile([](std::string& path) { return path.empty() ? "names no file" : ""; }, "");

// A name that says nothing: an empty --station.
const CLI::Validator NamesAStation(
    [](std::string& name) { return name.empty() ? "names no station (leave it out for the host name)" : ""; },
    "");

// A path, URL or name that holds a control character (a NUL would cut it short where the system reads it,
// a newline or an escape sequence would mislead whoever reads it).
const CLI::Validator PlainText(
    [](std::string& text) -> std::string {
        const bool control = std::any_of(text.begin(), text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x20 || byte == 0x7F;
        });
        return control ? "\"" + EscapedText(text) + "\" holds a control character" : "";
    },
    "");

// A file that others read later (a CA file, a checksum list, a key) that is a FIFO or a device: it would
// hold them in an open() or feed them endless bytes.
const CLI::Validator NoSpecialFile([](std::string& path) { return SpecialFileProblem(path); }, "");

// One key of the table: its name, what a reload may do with it, and where its value is in the options
// (a member, or a member of a member: &StationOptions::Recording, &RecordOptions::Station). The file
// takes it as an integer when its value is a whole number.
template <typename... Members> StationKey Key(std::string name, OnReload reload, Members... members) {
    const auto field = [members...](auto& options) -> auto& {
        return (options.*....*members);
    };
    using Value = std::remove_cvref_t<decltype(field(std::declval<StationOptions&>()))>;
    return {std::move(name), reload, std::is_same_v<Value, int> || std::is_same_v<Value, std::optional<int>>,
            [field](const StationOptions& a, const StationOptions& b) { return field(a) != field(b); },
            [field](StationOptions& to, const StationOptions& from) { field(to) = field(from); }};
}

// The station's keys, in the order of the help: what a reload may change between units (the operator and
// work order of the next records, the bounds of the next units, the scans' rules, the release) and what
// only a new start may (where records go and how, what is watched and counted, the scanner, the name).
std::vector<StationKey> StationKeys() {
    using enum OnReload;
    using O = StationOptions;
    using R = RecordOptions;
    using D = DeliveryOptions;
    return {
        Key("records", NextStart, &O::Records),
        Key("watch", NextStart, &O::WatchDir),
        Key("units", NextStart, &O::Units),
        Key("stall", BetweenUnits, &O::StallSeconds),
        Key("timeout", BetweenUnits, &O::TimeoutSeconds),
        Key("firmware-dir", BetweenUnits, &O::FirmwareDir),
        Key("sums", BetweenUnits, &O::Sums),
        Key("sums-key", BetweenUnits, &O::SumsKey),
        Key("station", NextStart, &O::Recording, &R::Station),
        Key("operator", BetweenUnits, &O::Recording, &R::Operator),
        Key("work-order", BetweenUnits, &O::Recording, &R::WorkOrder),
        Key("on-result", NextStart, &O::Recording, &R::OnResult),
        Key("post", NextStart, &O::Recording, &R::Delivery, &D::Post),
        Key("post-ca", NextStart, &O::Recording, &R::Delivery, &D::PostCa),
        Key("spool", NextStart, &O::Recording, &R::Delivery, &D::Spool),
        Key("scans", NextStart, &O::Scans, &ScanSource::Stdin),
        Key("scanner", NextStart, &O::Scans, &ScanSource::Scanner),
        Key("scanner-baud", NextStart, &O::Scans, &ScanSource::ScannerBaud),
        Key("require-serial", BetweenUnits, &O::RequireSerial),
        Key("serial-pattern", BetweenUnits, &O::SerialPattern),
        Key("metrics", NextStart, &O::Metrics),
        Key("events", NextStart, &O::Events),
        Key("route-check", NextStart, &O::RouteCheck),
        Key("route-check-offline", NextStart, &O::RouteCheckOffline),
    };
}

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
    command.add_option("--sums", sums, sumsHelp)
        ->check(PlainText)
        ->check(Unnamed(CLI::ExistingFile))
        ->check(NoSpecialFile)
        ->type_name("FILE");
    command.add_option("--sums-key", sumsKey, Help::SumsKey)
        ->check(PlainText)
        ->check(Unnamed(CLI::ExistingPath))
        ->check(NoSpecialFile)
        ->type_name("KEY");
}

void AddDeliveryOptions(CLI::App& command, DeliveryOptions& delivery) {
    command.add_option("--post", delivery.Post, Help::Post)->check(PlainText)->type_name("URL");
    command.add_option("--post-ca", delivery.PostCa, Help::PostCa)
        ->check(PlainText)
        ->check(Unnamed(CLI::ExistingFile))
        ->check(NoSpecialFile)
        ->type_name("FILE");
    command.add_option("--spool", delivery.Spool, Help::Spool)->check(PlainText)->type_name("DIR");
}

void AddRecordOptions(CLI::App& command, RecordOptions& recording) {
    command.add_option("--station", recording.Station, Help::Station)
        ->check(PlainText)
        ->check(NamesAStation)
        ->type_name("NAME");
    command.add_option("--operator", recording.Operator, Help::Operator)->check(PlainText)->type_name("NAME");
    command.add_option("--work-order", recording.WorkOrder, Help::WorkOrder)->type_name("ID");
    command.add_option("--on-result", recording.OnResult, Help::OnResult)->type_name("CMD");
    AddDeliveryOptions(command, recording.Delivery);
    command.get_option("--post-ca")->needs("--post");
    command.get_option("--spool")->needs("--post");
}

void AddEventsOption(CLI::App& command, std::string& events) {
    command
        .add_option("--events", events,
                    "write live events to FILE (appended; - for standard output, which then carries only "
                    "events), one JSON object per line")
        ->check(PlainText)
        ->check(NamesAFile)
        ->type_name("FILE");
}

CLI::Option* AddSeconds(CLI::App& command, const std::string& name, std::optional<int>& seconds,
                        const std::string& help) {
    return command
        .add_option_function<int>(
            name, [&seconds](const int& value) { seconds = value; }, help)
        ->check(Unnamed(CLI::Range(1, MaxTimeoutSeconds)))
        ->type_name("SECONDS");
}

std::vector<StationKey> AddStationOptions(CLI::App& top, CLI::App& station, StationOptions& options,
                                          const StationFrontEnd& front) {
    station.add_option("--records", options.Records, front.RecordsHelp)
        ->check(PlainText)
        ->check(NamesAFile)
        ->type_name("FILE");
    station.add_option("--watch", options.WatchDir, front.WatchHelp)
        ->check(PlainText)
        ->check(Unnamed(CLI::ExistingDirectory | CLI::NonexistentPath))
        ->type_name("DIR");
    station
        .add_option_function<int>(
            "--units", [&options](const int& units) { options.Units = units; }, Help::Units)
        ->check(Unnamed(CLI::Range(1, MaxUnits)))
        ->type_name("N");
    station.add_option("--stall", options.StallSeconds, Help::Stall)
        ->check(Unnamed(CLI::Range(1, MaxStallSeconds)))
        ->type_name("SECONDS");
    AddSeconds(station, "--timeout", options.TimeoutSeconds, Help::Timeout);
    station.add_option("--firmware-dir", options.FirmwareDir, Help::FirmwareDir)
        ->check(PlainText)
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
                               ->check(PlainText)
                               ->type_name("DEVICE")
                               ->excludes(scans);
    station.add_option("--scanner-baud", options.Scans.ScannerBaud, Help::ScannerBaud)
        ->check(LineSpeed)
        ->type_name("B")
        ->needs(scanner);
    station.add_flag("--require-serial", options.RequireSerial, Help::RequireSerial);
    station.add_option("--serial-pattern", options.SerialPattern, Help::SerialPattern)->type_name("RE");
    station.add_option("--metrics", options.Metrics, Help::Metrics)->check(PlainText)->type_name("FILE");
    AddEventsOption(station, options.Events);
    station.add_option("--route-check", options.RouteCheck, Help::RouteCheck)
        ->check(PlainText)
        ->type_name("URL");
    station.add_option("--route-check-offline", options.RouteCheckOffline, Help::RouteCheckOffline)
        ->check(Unnamed(CLI::IsMember({"refuse", "allow"})))
        ->type_name("refuse|allow");
    station.add_option("DEVICE", options.Devices, front.DevicesHelp);
    // A subcommand hands --config to the program's own options, also after its name.
    const bool subcommand = &top != &station;
    if (subcommand)
        station.fallthrough();
    std::vector<StationKey> keys = StationKeys();
    // Read in the option's own turn, once the whole command line is parsed and before the checks that
    // span options; never by CLI11's own reader, which would wait in the open() of a FIFO.
    auto file = std::make_shared<StationConfigFile>(station, keys, options);
    top.add_option_function<std::string>(
           "--config", [file](const std::string& path) { file->Read(path); },
           std::string(subcommand ? "station: " : "") + "take the options of the [station] table in FILE")
        ->check(NamesAFile)
        ->configurable(false)
        ->type_name("FILE");
    return keys;
}

} // namespace kv
