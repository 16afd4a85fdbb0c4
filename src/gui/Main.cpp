// kvuploader: the desktop application. Start-up as the system has it: the profile, the language pack,
// the document, the main window and its view, the command line's file; the recent-file list at exit.
#include "app/SettingsKey.h"
#include "app/TavelApp.h"
#include "gui/DataFolders.h"
#include "gui/FileDialogs.h"
#include "gui/Images.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageBoxes.h"
#include "gui/QtMessageLoop.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"
#include "platform/TraceLog.h"
#include "platform/Version.h"

#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvuploader %s\n", kv::KvVersion);
        return 0;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader"));
    // --check-data shows that an installed tree finds its text pack and help pages.
    if (argc == 2 && std::strcmp(argv[1], "--check-data") == 0)
        return kv::CheckDataFolders();
    QApplication::setWindowIcon(kv::ProgramIcon());

    kv::Registry registry(kv::Registry::DefaultPath());
    kv::CTavelApp app(registry);
    app.InitProfile();
    // Chinese unless the profile says English; without the pack the program's own texts stay. Qt's own
    // texts (box buttons, file dialogs) follow the pack.
    QTranslator languagePack;
    QTranslator qtTexts;
    if (app.WantsLanguagePack() && kv::LoadLanguagePack(languagePack)) {
        QApplication::installTranslator(&languagePack);
        if (kv::LoadQtChineseTexts(qtTexts))
            QApplication::installTranslator(&qtTexts);
    }

    // KVUPLOADER_TRACE=FILE writes the traffic with the receiver to FILE.
    std::optional<kv::TraceLog> trace;
    if (const char* tracePath = std::getenv("KVUPLOADER_TRACE"); tracePath && *tracePath) {
        trace.emplace(tracePath);
        if (!trace->IsOpen()) {
            std::fprintf(stderr, "kvuploader: cannot write the trace file %s\n", tracePath);
            trace.reset();
        }
    }

    // The one port map of this process: KVUPLOADER_COM<n>, the registry's Ports key, the adapters present.
    const kv::PortMap ports(kv::PortOverridesFromEnvironment(), &registry);
    kv::QtMessageLoop loop;
    kv::QtMessageBoxes shownBoxes;
    std::optional<kv::TracedMessageBoxes> tracedBoxes;
    if (trace)
        tracedBoxes.emplace(shownBoxes, *trace);
    kv::MessageBoxService& boxes =
        tracedBoxes ? static_cast<kv::MessageBoxService&>(*tracedBoxes) : shownBoxes;
    kv::QtFileDialogs files;

    int status = 0;
    {
        // The firmware folder of KVUPLOADER_FIRMWARE_DIR or the settings, else the built-in firmware.
        const std::string firmwareDir =
            kv::FirmwareFolderSetting(registry, std::getenv("KVUPLOADER_FIRMWARE_DIR"));
        kv::FirmwareStore firmware = kv::FirmwareStore::Load(firmwareDir);
        // The released firmware's checksum list; a list that cannot be used refuses every run with a box.
        const std::filesystem::path sums = kv::FirmwareSumsPath(
            firmwareDir, kv::FirmwareSumsSetting(registry, std::getenv("KVUPLOADER_FIRMWARE_SUMS")));
        if (!sums.empty())
            firmware.RequireSums(kv::FirmwareSums::Load(sums));
        kv::MainWindow window(app, registry, ports,
                              {loop, boxes, files, trace ? &*trace : nullptr, firmware});
        shownBoxes.SetOwner(&window);
        // A file named on the command line becomes the document; if it cannot be opened the program ends.
        const QStringList arguments = QApplication::arguments();
        if (arguments.size() > 1 && !window.OpenDocumentFile(arguments.at(1))) {
            status = EXIT_FAILURE;
        } else {
            window.show();
            status = QApplication::exec();
        }
    }
    app.ExitInstance();
    return status;
}
