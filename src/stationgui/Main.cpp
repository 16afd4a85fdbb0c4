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
#include "guicommon/DataFolders.h"
#include "platform/AtomicFile.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/UserFolders.h"
#include "platform/Version.h"
#include "run/ExitCodes.h"
#include "station/StationLife.h"
#include "stationgui/FirmwareRefusal.h"
#include "stationgui/StationLanguage.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"
#include "stationoptions/StationOptionTable.h"
#include "stationoptions/StationReload.h"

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

// The window has no progress lines to leave out: it prints the summary and failures alone anyway. The
// flag is a key of the configuration file too.
void AddQuietFlag(CLI::App& cli) {
    cli.add_flag("--quiet")->description("taken as kvuploader-cli station takes it; the window prints only "
                                         "the summary and failures in any case");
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

// A station never runs without records: the day's file in the user's data home when none is given, its
// folder made. Why it cannot be had; empty when it can.
std::string FillRecordsFile(kv::StationOptions& options) {
    if (!options.Records.empty())
        return {};
    const kv::UserPath file = DefaultRecordsFile();
    if (!file.Problem.empty())
        return file.Problem;
    const std::filesystem::path& path = file.Path;
    // Durably: a folder lost in a power cut takes the day's records with it.
    if (const kv::OsResult made = kv::CreateFoldersDurably(path.parent_path()); !made)
        return "cannot create the records folder " + path.parent_path().string() + ": " + made.Reason();
    options.Records = path.string();
    return {};
}

// The window's lines: notes and records on stderr, the delivery's summary on stdout.
class WindowLines final : public kv::StationLines {
public:
    void Note(kv::LinePriority, const std::string& line) override { PrintError(line); }
    void Record(const std::string& line) override {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    void Summary(const std::string& line) override {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

std::string ToolVersion() {
    return std::string("kvuploader-station ") + kv::KvVersion;
}

// The command line, with what the window fills in after it and the file, at the start and on a reload
// (`fillDefaults`): the folder to watch, and only released firmware when a checksum list is given or found
// (the environment's, else the settings', as the windows and the CLI read it). Its exit code when the
// program ends here (help, version, a bad option).
std::optional<int> ReadCommandLine(int argc, char** argv, kv::StationOptions& options) {
    CLI::App cli("Updates the firmware of many GPS receivers at once, each as it is plugged in, in a window "
                 "with one tile per socket.",
                 "kvuploader-station");
    cli.set_version_flag("--version", ToolVersion());
    kv::AddStationOptions(
        cli, cli, options,
        {"append one JSON object per finished unit to FILE (default: "
         "$XDG_DATA_HOME/kvuploader/records/YYYY-MM-DD.jsonl)",
         std::string("update every device that appears in DIR (default without devices: ") +
             DefaultWatchFolder + ")",
         "write only images whose SHA-256 FILE lists (sha256sum format; default the settings' "
         "FirmwareSums, else DIR/SHA256SUMS of --firmware-dir when present)",
         "device paths to update at once"});
    AddQuietFlag(cli);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return cli.exit(e);
        PrintError(e.what());
        return kv::ExitUsage;
    }
    return std::nullopt;
}

// A station that did not start: why, on stderr; a release that cannot be taken also in a box, in the
// operator's language, when a window would be seen. Gives the exit code.
int Refused(const kv::StartFailure& failed, const kv::StationOptions& options, const kv::Registry& registry,
            int argc, char** argv) {
    PrintError(kv::Placed(options, failed.Key, failed.Problem));
    if (failed.Exit != kv::ExitFirmwareUnusable || !OnScreen())
        return failed.Exit;
    QApplication application(argc, argv);
    LanguagePack language(registry);
    // A stop signal closes the box, as it would close the window.
    kv::SignalWatcher stopSignals([&application] {
        QMetaObject::invokeMethod(
            &application, [] { QApplication::exit(); }, Qt::QueuedConnection);
    });
    kv::ShowFirmwareRefusal({kv::FirmwareStore::BuiltIn(), failed.Release, failed.Problem});
    return stopSignals.Signal() != 0 ? stopSignals.ExitCode() : failed.Exit;
}

} // namespace

int main(int argc, char** argv) {
    kv::BlockStopSignals();
    kv::EnsureStandardDescriptors();
    // A reader of the events that goes away must not end the station.
    std::signal(SIGPIPE, SIG_IGN);
    kv::StationOptions options;
    if (const std::optional<int> ended = ReadCommandLine(argc, argv, options))
        return *ended;
    const kv::UserPath settings = kv::Registry::DefaultPath();
    if (!settings.Problem.empty()) {
        PrintError("no settings file: " + settings.Problem + " (nor KVUPLOADER_CONFIG_HOME)");
        return kv::ExitUsage;
    }
    kv::Registry registry(settings.Path);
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
    if (std::string problem = FillRecordsFile(options); !problem.empty()) {
        PrintError(problem);
        return kv::ExitUsage;
    }
    WindowLines lines;
    kv::StationLife life(lines);
    if (const std::optional<kv::StartFailure> failed =
            life.Start(kv::PlanOf(options, "kvuploader-station", ToolVersion())))
        return Refused(*failed, options, registry, argc, argv);
    // A reload (SIGUSR1) reads the file and the release again on the engine's thread; the day's file the
    // window started with stays its records file.
    const auto reloadDefaults = [fillDefaults, records = options.Records](kv::StationOptions& read) {
        fillDefaults(read);
        if (read.Records.empty())
            read.Records = records;
    };
    const kv::StationWindowSetup setup{
        life.Run(), options.Records, &life.Scans(),
        kv::ReloaderOf(options, AddQuietFlag, reloadDefaults, true, ToolVersion()), &lines};

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader-station"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kvuploader-station-64.png")));
    LanguagePack language(registry);
    kv::QtStopQuestion question;
    kv::StationWindow window(setup, registry, question);
    window.show();
    // Watched until the end: a stop while the last records are posted cuts that short too.
    kv::SignalWatcher stopSignals(
        [&window, &life] {
            life.Delivery().Stop();
            QMetaObject::invokeMethod(
                &window, [&window] { window.StopForSignal(); }, Qt::QueuedConnection);
        },
        [&window] {
            QMetaObject::invokeMethod(
                &window, [&window] { window.Reload(); }, Qt::QueuedConnection);
        });
    QApplication::exec();
    return life.End(window.EngineState(), stopSignals);
}
