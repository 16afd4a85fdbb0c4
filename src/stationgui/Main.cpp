// kvuploader-station: the production station in a window of its own. The command line is parsed and
// checked before Qt starts, so --help and --version need no display and a bad option opens nothing. It
// takes the station options of `kvuploader-cli station` (StationSetup.h) with the same texts and checks. A
// stop signal (SIGINT, SIGTERM, SIGHUP) asks nothing: the units under way end as interrupted with their
// records, and the program exits 128 + the signal's number.
//
//   kvuploader-station [--records FILE] [--watch DIR] [--units N] [--firmware-dir DIR] [--sums FILE]
//                      [--sums-key KEY] [--stall SECONDS] [--timeout SECONDS] [--station NAME]
//                      [--operator NAME] [--work-order ID] [--on-result CMD]
//                      [--post URL [--post-ca FILE] [--spool DIR]] [--require-serial] [--serial-pattern RE]
//                      [--quiet] [--config FILE] [DEVICE...]
#include "app/SettingsKey.h"
#include "cli/StationConfigFile.h"
#include "guicommon/DataFolders.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/Version.h"
#include "station/ExitCodes.h"
#include "station/RecordDelivery.h"
#include "station/RecordOfRun.h"
#include "station/RecordsFile.h"
#include "station/StationSetup.h"
#include "stationgui/FirmwareRefusal.h"
#include "stationgui/StationLanguage.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

namespace {

// Without --watch and devices the station watches the sockets of the adapters present; udev makes the
// folder when the first adapter appears.
constexpr const char* DefaultWatchFolder = "/dev/serial/by-path";

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kvuploader-station: %s\n", message.c_str());
    std::fflush(stderr);
}

// The options the window shares with `kvuploader-cli station`; those whose default is the window's own
// (the records file, the watched folder, the checksum list) say so.
void AddStationOptions(CLI::App& cli, kv::StationOptions& options) {
    cli.add_option("--records", options.Records,
                   "append one JSON object per finished unit to FILE (default: "
                   "$XDG_DATA_HOME/kvuploader/records/YYYY-MM-DD.jsonl)")
        ->type_name("FILE");
    cli.add_option("--watch", options.WatchDir,
                   std::string("update every device that appears in DIR (default without devices: ") +
                       DefaultWatchFolder + ")")
        ->check((CLI::ExistingDirectory | CLI::NonexistentPath).description(""))
        ->type_name("DIR");
    cli.add_option_function<int>(
           "--units", [&options](const int& units) { options.Units = units; }, kv::StationHelp::Units)
        ->check(CLI::Range(1, kv::MaxUnits).description(""))
        ->type_name("N");
    cli.add_option("--firmware-dir", options.FirmwareDir, kv::StationHelp::FirmwareDir)
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");
    cli.add_option("--sums", options.Sums,
                   "write only images whose SHA-256 FILE lists (sha256sum format; default the settings' "
                   "FirmwareSums, else DIR/SHA256SUMS of --firmware-dir when present)")
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    cli.add_option("--sums-key", options.SumsKey, kv::StationHelp::SumsKey)
        ->check(CLI::ExistingPath.description(""))
        ->type_name("KEY");
    cli.add_option("--station", options.Recording.Station, kv::StationHelp::Station)->type_name("NAME");
    cli.add_option("--operator", options.Recording.Operator, kv::StationHelp::Operator)->type_name("NAME");
    cli.add_option("--work-order", options.Recording.WorkOrder, kv::StationHelp::WorkOrder)->type_name("ID");
    cli.add_option("--on-result", options.Recording.OnResult, kv::StationHelp::OnResult)->type_name("CMD");
    cli.add_option("--post", options.Recording.Delivery.Post, kv::StationHelp::Post)->type_name("URL");
    cli.add_option("--post-ca", options.Recording.Delivery.PostCa, kv::StationHelp::PostCa)
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE")
        ->needs("--post");
    cli.add_option("--spool", options.Recording.Delivery.Spool, kv::StationHelp::Spool)
        ->type_name("DIR")
        ->needs("--post");
    cli.add_option("--metrics", options.Metrics, kv::StationHelp::Metrics)->type_name("FILE");
    cli.add_option("--stall", options.StallSeconds, kv::StationHelp::Stall)
        ->check(CLI::Range(1, kv::MaxStallSeconds).description(""))
        ->type_name("SECONDS");
    cli.add_option_function<int>(
           "--timeout", [&options](const int& seconds) { options.TimeoutSeconds = seconds; },
           kv::StationHelp::Timeout)
        ->check(CLI::Range(1, kv::MaxTimeoutSeconds).description(""))
        ->type_name("SECONDS");
    // The window has no progress lines to leave out: it prints the summary and failures alone anyway.
    cli.add_flag("--quiet")->description("taken as kvuploader-cli station takes it; the window prints only "
                                         "the summary and failures in any case");
}

// The station window's language (StationLanguage.h). Installed while it lives; made once the application
// exists.
class LanguagePack {
public:
    explicit LanguagePack(const kv::Registry& registry) {
        if (kv::WantsChinese(registry) && kv::LoadLanguagePack(Pack)) {
            QApplication::installTranslator(&Pack);
            if (kv::LoadQtChineseTexts(QtTexts))
                QApplication::installTranslator(&QtTexts);
        }
    }
    LanguagePack(const LanguagePack&) = delete;
    LanguagePack& operator=(const LanguagePack&) = delete;

private:
    QTranslator Pack;
    QTranslator QtTexts;
};

// Whether a window would be seen: a display to show it on, and no platform that draws off screen (a
// test, a headless run). Only then may a box wait for the operator.
bool OnScreen() {
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform)
        return !std::string_view(platform).starts_with("offscreen") &&
               !std::string_view(platform).starts_with("minimal");
    return std::getenv("WAYLAND_DISPLAY") != nullptr || std::getenv("DISPLAY") != nullptr;
}

// $XDG_DATA_HOME/kvuploader/records/YYYY-MM-DD.jsonl, else under ~/.local/share; the date is today's.
std::filesystem::path DefaultRecordsFile() {
    std::filesystem::path data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        data = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        data = std::filesystem::path(home) / ".local/share";
    else
        data = ".";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return data / "kvuploader/records" / (std::string(day) + ".jsonl");
}

} // namespace

int main(int argc, char** argv) {
    kv::BlockStopSignals();
    kv::EnsureStandardDescriptors();
    CLI::App cli("Updates the firmware of many GPS receivers at once, each as it is plugged in, in a window "
                 "with one tile per socket.",
                 "kvuploader-station");
    cli.set_version_flag("--version", std::string("kvuploader-station ") + kv::KvVersion);
    kv::StationOptions options;
    AddStationOptions(cli, options);
    kv::cli::AddSerialOptions(cli, options);
    cli.add_option("DEVICE", options.Devices, "device paths to update at once");
    cli.set_config("--config", "", "take the options of the [station] table in FILE")->type_name("FILE");
    cli.config_formatter(std::make_shared<kv::cli::StationConfigFile>(cli, cli));
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return cli.exit(e);
        PrintError(e.what());
        return kv::ExitUsage;
    }
    if (options.WatchDir.empty() && options.Devices.empty())
        options.WatchDir = DefaultWatchFolder;
    kv::Registry registry(kv::Registry::DefaultPath());
    // Only released firmware, when a checksum list is given or found: as the windows and the CLI read it.
    options.Sums = kv::FirmwareSumsSetting(
        registry, options.Sums.empty() ? std::getenv("KVUPLOADER_FIRMWARE_SUMS") : options.Sums.c_str());
    if (std::string problem = kv::StationOptionsProblem(options); !problem.empty()) {
        PrintError(problem);
        return kv::ExitUsage;
    }

    // A station never runs without records.
    if (options.Records.empty()) {
        const std::filesystem::path path = DefaultRecordsFile();
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            PrintError("cannot create the records folder " + path.parent_path().string() + ": " +
                       error.message());
            return kv::ExitUsage;
        }
        options.Records = path.string();
    }
    kv::RecordsFile records;
    kv::DeliverySettings deliverySettings;
    std::vector<std::string> recovered;
    if (std::string problem =
            kv::PrepareRecording(options.Records, options.Recording, records, deliverySettings, recovered);
        !problem.empty()) {
        PrintError(problem);
        return kv::ExitUsage;
    }
    for (const std::string& line : recovered)
        PrintError(line);
    kv::ReleasedFirmware firmware =
        kv::LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (!firmware.Problem.empty()) {
        PrintError(firmware.Problem);
        // The operator who started the window learns why in a box too, in their language.
        if (OnScreen()) {
            QApplication application(argc, argv);
            LanguagePack language(registry);
            // A stop signal closes the box, as it would close the window.
            kv::SignalWatcher stopSignals([&application] {
                QMetaObject::invokeMethod(
                    &application, [] { QApplication::exit(); }, Qt::QueuedConnection);
            });
            kv::ShowFirmwareRefusal(firmware.Problem);
            if (stopSignals.Signal() != 0)
                return stopSignals.ExitCode();
        }
        return kv::ExitFirmwareUnusable;
    }
    kv::RecordDelivery delivery(deliverySettings, [](const std::string& line) { PrintError(line); });
    kv::StationWindowSetup setup;
    setup.Settings.StallSeconds = options.StallSeconds;
    setup.Settings.TimeoutSeconds = options.TimeoutSeconds;
    setup.Settings.Units = options.Units;
    setup.Settings.SocketFolder = kv::SocketFolder();
    setup.Settings.RequireSerial = options.RequireSerial;
    setup.Settings.SerialPattern = options.SerialPattern;
    setup.Settings.MetricsFile = options.Metrics;
    setup.Firmware = std::move(firmware.Store);
    setup.Records = &records;
    setup.RecordsPath = options.Records;
    setup.Delivery = &delivery;
    setup.Identity = kv::IdentityOf(options.Recording, std::string("kvuploader-station ") + kv::KvVersion);
    setup.WatchFolder = options.WatchDir;
    setup.Devices = options.Devices;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader-station"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kvuploader-station-64.png")));

    LanguagePack language(registry);

    kv::QtStopQuestion question;
    kv::StationWindow window(setup, registry, question);
    window.show();
    // Watched until the end: a stop while the last records are posted cuts that short too.
    kv::SignalWatcher stopSignals([&window, &delivery] {
        delivery.Stop();
        QMetaObject::invokeMethod(
            &window, [&window] { window.StopForSignal(); }, Qt::QueuedConnection);
    });
    int status = QApplication::exec();
    // Every unit ended before the window let the loop end: no record is delivered after this.
    const kv::DeliveryResult delivered = delivery.Finish();
    for (const std::string& line : delivered.Summary())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // A lost record wins over a signal, as on the command line.
    if (window.Held() > 0 || delivered.Lost > 0)
        return kv::ExitUnitFailed;
    if (stopSignals.Signal() != 0)
        return stopSignals.ExitCode();
    if (status == kv::ExitOk && delivered.Undelivered())
        status = kv::ExitNotDelivered;
    return status;
}
