// kvuploader-station: the production station in a window of its own. The command line is parsed and
// checked before Qt starts, so --help and --version need no display and a bad option opens nothing. It
// takes the station options of `kvuploader-cli station` (src/stationoptions) with the same texts and
// checks, and the same [station] keys of a configuration file, read again with the release on SIGUSR1
// (a reload, as the command line's station reloads). A stop signal (SIGINT, SIGTERM, SIGHUP) asks
// nothing: the units under way end as interrupted with their records, and the program exits 128 + the
// signal's number.
//
//   kvuploader-station [--records FILE] [--watch DIR] [--units N] [--firmware-dir DIR] [--sums FILE]
//                      [--sums-key KEY] [--stall SECONDS] [--timeout SECONDS] [--station NAME]
//                      [--operator NAME] [--work-order ID] [--on-result CMD]
//                      [--post URL [--post-ca FILE] [--spool DIR]] [--scans - | --scanner DEVICE
//                      [--scanner-baud B]] [--require-serial] [--serial-pattern RE] [--metrics FILE]
//                      [--events FILE] [--route-check URL [--route-check-offline refuse|allow]]
//                      [--quiet] [--config FILE] [DEVICE...]
#include "app/SettingsKey.h"
#include "delivery/RecordDelivery.h"
#include "guicommon/DataFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/UserFolders.h"
#include "platform/Version.h"
#include "records/RecordsFile.h"
#include "run/ExitCodes.h"
#include "station/EventsOutput.h"
#include "station/ScanInput.h"
#include "station/StationEnd.h"
#include "station/StationNameLock.h"
#include "station/StationSetup.h"
#include "stationgui/FirmwareRefusal.h"
#include "stationgui/StationLanguage.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"
#include "stationoptions/StationOptionTable.h"
#include "stationoptions/StationReload.h"
#include "update/ReleasedFirmware.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QTranslator>
#include <csignal>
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

// kvuploader/records/YYYY-MM-DD.jsonl in the user's data home (UserFolders.h), or why there is none; the
// date is today's.
kv::UserPath DefaultRecordsFile() {
    const kv::UserPath data = kv::UserHomeFolder(kv::UserHome::Data);
    if (!data.Problem.empty())
        return {{}, "no records file given, and " + data.Problem + " (give --records FILE)"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return {data.Path / "kvuploader/records" / (std::string(day) + ".jsonl"), {}};
}

// The program's end, once every unit ended and the window let the loop end: a record the file still
// refuses goes to stderr again, as the command line leaves it; the delivery's summary; the exit code both
// front ends give.
int EndStation(const kv::StationState& ended, const std::string& recordsPath, const kv::RecordsFile& records,
               kv::RecordDelivery& delivery, int stopSignal) {
    const kv::HeldRecordsText held = kv::HeldRecordsLines(
        recordsPath, ended.Held, records.IsRegularFile() ? ended.Unkept : std::vector<kv::UnitRecord>(),
        records.IsRegularFile());
    for (const std::string& line : held.Summaries)
        PrintError(line);
    for (const std::string& line : held.Records)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // No record is delivered after this.
    const kv::DeliveryResult delivered = delivery.Finish();
    for (const std::string& line : delivered.Summary())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return kv::StationExitCode(ended.Counts, delivered, stopSignal);
}

} // namespace

int main(int argc, char** argv) {
    kv::BlockStopSignals();
    kv::EnsureStandardDescriptors();
    // A reader of the events that goes away must not end the station.
    std::signal(SIGPIPE, SIG_IGN);
    CLI::App cli("Updates the firmware of many GPS receivers at once, each as it is plugged in, in a window "
                 "with one tile per socket.",
                 "kvuploader-station");
    cli.set_version_flag("--version", std::string("kvuploader-station ") + kv::KvVersion);
    kv::StationOptions options;
    kv::AddStationOptions(
        cli, cli, options,
        {"append one JSON object per finished unit to FILE (default: "
         "$XDG_DATA_HOME/kvuploader/records/YYYY-MM-DD.jsonl)",
         std::string("update every device that appears in DIR (default without devices: ") +
             DefaultWatchFolder + ")",
         "write only images whose SHA-256 FILE lists (sha256sum format; default the settings' "
         "FirmwareSums, else DIR/SHA256SUMS of --firmware-dir when present)",
         "device paths to update at once"});
    // The window has no progress lines to leave out: it prints the summary and failures alone anyway.
    cli.add_flag("--quiet")->description("taken as kvuploader-cli station takes it; the window prints only "
                                         "the summary and failures in any case");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return cli.exit(e);
        PrintError(e.what());
        return kv::ExitUsage;
    }
    const kv::UserPath settings = kv::Registry::DefaultPath();
    if (!settings.Problem.empty()) {
        PrintError("no settings file: " + settings.Problem + " (nor KVUPLOADER_CONFIG_HOME)");
        return kv::ExitUsage;
    }
    kv::Registry registry(settings.Path);
    // What the window fills in after the command line and the file, at the start and on a reload: the
    // folder to watch, and only released firmware when a checksum list is given or found (the
    // environment's, else the settings', as the windows and the CLI read it).
    const std::string settingsSums =
        kv::FirmwareSumsSetting(registry, std::getenv("KVUPLOADER_FIRMWARE_SUMS"));
    const auto fillDefaults = [settingsSums](kv::StationOptions& given) {
        if (given.WatchDir.empty() && given.Devices.empty())
            given.WatchDir = DefaultWatchFolder;
        if (given.Sums.empty())
            given.Sums = settingsSums;
    };
    fillDefaults(options);
    // The scan line takes the labels even without a scanner.
    if (std::string problem = kv::StationOptionsProblem(options, true); !problem.empty()) {
        PrintError(problem);
        return kv::ExitUsage;
    }

    // Before anything is read or written: a second station of this name would mix its records with the
    // first's.
    kv::StationNameLock nameLock;
    if (std::string problem = nameLock.Take(
            kv::IdentityOf(options.Recording, std::string("kvuploader-station ") + kv::KvVersion).Station,
            "kvuploader-station");
        !problem.empty()) {
        PrintError(problem);
        return kv::ExitUsage;
    }

    // With "-", standard output is the events' alone from here on.
    kv::EventsOutput events;
    if (std::string problem = events.Open(options.Events); !problem.empty()) {
        PrintError(kv::Placed(options, "events", problem));
        return kv::ExitUsage;
    }

    // The labels' scanner (or standard input), opened before anything is written: one that cannot be
    // opened ends the program as it ends the command line's station.
    kv::ScanInput scans;
    if (std::string problem = scans.Open(options.Scans); !problem.empty()) {
        PrintError(kv::Placed(options, "scanner", problem));
        return kv::ExitPortUnavailable;
    }
    // A station never runs without records.
    if (options.Records.empty()) {
        const kv::UserPath file = DefaultRecordsFile();
        if (!file.Problem.empty()) {
            PrintError(file.Problem);
            return kv::ExitUsage;
        }
        const std::filesystem::path& path = file.Path;
        // Durably: a folder lost in a power cut takes the day's records with it.
        if (const kv::OsResult made = kv::CreateFoldersDurably(path.parent_path()); !made) {
            PrintError("cannot create the records folder " + path.parent_path().string() + ": " +
                       made.Reason());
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
            kv::ShowFirmwareRefusal(firmware);
            if (stopSignals.Signal() != 0)
                return stopSignals.ExitCode();
        }
        return kv::ExitFirmwareUnusable;
    }
    kv::RecordDelivery delivery(deliverySettings, [](const std::string& line) { PrintError(line); });
    kv::StationWindowSetup setup;
    setup.Settings = kv::SettingsOf(options);
    setup.Firmware = std::move(firmware.Store);
    setup.Records = &records;
    setup.RecordsPath = options.Records;
    setup.Delivery = &delivery;
    setup.Identity = kv::IdentityOf(options.Recording, std::string("kvuploader-station ") + kv::KvVersion);
    setup.WatchFolder = options.WatchDir;
    setup.Devices = options.Devices;
    setup.Scans = &scans;
    setup.Events = events.IsOpen() ? &events : nullptr;
    // A reload (SIGUSR1) reads the file and the release again on the engine's thread, which alone holds
    // the options in force from then on; its lines go to stderr and the status bar.
    setup.Reloader = [inForce = options,
                      fillDefaults](const std::function<void(const std::string&)>& say) mutable
        -> std::optional<kv::StationReloaded> {
        const auto defaults = [&](kv::StationOptions& read) {
            fillDefaults(read);
            if (read.Records.empty())
                read.Records = inForce.Records; // the day's file the window started with
        };
        std::optional<kv::ReloadedStation> reloaded = kv::ReloadStation(
            inForce, [](CLI::App& table) { table.add_flag("--quiet"); }, defaults, true,
            [&say](kv::LinePriority, const std::string& line) {
                PrintError(line);
                say(line);
            });
        if (!reloaded)
            return std::nullopt;
        inForce = std::move(reloaded->Options);
        return kv::StationReloaded{
            std::move(reloaded->Firmware), kv::SettingsOf(inForce),
            kv::IdentityOf(inForce.Recording, std::string("kvuploader-station ") + kv::KvVersion)};
    };

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader-station"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kvuploader-station-64.png")));

    LanguagePack language(registry);

    kv::QtStopQuestion question;
    kv::StationWindow window(setup, registry, question);
    window.show();
    // Watched until the end: a stop while the last records are posted cuts that short too.
    kv::SignalWatcher stopSignals(
        [&window, &delivery] {
            delivery.Stop();
            QMetaObject::invokeMethod(
                &window, [&window] { window.StopForSignal(); }, Qt::QueuedConnection);
        },
        [&window] {
            QMetaObject::invokeMethod(
                &window, [&window] { window.Reload(); }, Qt::QueuedConnection);
        });
    QApplication::exec();
    return EndStation(window.EngineState(), options.Records, records, delivery, stopSignals.Signal());
}
