// kvuploader-station: the production station in a window of its own. The command line is parsed and
// checked before Qt starts, so --help and --version need no display and a bad option opens nothing. A stop
// signal (SIGINT, SIGTERM, SIGHUP) asks nothing: the units under way end as interrupted with their
// records, and the program exits 128 + the signal's number.
//
//   kvuploader-station [--records FILE] [--watch DIR] [--firmware-dir DIR] [--sums FILE] [--stall SECONDS]
//                      [--timeout SECONDS] [--station NAME] [--operator NAME] [--work-order ID] [DEVICE...]
#include "app/SettingsKey.h"
#include "app/TavelApp.h"
#include "guicommon/DataFolders.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/Version.h"
#include "station/ExitCodes.h"
#include "station/RecordsFile.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"
#include "update/FirmwareStore.h"
#include "update/FirmwareSums.h"

#include <CLI/CLI.hpp>
#include <QApplication>
#include <QTranslator>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace {

// Without --watch and devices the station watches the sockets of the adapters present; udev makes the
// folder when the first adapter appears.
constexpr const char* DefaultWatchFolder = "/dev/serial/by-path";

void PrintError(const std::string& message) {
    std::fprintf(stderr, "kvuploader-station: %s\n", message.c_str());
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
    kv::StationSetup setup;
    std::string firmwareDir;
    std::string sums;
    std::string stationName;
    std::optional<std::string> operatorName;
    std::optional<std::string> workOrder;
    cli.add_option("--records", setup.RecordsPath,
                   "append one JSON object per finished unit to FILE (default: "
                   "$XDG_DATA_HOME/kvuploader/records/YYYY-MM-DD.jsonl)")
        ->type_name("FILE");
    cli.add_option("--watch", setup.WatchFolder,
                   std::string("update every device that appears in DIR (default without devices: ") +
                       DefaultWatchFolder + ")")
        ->type_name("DIR");
    cli.add_option("--firmware-dir", firmwareDir, "load <Name>.bin firmware files from DIR")
        ->check(CLI::ExistingDirectory.description(""))
        ->type_name("DIR");
    cli.add_option("--sums", sums,
                   "write only images whose SHA-256 FILE lists (sha256sum format; default the settings' "
                   "FirmwareSums, else DIR/SHA256SUMS of --firmware-dir when present)")
        ->check(CLI::ExistingFile.description(""))
        ->type_name("FILE");
    cli.add_option("--station", stationName, "the station's name in every record (default: the host name)")
        ->type_name("NAME");
    cli.add_option("--operator", operatorName, "the operator's name in every record")->type_name("NAME");
    cli.add_option("--work-order", workOrder, "the work order in every record")->type_name("ID");
    cli.add_option("--stall", setup.Settings.StallSeconds, "per unit, as for update (default 10)")
        ->check(CLI::Range(1, 86400).description(""))
        ->type_name("SECONDS");
    cli.add_option_function<int>(
           "--timeout", [&](const int& seconds) { setup.Settings.TimeoutSeconds = seconds; },
           "bound on each unit's run")
        ->check(CLI::Range(1, 86400 * 365).description(""))
        ->type_name("SECONDS");
    cli.add_option("DEVICE", setup.Devices, "device paths to update at once");
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0)
            return cli.exit(e);
        PrintError(e.what());
        return kv::ExitUsage;
    }
    if (setup.WatchFolder.empty() && setup.Devices.empty())
        setup.WatchFolder = DefaultWatchFolder;

    // A station never runs without records.
    kv::RecordsFile records;
    if (setup.RecordsPath.empty()) {
        const std::filesystem::path path = DefaultRecordsFile();
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            PrintError("cannot create the records folder " + path.parent_path().string() + ": " +
                       error.message());
            return kv::ExitUsage;
        }
        setup.RecordsPath = path.string();
    }
    if (!records.Open(setup.RecordsPath)) {
        PrintError("cannot write the records file " + setup.RecordsPath + ": " + std::strerror(errno));
        return kv::ExitUsage;
    }
    setup.Records = &records;
    setup.Identity = kv::MakeRecordIdentity(stationName, std::string("kvuploader-station ") + kv::KvVersion,
                                            operatorName, workOrder);
    kv::Registry registry(kv::Registry::DefaultPath());
    setup.Firmware = kv::FirmwareStore::Load(firmwareDir);
    // Only released firmware, when a checksum list is given or found: as the windows and the CLI read it.
    const std::filesystem::path sumsPath = kv::FirmwareSumsPath(
        firmwareDir, kv::FirmwareSumsSetting(registry, sums.empty() ? std::getenv("KVUPLOADER_FIRMWARE_SUMS")
                                                                    : sums.c_str()));
    if (!sumsPath.empty()) {
        kv::FirmwareSums released = kv::FirmwareSums::Load(sumsPath);
        if (!released.Problem().empty()) {
            PrintError("the checksum list cannot be used: " + released.Problem());
            return kv::ExitFirmwareUnusable;
        }
        setup.Firmware.RequireSums(std::move(released));
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader-station"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/kvuploader-station-64.png")));

    // The language as the main window has it: Chinese unless the settings say English.
    kv::CTavelApp app(registry);
    app.InitProfile();
    QTranslator languagePack;
    QTranslator qtTexts;
    if (app.WantsLanguagePack() && kv::LoadLanguagePack(languagePack)) {
        QApplication::installTranslator(&languagePack);
        if (kv::LoadQtChineseTexts(qtTexts))
            QApplication::installTranslator(&qtTexts);
    }

    kv::QtStopQuestion question;
    kv::StationWindow window(setup, registry, question);
    window.show();
    kv::SignalWatcher stopSignals([&window] {
        QMetaObject::invokeMethod(
            &window, [&window] { window.StopForSignal(); }, Qt::QueuedConnection);
    });
    const int status = QApplication::exec();
    return stopSignals.Signal() != 0 ? stopSignals.ExitCode() : status;
}
