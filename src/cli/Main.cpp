// kvuploader-cli: the firmware update without a window, a production station for many receivers, the
// port map, the firmware and the frame tools. The whole command line is parsed and checked here before
// any subcommand opens or writes anything.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/StationConfigFile.h"
#include "platform/ComDevice.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/Version.h"
#include "station/PostTargetCheck.h"
#include "update/FirmwareStore.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

namespace {

using namespace kv::cli;
using kv::DeliveryOptions;
using kv::RecordOptions;
using kv::ReportGroup;
using kv::ReportOptions;

// The exit codes' table for the help, each meaning wrapped below 100 columns.
std::string ExitCodes() {
    constexpr std::size_t Width = 100, Indent = 11;
    std::string text = "\nExit codes:\n";
    for (const kv::ExitCodeMeaning& row : kv::ExitCodeMeanings) {
        std::string line = "  " + std::string(row.Codes);
        line.resize(std::max(line.size() + 1, Indent), ' ');
        std::istringstream words(row.Meaning);
        for (std::string word; words >> word;) {
            if (line.size() + word.size() + 1 > Width && line.size() > Indent) {
                text += line + "\n";
                line = std::string(Indent, ' ');
            } else if (line.size() > Indent) {
                line += ' ';
            }
            line += word;
        }
        text += line + "\n";
    }
    return text + kv::ExitCodePrecedence + "\n";
}

// A check that adds nothing to the option's name in the help.
CLI::Validator Unnamed(CLI::Validator check) {
    check.description("");
    return check;
}

// --port takes a COM number or a device path.
const CLI::Validator PortName(
    [](std::string& text) -> std::string {
        if (!text.empty() && text.front() == '/')
            return {};
        return CLI::Range(kv::FirstComPort, kv::LastComPort)(text);
    },
    "");

void AddPortOptions(CLI::App& command, PortChoice& port) {
    command.add_option("--port", port.Port, "COM number 1-10, or a device path (default: the stored port)")
        ->check(PortName)
        ->type_name("N|PATH");
    command.add_option("--device", port.Device, "the device behind that COM name, for this run only")
        ->type_name("PATH");
}

// --sums and --sums-key.
void AddSumsOptions(CLI::App& command, std::string& sums, std::string& sumsKey) {
    command
        .add_option("--sums", sums,
                    "write only images whose SHA-256 FILE lists (sha256sum format; default "
                    "DIR/SHA256SUMS of --firmware-dir when present)")
        ->check(Unnamed(CLI::ExistingFile))
        ->type_name("FILE");
    command.add_option("--sums-key", sumsKey, kv::StationHelp::SumsKey)
        ->check(Unnamed(CLI::ExistingPath))
        ->type_name("KEY");
}

// Refuses a signing key with no checksum list to check.
void CheckSumsKey(const std::string& folder, const std::string& sums, const std::string& sumsKey) {
    std::string problem = kv::SumsKeyProblem(folder, sums, sumsKey);
    if (!problem.empty())
        throw CLI::ValidationError(problem);
}

// --post, --post-ca and --spool.
void AddDeliveryOptions(CLI::App& command, DeliveryOptions& delivery) {
    command.add_option("--post", delivery.Post, kv::StationHelp::Post)->type_name("URL");
    command.add_option("--post-ca", delivery.PostCa, kv::StationHelp::PostCa)
        ->check(Unnamed(CLI::ExistingFile))
        ->type_name("FILE");
    command.add_option("--spool", delivery.Spool, kv::StationHelp::Spool)->type_name("DIR");
}

// Refuses a server that records can never reach: a URL that is not http or https with a host, a CA file
// without a certificate, a token with a line break.
void CheckPostTarget(const DeliveryOptions& delivery) {
    std::string problem = kv::DeliveryProblem(delivery);
    if (!problem.empty())
        throw CLI::ValidationError(problem);
}

// The options that fill a record and deliver it.
void AddRecordOptions(CLI::App& command, RecordOptions& recording) {
    command.add_option("--station", recording.Station, kv::StationHelp::Station)->type_name("NAME");
    command.add_option("--operator", recording.Operator, kv::StationHelp::Operator)->type_name("NAME");
    command.add_option("--work-order", recording.WorkOrder, kv::StationHelp::WorkOrder)->type_name("ID");
    command.add_option("--on-result", recording.OnResult, kv::StationHelp::OnResult)->type_name("CMD");
    AddDeliveryOptions(command, recording.Delivery);
    command.get_option("--post-ca")->needs("--post");
    command.get_option("--spool")->needs("--post");
}

void AddSeconds(CLI::App& command, const std::string& name, std::optional<int>& seconds,
                const std::string& text) {
    command
        .add_option_function<int>(
            name, [&seconds](const int& value) { seconds = value; }, text)
        ->check(Unnamed(CLI::Range(1, kv::MaxTimeoutSeconds)))
        ->type_name("SECONDS");
}

// The rates the line can run at, for --baud.
const CLI::Validator LineSpeed(
    [](std::string& text) -> std::string {
        long baud = std::strtol(text.c_str(), nullptr, 10);
        return kv::IsLineSpeed(static_cast<std::uint32_t>(baud)) ? std::string()
                                                                 : "the line cannot run at " + text + " baud";
    },
    "");

// A command whose results go to stdout ends through this: what is still buffered is written, and a write
// that failed there and was not reported yet is an error.
int WithOutputChecked(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout))
        return status;
    return OutputFailed(flushed ? 0 : errno, status);
}

} // namespace

namespace kv::cli {

int OutputFailed(int error, int status) {
    if (error == EPIPE)
        return status;
    PrintError(std::string("cannot write the output") +
               (error ? std::string(": ") + std::strerror(error) : ""));
    return status == ExitOk ? ExitUsage : status;
}

} // namespace kv::cli

int main(int argc, char** argv) {
    kv::EnsureStandardDescriptors();
    // Before any thread exists (the poster's, the units'), so that every thread inherits the mask and
    // only the watcher takes a stop.
    kv::BlockStopSignals();
    // A closed stdout (`| head`) must not kill a run that is writing into a receiver.
    std::signal(SIGPIPE, SIG_IGN);

    CLI::App app("Writes firmware into GPS receivers over a serial line.", "kvuploader-cli");
    app.set_version_flag("--version", ToolVersion());
    app.require_subcommand(1);
    app.footer(ExitCodes());
    std::function<int()> run;

    UpdateOptions update;
    CLI::App* updateCommand =
        app.add_subcommand("update", "update the receiver on one port, as the window does");
    AddPortOptions(*updateCommand, update.Port);
    updateCommand->add_option("--firmware-dir", update.FirmwareDir, "load <Name>.bin firmware files from DIR")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(*updateCommand, update.Sums, update.SumsKey);
    AddSeconds(*updateCommand, "--timeout", update.TimeoutSeconds, "bound on the whole run");
    updateCommand
        ->add_option("--stall", update.StallSeconds,
                     "end the run when a sent block is not acknowledged within this time (default 10)")
        ->check(Unnamed(CLI::Range(1, 86400)))
        ->type_name("SECONDS");
    updateCommand->add_option("--transcript", update.Transcript, "write the message list to FILE at the end")
        ->type_name("FILE");
    updateCommand->add_option("--trace", update.TracePath, "record every frame in and out to FILE")
        ->type_name("FILE");
    updateCommand->add_option("--records", update.Records, "append the run's record (one JSON line) to FILE")
        ->type_name("FILE");
    AddRecordOptions(*updateCommand, update.Recording);
    updateCommand->add_flag("--quiet", update.Quiet, "print only failures");
    updateCommand->footer(ExitCodes());
    updateCommand->callback([&] {
        CheckSumsKey(update.FirmwareDir, update.Sums, update.SumsKey);
        CheckPostTarget(update.Recording.Delivery);
        run = [&] { return RunUpdate(update); };
    });

    kv::StationOptions station;
    bool stationQuiet = false;
    CLI::App* stationCommand = app.add_subcommand(
        "station", "update many receivers at once, each device given or appearing in --watch");
    CLI::Option* records =
        stationCommand
            ->add_option("--records", station.Records, "append one JSON object per finished unit to FILE")
            ->type_name("FILE");
    stationCommand
        ->add_option("--watch", station.WatchDir, "update every device that appears in DIR (waits for DIR)")
        ->check(Unnamed(CLI::ExistingDirectory | CLI::NonexistentPath))
        ->type_name("DIR");
    stationCommand
        ->add_option_function<int>(
            "--units", [&](const int& units) { station.Units = units; }, kv::StationHelp::Units)
        ->check(Unnamed(CLI::Range(1, kv::MaxUnits)))
        ->type_name("N");
    stationCommand->add_option("--stall", station.StallSeconds, kv::StationHelp::Stall)
        ->check(Unnamed(CLI::Range(1, kv::MaxStallSeconds)))
        ->type_name("SECONDS");
    AddSeconds(*stationCommand, "--timeout", station.TimeoutSeconds, kv::StationHelp::Timeout);
    stationCommand->add_option("--firmware-dir", station.FirmwareDir, kv::StationHelp::FirmwareDir)
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(*stationCommand, station.Sums, station.SumsKey);
    AddRecordOptions(*stationCommand, station.Recording);
    ScanSource scans;
    CLI::Option* scansOption =
        stationCommand
            ->add_option_function<std::string>(
                "--scans", [&](const std::string&) { scans.Stdin = true; },
                "read scanned serial numbers from standard input, one per line (a scanner typing into "
                "the terminal)")
            ->check(Unnamed(CLI::IsMember({"-"})))
            ->type_name("-");
    CLI::Option* scanner =
        stationCommand
            ->add_option("--scanner", scans.Scanner,
                         "read scanned serial numbers from the serial scanner on DEVICE, one per line "
                         "(DEVICE is never a unit)")
            ->type_name("DEVICE")
            ->excludes(scansOption);
    stationCommand->add_option("--scanner-baud", scans.ScannerBaud, "the scanner's line speed (default 9600)")
        ->check(LineSpeed)
        ->type_name("B")
        ->needs(scanner);
    AddSerialOptions(*stationCommand, station);
    stationCommand->add_option("--metrics", station.Metrics, kv::StationHelp::Metrics)->type_name("FILE");
    stationCommand->add_flag("--quiet", stationQuiet, "print only the summary and failures");
    stationCommand->add_option("DEVICE", station.Devices, "device paths or COM names to update at once");
    stationCommand->footer("\nOptions from a file (before or after station):\n  --config FILE               "
                           "take the options of the [station] table in FILE\n" +
                           ExitCodes());
    // --config belongs to the whole program, as CLI11 reads a configuration file there; it may follow
    // station.
    stationCommand->fallthrough();
    app.set_config("--config", "", "station: take the options of the [station] table in FILE")
        ->type_name("FILE");
    app.config_formatter(std::make_shared<StationConfigFile>(app, *stationCommand));
    stationCommand->callback([&] {
        if (records->count() > 0 && station.Records.empty())
            throw CLI::ValidationError("--records", "names no file");
        if (std::string problem = kv::StationOptionsProblem(station); !problem.empty())
            throw CLI::ValidationError(problem);
        if (station.RequireSerial && !scans.Stdin && scans.Scanner.empty())
            throw CLI::ValidationError(
                "--require-serial: give --scans - or --scanner DEVICE to read the labels");
        run = [&] { return RunStation(station, scans, stationQuiet); };
    });

    CLI::App* portsCommand = app.add_subcommand("ports", "show which device each COM name stands for");
    portsCommand->callback([&] {
        run = [] {
            kv::Registry registry(kv::Registry::DefaultPath());
            return WithOutputChecked(RunPorts(LoadPortMap(registry)));
        };
    });

    std::string firmwareDir;
    std::string firmwareSums;
    std::string firmwareSumsKey;
    std::string dumpName;
    CLI::App* firmwareCommand = app.add_subcommand("firmware", "the firmware this program can write");
    firmwareCommand->require_subcommand(1);
    firmwareCommand->add_option("--firmware-dir", firmwareDir, "the <Name>.bin files in DIR instead")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(*firmwareCommand, firmwareSums, firmwareSumsKey);
    auto withFirmware = [&](auto command) {
        CheckSumsKey(firmwareDir, firmwareSums, firmwareSumsKey);
        run = [&firmwareDir, &firmwareSums, &firmwareSumsKey, command] {
            std::optional<kv::FirmwareStore> store =
                LoadReleasedFirmware(firmwareDir, firmwareSums, firmwareSumsKey);
            return store ? WithOutputChecked(command(*store)) : kv::ExitFirmwareUnusable;
        };
    };
    // --firmware-dir, --sums and --sums-key may also follow list, verify or dump.
    firmwareCommand
        ->add_subcommand(
            "list",
            "each image with its length and SHA-256 (and, with a checksum list, ok, mismatch or not listed)")
        ->fallthrough()
        ->callback(
            [&] { withFirmware([](const kv::FirmwareStore& store) { return RunFirmwareList(store); }); });
    firmwareCommand
        ->add_subcommand("verify",
                         "what a run would accept, image by image: ok, mismatch or not listed (exit 7 when "
                         "anything would be refused or the list's signature does not hold)")
        ->fallthrough()
        ->callback(
            [&] { withFirmware([](const kv::FirmwareStore& store) { return RunFirmwareVerify(store); }); });
    CLI::App* dumpCommand =
        firmwareCommand->add_subcommand("dump", "write an image's bytes to stdout")->fallthrough();
    dumpCommand->add_option("NAME", dumpName, "e.g. ImageN14A, PXA271, FPGA")->required();
    dumpCommand->callback([&] {
        withFirmware(
            [&dumpName](const kv::FirmwareStore& store) { return RunFirmwareDump(store, dumpName); });
    });

    int subId = 24;
    std::string text;
    bool hex = false;
    bool verbose = false;
    CLI::App* frameCommand = app.add_subcommand("frame", "encode and decode receiver frames");
    frameCommand->require_subcommand(1);
    CLI::App* encodeCommand = frameCommand->add_subcommand("encode", "a command text's frame as hex bytes");
    encodeCommand->add_option("--subid", subId, "the frame's SubId (default 24)")
        ->check(Unnamed(CLI::Range(0, 255)))
        ->type_name("N");
    encodeCommand->add_option("TEXT", text, "the command text, e.g. \"SS, B49,B54,\"")->required();
    encodeCommand->callback([&] { run = [&] { return WithOutputChecked(RunFrameEncode(subId, text)); }; });
    CLI::App* decodeCommand = frameCommand->add_subcommand("decode", "one line per frame read from stdin");
    decodeCommand->add_flag("--hex", hex, "the input is hex text rather than bytes");
    decodeCommand->add_flag("--verbose", verbose, "report dropped frames on stderr");
    decodeCommand->callback([&] { run = [&] { return WithOutputChecked(RunFrameDecode(hex, verbose)); }; });

    DeliveryOptions push;
    CLI::App* recordsCommand = app.add_subcommand("records", "the records a station keeps");
    recordsCommand->require_subcommand(1);
    CLI::App* pushCommand = recordsCommand->add_subcommand(
        "push", "send the spooled records to the server; exit 0 when none is left");
    AddDeliveryOptions(*pushCommand, push);
    pushCommand->get_option("--post")->required();
    std::string pushRecords;
    pushCommand
        ->add_option("--records", pushRecords,
                     "first give every unit a stopped station left under way on the records FILE its record")
        ->check(Unnamed(CLI::ExistingFile))
        ->type_name("FILE");
    pushCommand->callback([&] {
        // Pushing from a folder that is not there would report an empty spool.
        if (!push.Spool.empty() && !std::filesystem::is_directory(push.Spool))
            throw CLI::ValidationError("--spool", "no such folder: " + push.Spool);
        CheckPostTarget(push);
        run = [&] { return RunRecordsPush(push, pushRecords); };
    });

    std::vector<std::string> reportFiles;
    bool csv = false;
    CLI::App* reportCommand =
        app.add_subcommand("report", "units, outcomes, yield and speed from records files");
    ReportOptions report;
    std::string by, since, until;
    CLI::Option* csvOption =
        reportCommand->add_flag("--csv", csv, "one row per record instead (RFC 4180, with a header row)");
    const std::map<std::string, ReportGroup> groupings = {{"unit_serial", ReportGroup::UnitSerial},
                                                          {"socket", ReportGroup::Socket},
                                                          {"part", ReportGroup::Part},
                                                          {"image", ReportGroup::Image},
                                                          {"day", ReportGroup::Day}};
    reportCommand->add_option("--by", by, "one line per group: unit_serial, socket, part, image or day")
        ->check(Unnamed(CLI::IsMember({"unit_serial", "socket", "part", "image", "day"})))
        ->type_name("GROUP")
        ->excludes(csvOption);
    const CLI::Validator recordTime(
        [](std::string& time) -> std::string {
            return kv::ParseRecordTime(time) ? "" : "not a time like 2026-01-01T08:00:00Z or a date";
        },
        "TIME");
    reportCommand->add_option("--since", since, "only records at or after TIME (UTC) or a date")
        ->check(recordTime);
    reportCommand->add_option("--until", until, "only records up to TIME (UTC) or the end of a date")
        ->check(recordTime);
    reportCommand->add_option("FILE", reportFiles, "records files (JSON Lines)")
        ->type_name("FILE")
        ->required()
        ->check(Unnamed(CLI::ExistingFile));
    reportCommand->callback([&] {
        if (!by.empty())
            report.By = groupings.at(by);
        if (!since.empty())
            report.Since = kv::ParseRecordTime(since);
        if (!until.empty())
            report.Until = kv::UntilBound(until);
        run = [&] { return RunReport(reportFiles, csv, report); };
    });

    MonitorOptions monitor;
    CLI::App* monitorCommand = app.add_subcommand("monitor", "print the frames that arrive on a port");
    AddPortOptions(*monitorCommand, monitor.Port);
    monitorCommand->add_option("--baud", monitor.Baud, "line speed (default 9600)")
        ->check(LineSpeed)
        ->type_name("B");
    monitorCommand->callback([&] { run = [&] { return WithOutputChecked(RunMonitor(monitor)); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        PrintError(e.what());
        return kv::ExitUsage;
    }
    // update, station and monitor give the line back on a stop, and records push says which post it cut
    // short, through a watcher of their own; the other commands hold nothing a stop must give back.
    if (!updateCommand->parsed() && !stationCommand->parsed() && !monitorCommand->parsed() &&
        !pushCommand->parsed())
        kv::UnblockStopSignals();
    return run();
}
