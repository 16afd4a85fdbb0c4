// kvuploader-cli: the firmware update without a window, a production station for many receivers, the
// port map, the firmware and the frame tools. The whole command line is parsed and checked here before
// any subcommand opens or writes anything.
#include "cli/CliCommands.h"
#include "cli/CliOutput.h"
#include "cli/CliSupport.h"
#include "delivery/PostTargetCheck.h"
#include "platform/ComDevice.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/Version.h"
#include "records/RecordTime.h"
#include "stationoptions/StationOptionTable.h"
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
#include <memory>
#include <sstream>

namespace {

using namespace kv::cli;
using kv::AddDeliveryOptions;
using kv::AddRecordOptions;
using kv::AddSeconds;
using kv::AddSumsOptions;
using kv::DeliveryOptions;
using kv::LineSpeed;
using kv::RecordOptions;
using kv::ReportGroup;
using kv::ReportOptions;
using kv::Unnamed;

// The exit codes' table for the help, each meaning wrapped below 100 columns.
std::string ExitCodes() {
    constexpr std::size_t Width = 100, Indent = 11;
    std::string text = "\nExit codes:\n";
    for (const kv::ExitCodeMeaning& row : kv::ExitCodeMeanings) {
        std::string line = "  " + std::string(row.Codes);
        // Pads the code label out to offset 11, or adds one space when the label already reaches
        // that width. For example, "  0" becomes 11 characters, and its first word starts right
        // after the padding.
        line.resize(std::max(line.size() + 1, Indent), ' ');
        std::istringstream words(row.Meaning);
        for (std::string word; words >> word;) {
            // A word that would pass 100 columns starts a new line indented to 11, but only once
            // the current line is past the indent. A single word longer than the width therefore
            // stays on its own line and does not produce empty ones.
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
    // The precedence note comes after the whole table, as its last line.
    return text + kv::ExitCodePrecedence + "\n";
}

// --port takes a COM number or a device path.
const CLI::Validator PortName(
    [](std::string& text) -> std::string {
        // A path skips the range check. Anything else must be a COM number in the shared range,
        // and CLI::Range's message, empty when the number fits, becomes the validator's result.
        if (!text.empty() && text.front() == '/')
            return {};
        return CLI::Range(kv::FirstComPort, kv::LastComPort)(text);
    },
    "");

// Both options write straight into the PortChoice that SelectPort reads at run time; no check here
// ties --device to --port.
void AddPortOptions(CLI::App& command, PortChoice& port) {
    command.add_option("--port", port.Port, "COM number 1-10, or a device path (default: the stored port)")
        ->check(PortName)
        ->type_name("N|PATH");
    command.add_option("--device", port.Device, "the device behind that COM name, for this run only")
        ->type_name("PATH");
}

// --sums as update and firmware take it, and the command line's station.
constexpr const char* SumsHelp =
    "write only images whose SHA-256 FILE lists (sha256sum format; default DIR/SHA256SUMS of --firmware-dir "
    "when present)";

// Refuses a signing key with no checksum list to check.
void CheckSumsKey(const std::string& folder, const std::string& sums, const std::string& sumsKey) {
    // An empty problem text accepts the key. A ValidationError is a CLI11 ParseError, so main
    // prints it and exits with ExitUsage before any command opens anything.
    std::string problem = kv::SumsKeyProblem(folder, sums, sumsKey);
    if (!problem.empty())
        throw CLI::ValidationError(problem);
}

// Refuses a server that records can never reach: a URL that is not http or https with a host, a CA file
// without a certificate, a token with a line break.
void CheckPostTarget(const DeliveryOptions& delivery) {
    // The same pattern as for the sums key: the delivery's problem text, when not empty, refuses
    // the command line at parse time.
    std::string problem = kv::DeliveryProblem(delivery);
    if (!problem.empty())
        throw CLI::ValidationError(problem);
}

// The settings file, for the commands that read it; with no place for it the command line is refused.
std::filesystem::path SettingsFile() {
    // Called from the callbacks, so a settings file with no place refuses the command line rather
    // than a run already under way. Commands that never read settings never call it.
    kv::UserPath file = kv::Registry::DefaultPath();
    if (!file.Problem.empty())
        throw CLI::ValidationError("no settings file: " + file.Problem + " (nor KVUPLOADER_CONFIG_HOME)");
    return file.Path;
}

// What the parsed command line runs, and whether that command takes the stop signals through a watcher
// of its own (update, station and monitor give the line back on a stop, and records push says which
// post it cut short); the other commands hold nothing a stop must give back.
struct Chosen {
    // Set by the callback of whichever command was parsed. Because require_subcommand(1) applies
    // to the app and to each command with nested ones, a parse that returns normally leaves Run
    // set.
    std::function<int()> Run;
    // True keeps the stop signals blocked after parsing, for the command's own watcher. False
    // unblocks them in main, so a stop acts on the process as it would without the block.
    bool WatchesStops = false;
};

// Each command below adds itself to `app` with its options and their checks; once its options are
// parsed and valid, it sets what `chosen` runs. The options live as long as the command's callback.

void AddUpdateCommand(CLI::App& app, Chosen& chosen) {
    // Shared, because the options must outlive this function: the parser writes into them, and
    // both the callback and the Run it stores hold the pointer.
    auto update = std::make_shared<UpdateOptions>();
    CLI::App* command = app.add_subcommand("update", "update the receiver on one port, as the window does");
    AddPortOptions(*command, update->Port);
    command->add_option("--firmware-dir", update->FirmwareDir, "load <Name>.bin firmware files from DIR")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(*command, update->Sums, update->SumsKey, SumsHelp);
    AddSeconds(*command, "--timeout", update->TimeoutSeconds, "bound on the whole run");
    command
        ->add_option("--stall", update->StallSeconds,
                     "end the run when a sent block is not acknowledged within this time (default 10)")
        ->check(Unnamed(CLI::Range(1, 86400)))
        ->type_name("SECONDS");
    command->add_option("--transcript", update->Transcript, "write the message list to FILE at the end")
        ->type_name("FILE");
    command->add_option("--trace", update->TracePath, "record every frame in and out to FILE")
        ->type_name("FILE");
    command->add_option("--records", update->Records, "append the run's record (one JSON line) to FILE")
        ->type_name("FILE");
    AddRecordOptions(*command, update->Recording);
    kv::AddEventsOption(*command, update->Events);
    command->add_flag("--quiet", update->Quiet, "print only failures");
    command->footer(ExitCodes());
    // Runs after parsing. The cross-option checks and the settings path come first, and the run is
    // stored last, so a throw from any of them leaves chosen untouched.
    command->callback([update, &chosen] {
        CheckSumsKey(update->FirmwareDir, update->Sums, update->SumsKey);
        CheckPostTarget(update->Recording.Delivery);
        update->Settings = SettingsFile();
        // True: update watches stops itself.
        chosen = {[update] { return RunUpdate(*update); }, true};
    });
}

void AddStationCommand(CLI::App& app, Chosen& chosen) {
    struct Options {
        kv::StationOptions Station;
        bool Quiet = false;
        std::filesystem::path Settings;
    };
    auto station = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "station", "update many receivers at once, each device given or appearing in --watch");
    // The app is passed as well as the command; going by the footer, --config may stand before or
    // after station.
    kv::AddStationOptions(app, *command, station->Station,
                          {"append one JSON object per finished unit to FILE",
                           "update every device that appears in DIR (waits for DIR)", SumsHelp,
                           "device paths or COM names to update at once"});
    command->add_flag("--quiet", station->Quiet, "print only the summary and failures");
    command->footer("\nOptions from a file (before or after station):\n  --config FILE               "
                    "take the options of the [station] table in FILE\n" +
                    ExitCodes());
    command->callback([station, &chosen] {
        // The station options are checked as a whole before the settings path is resolved, so a
        // bad combination stops at parse time with ExitUsage.
        if (std::string problem = kv::StationOptionsProblem(station->Station, false); !problem.empty())
            throw CLI::ValidationError(problem);
        station->Settings = SettingsFile();
        // RunStation takes the station options by value, its own copy that a reload may change.
        chosen = {[station] { return RunStation(station->Station, station->Quiet, station->Settings); },
                  true};
    });
}

void AddPortsCommand(CLI::App& app, Chosen& chosen) {
    CLI::App* command = app.add_subcommand("ports", "show which device each COM name stands for");
    command->callback([&chosen] {
        // The settings path is resolved in the callback, so an unusable location is a parse error,
        // but the registry is opened only when the command runs. WatchesStops stays false for this
        // command.
        chosen.Run = [settings = SettingsFile()] {
            kv::Registry registry(settings);
            // LoadPortMap prints the settings file's warning first. WithOutputChecked then turns a
            // failed write of the listing into an exit code.
            return WithOutputChecked(RunPorts(LoadPortMap(registry)));
        };
    });
}

void AddFirmwareCommand(CLI::App& app, Chosen& chosen) {
    struct Options {
        std::string Folder;
        std::string Sums;
        std::string SumsKey;
        std::string DumpName;
    };
    auto firmware = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("firmware", "the firmware this program can write");
    // Exactly one of list, verify or dump must follow; its callback sets the run.
    command->require_subcommand(1);
    command->add_option("--firmware-dir", firmware->Folder, "the <Name>.bin files in DIR instead")
        ->check(Unnamed(CLI::ExistingDirectory))
        ->type_name("DIR");
    AddSumsOptions(*command, firmware->Sums, firmware->SumsKey, SumsHelp);
    // A checksum list that cannot be used ends the command; a release that does not hold the images its
    // list names is shown image by image.
    auto withRelease = [firmware, &chosen](std::function<int(const kv::ReleasedFirmware&)> use) {
        CheckSumsKey(firmware->Folder, firmware->Sums, firmware->SumsKey);
        chosen.Run = [firmware, use]() -> int {
            const kv::ReleasedFirmware release =
                kv::LoadReleasedFirmware(firmware->Folder, firmware->Sums, firmware->SumsKey);
            if (release.Fault == kv::ReleaseFault::List) {
                PrintError(release.Problem);
                return kv::ExitFirmwareUnusable;
            }
            return WithOutputChecked(use(release));
        };
    };
    // Adapts a command that needs only the store to withRelease; the release's fault is not passed
    // on to it.
    auto withFirmware = [withRelease](std::function<int(const kv::FirmwareStore&)> use) {
        withRelease([use](const kv::ReleasedFirmware& release) { return use(release.Store); });
    };
    // --firmware-dir, --sums and --sums-key may also follow list, verify or dump.
    command
        ->add_subcommand(
            "list",
            "each image with its length and SHA-256 (and, with a checksum list, ok, mismatch or not listed)")
        ->fallthrough()
        ->callback([withFirmware] { withFirmware(RunFirmwareList); });
    // Only verify gets the whole release, so its exit code also reflects a release fault other
    // than the list's.
    command
        ->add_subcommand("verify",
                         "what a run would accept, image by image: ok, mismatch or not listed (exit 7 when "
                         "anything would be refused or the list's signature does not hold)")
        ->fallthrough()
        ->callback([withRelease] { withRelease(RunFirmwareVerify); });
    // The dump's NAME is looked up with Find when the run happens. An unknown name ends with
    // ExitUsage and the hint to run firmware list.
    CLI::App* dump = command->add_subcommand("dump", "write an image's bytes to stdout")->fallthrough();
    dump->add_option("NAME", firmware->DumpName, "e.g. ImageN14A, PXA271, FPGA")->required();
    // Captures the options, so DumpName, filled in by the parser, is read when the run happens
    // rather than when the callback is built.
    dump->callback([withFirmware, firmware] {
        withFirmware([firmware](const kv::FirmwareStore& store) {
            return RunFirmwareDump(store, firmware->DumpName);
        });
    });
}

void AddFrameCommand(CLI::App& app, Chosen& chosen) {
    struct Options {
        // 24 matches the default named in --subid's help. The 0-255 check below keeps
        // RunFrameEncode's cast to an 8-bit SubId from losing bits.
        int SubId = 24;
        std::string Text;
        bool Hex = false;
        bool Verbose = false;
    };
    auto frame = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("frame", "encode and decode receiver frames");
    command->require_subcommand(1);
    CLI::App* encode = command->add_subcommand("encode", "a command text's frame as hex bytes");
    encode->add_option("--subid", frame->SubId, "the frame's SubId (default 24)")
        ->check(Unnamed(CLI::Range(0, 255)))
        ->type_name("N");
    encode->add_option("TEXT", frame->Text, "the command text, e.g. \"SS, B49,B54,\"")->required();
    // Frame commands hold nothing a stop must give back, so WatchesStops stays false and the stop
    // signals are unblocked before they run.
    encode->callback([frame, &chosen] {
        chosen.Run = [frame] { return WithOutputChecked(RunFrameEncode(frame->SubId, frame->Text)); };
    });
    CLI::App* decode = command->add_subcommand("decode", "one line per frame read from stdin");
    decode->add_flag("--hex", frame->Hex, "the input is hex text rather than bytes");
    decode->add_flag("--verbose", frame->Verbose, "report dropped frames on stderr");
    // Decode reads stdin to its end. A stop ends it by the signal's default action, and the output
    // check turns a closed stdout into the exit code.
    decode->callback([frame, &chosen] {
        chosen.Run = [frame] { return WithOutputChecked(RunFrameDecode(frame->Hex, frame->Verbose)); };
    });
}

void AddRecordsCommand(CLI::App& app, Chosen& chosen) {
    struct Options {
        DeliveryOptions Push;
        std::string Records;
    };
    auto push = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("records", "the records a station keeps");
    command->require_subcommand(1);
    CLI::App* pushCommand =
        command->add_subcommand("push", "send the spooled records to the server; exit 0 when none is left");
    AddDeliveryOptions(*pushCommand, push->Push);
    // --post comes from the shared delivery options but is optional there; push refuses to parse
    // without it.
    pushCommand->get_option("--post")->required();
    pushCommand
        ->add_option("--records", push->Records,
                     "first give every unit a stopped station left under way on the records FILE its record")
        ->type_name("FILE");
    pushCommand->callback([push, &chosen] {
        // Pushing from a folder that is not there would report an empty spool.
        if (!push->Push.Spool.empty() && !std::filesystem::is_directory(push->Push.Spool))
            throw CLI::ValidationError("--spool", "no such folder: " + push->Push.Spool);
        // The server checks then apply, as they do for update's own delivery options.
        CheckPostTarget(push->Push);
        // True: push says which post a stop cut short, through its own watcher.
        chosen = {[push] { return RunRecordsPush(push->Push, push->Records); }, true};
    });
}

void AddReportCommand(CLI::App& app, Chosen& chosen) {
    struct Options {
        std::vector<std::string> Files;
        bool Csv = false;
        std::string Page, By, Since, Until;
        ReportOptions Report;
    };
    auto report = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("report", "units, outcomes, yield and speed from records files");
    CLI::Option* csvOption =
        command->add_flag("--csv", report->Csv, "one row per record instead (RFC 4180, with a header row)");
    CLI::Option* byOption =
        command->add_option("--by", report->By, "one line per group: unit_serial, socket, part, image or day")
            ->check(Unnamed(CLI::IsMember({"unit_serial", "socket", "part", "image", "day"})))
            ->type_name("GROUP")
            ->excludes(csvOption);
    command
        ->add_option("--html", report->Page,
                     "write the shift's page to FILE instead: the summary and its charts, self-contained")
        ->check(CLI::Validator(
            [](std::string& file) {
                // An empty file name passes CLI11's parsing but names no page, so it is refused
                // here.
                return file.empty() ? std::string("the page needs a file name") : std::string();
            },
            ""))
        ->type_name("FILE")
        ->excludes(csvOption, byOption);
    // Used for both --since and --until. RecordTimeProblem's text, empty when the time parses, is
    // the validator's result.
    const CLI::Validator recordTime([](std::string& time) { return kv::RecordTimeProblem(time); }, "TIME");
    command->add_option("--since", report->Since, "only records at or after TIME (UTC) or a date")
        ->check(recordTime);
    command->add_option("--until", report->Until, "only records up to TIME (UTC) or the end of a date")
        ->check(recordTime);
    command->add_option("FILE", report->Files, "records files (JSON Lines)")
        ->type_name("FILE")
        ->required()
        ->check(Unnamed(CLI::ExistingFile));
    command->callback([report, &chosen] {
        // The keys repeat --by's IsMember list, so at() cannot throw for a value that passed that
        // check.
        const std::map<std::string, ReportGroup> groupings = {{"unit_serial", ReportGroup::UnitSerial},
                                                              {"socket", ReportGroup::Socket},
                                                              {"part", ReportGroup::Part},
                                                              {"image", ReportGroup::Image},
                                                              {"day", ReportGroup::Day}};
        if (!report->By.empty())
            report->Report.By = groupings.at(report->By);
        // Since takes the parsed time as given. Until goes through UntilBound, which, going by
        // --until's help, reaches the end of a bare date.
        if (!report->Since.empty())
            report->Report.Since = kv::ParseRecordTime(report->Since);
        if (!report->Until.empty())
            report->Report.Until = kv::UntilBound(report->Until);
        chosen.Run = [report] { return RunReport(report->Files, report->Csv, report->Page, report->Report); };
    });
}

void AddMonitorCommand(CLI::App& app, Chosen& chosen) {
    auto monitor = std::make_shared<MonitorOptions>();
    CLI::App* command = app.add_subcommand("monitor", "print the frames that arrive on a port");
    AddPortOptions(*command, monitor->Port);
    // The speed must pass LineSpeed; without --baud the run uses HandshakeBaud.
    command->add_option("--baud", monitor->Baud, "line speed (default 9600)")
        ->check(LineSpeed)
        ->type_name("B");
    command->callback([monitor, &chosen] {
        monitor->Settings = SettingsFile();
        // True: monitor gives the line back on a stop through its own watcher, and its frames are
        // checked on the way out to stdout.
        chosen = {[monitor] { return WithOutputChecked(RunMonitor(*monitor)); }, true};
    });
}

} // namespace

int main(int argc, char** argv) {
    kv::EnsureStandardDescriptors();
    // Before any thread exists (the poster's, the units'), so that every thread inherits the mask and
    // only the watcher takes a stop.
    kv::BlockStopSignals();
    // A closed stdout (`| head`) must not kill a run that is writing into a receiver.
    std::signal(SIGPIPE, SIG_IGN);

    // Every command is registered before parse, since each Add* function only attaches options and
    // callbacks.
    CLI::App app("Writes firmware into GPS receivers over a serial line.", "kvuploader-cli");
    app.set_version_flag("--version", ToolVersion());
    // Without a command the parse fails and prints one error, ending with ExitUsage; the footer
    // puts the exit codes under the top-level help.
    app.require_subcommand(1);
    app.footer(ExitCodes());
    // Filled by whichever command callback runs during parse. Each Add* captures it by reference,
    // so it must outlive app.parse, which it does by living in main.
    Chosen chosen;
    AddUpdateCommand(app, chosen);
    AddStationCommand(app, chosen);
    AddPortsCommand(app, chosen);
    AddFirmwareCommand(app, chosen);
    AddFrameCommand(app, chosen);
    AddRecordsCommand(app, chosen);
    AddReportCommand(app, chosen);
    AddMonitorCommand(app, chosen);
    // Help and version requests go through app.exit, which prints them and gives their exit code.
    // CLI11 derives these requests from ParseError, so they must be caught first. Any other parse
    // error, including a ValidationError thrown from a callback, prints one line and exits with
    // ExitUsage before any command runs.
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
    // Unblocked only after parsing and only for commands without their own watcher. A stop that
    // arrived during parsing stays pending until this point.
    if (!chosen.WatchesStops)
        kv::UnblockStopSignals();
    // Set whenever parse returned normally, since each command path ends in a callback that sets
    // it.
    return chosen.Run();
}
