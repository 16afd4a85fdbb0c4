// kvuploader: the desktop application. Start-up as the system has it: the profile, the language pack,
// the document, the main window and its view, the command line's file; the recent-file list at exit.
// A stop signal (SIGINT, SIGTERM, SIGHUP) ends the run and releases the port, and the program exits 128 +
// the signal's number with its trace written.
#include "gui/FileDialogs.h"
#include "gui/Images.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageBoxes.h"
#include "gui/QtMessageLoop.h"
#include "gui/WindowStartup.h"
#include "guicommon/DataFolders.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/StandardDescriptors.h"
#include "platform/TraceLog.h"
#include "platform/TracedMessageBoxes.h"
#include "platform/Version.h"

#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

constexpr const char* Usage = R"(Usage: kvuploader [FILE]
       kvuploader --version | --check-data | --help

Writes firmware into GPS receivers over a serial line: the desktop application.
FILE becomes the document's name; the program ends when it cannot be opened.

  --version     print the version and exit
  --check-data  print where the Chinese text pack and the help pages are found; exit 1 when one is not
  --help        print this text and exit
)";

// The options that open no window need no window system either: their exit code, or nothing when the
// window is to open.
std::optional<int> AnswerWithoutWindow(int argc, char** argv) {
    if (argc != 2)
        return std::nullopt;
    if (std::strcmp(argv[1], "--version") == 0) {
        std::printf("kvuploader %s\n", kv::KvVersion);
        return 0;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(Usage, stdout);
        return 0;
    }
    // --check-data shows that an installed tree finds its text pack and help pages.
    if (std::strcmp(argv[1], "--check-data") == 0) {
        QCoreApplication core(argc, argv);
        return kv::CheckDataFolders();
    }
    return std::nullopt;
}

// KVUPLOADER_TRACE=FILE writes the traffic with the receiver to FILE; a file that cannot be written is
// said, and the run goes on without a trace.
void OpenTrace(std::optional<kv::TraceLog>& trace) {
    const char* tracePath = std::getenv("KVUPLOADER_TRACE");
    if (!tracePath || !*tracePath)
        return;
    trace.emplace(tracePath);
    if (!trace->IsOpen()) {
        std::fprintf(stderr, "kvuploader: cannot write the trace file %s\n", tracePath);
        trace.reset();
    }
}

} // namespace

int main(int argc, char** argv) {
    kv::BlockStopSignals();
    kv::EnsureStandardDescriptors();
    if (const std::optional<int> answered = AnswerWithoutWindow(argc, argv))
        return *answered;
    // The profile lives in the settings file: with no place for it the program does not start.
    const kv::UserPath settings = kv::Registry::DefaultPath();
    if (!settings.Problem.empty()) {
        std::fprintf(stderr, "kvuploader: no settings file: %s (nor KVUPLOADER_CONFIG_HOME)\n",
                     settings.Problem.c_str());
        return EXIT_FAILURE;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kvuploader"));
    QApplication::setWindowIcon(kv::ProgramIcon());

    // The values the program takes from its environment: KVUPLOADER_COM<n> for the port map, and
    // KVUPLOADER_FIRMWARE_DIR, _SUMS and _SUMS_KEY before the settings' firmware folder, list and key.
    kv::Registry registry(settings.Path);
    const char* firmwareDir = std::getenv("KVUPLOADER_FIRMWARE_DIR");
    const char* firmwareSums = std::getenv("KVUPLOADER_FIRMWARE_SUMS");
    const char* firmwareSumsKey = std::getenv("KVUPLOADER_FIRMWARE_SUMS_KEY");
    kv::WindowStartup startup(registry, kv::PortOverridesFromEnvironment(), firmwareDir ? firmwareDir : "",
                              firmwareSums ? firmwareSums : "", firmwareSumsKey ? firmwareSumsKey : "");
    // Chinese unless the profile says English; without the pack the program's own texts stay. Qt's own
    // texts (box buttons, file dialogs) follow the pack.
    QTranslator languagePack;
    QTranslator qtTexts;
    kv::InstallCoreTextTranslator();
    if (startup.App.WantsLanguagePack() && kv::LoadLanguagePack(languagePack)) {
        QApplication::installTranslator(&languagePack);
        if (kv::LoadQtChineseTexts(qtTexts))
            QApplication::installTranslator(&qtTexts);
    }

    std::optional<kv::TraceLog> trace;
    OpenTrace(trace);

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
        const std::unique_ptr<kv::MainWindow> window =
            startup.OpenWindow(loop, boxes, files, trace ? &*trace : nullptr);
        shownBoxes.SetOwner(window.get());
        kv::MainWindow* shown = window.get();
        kv::SignalWatcher stopSignals([shown] {
            QMetaObject::invokeMethod(
                shown,
                [shown] {
                    shown->StopForSignal();
                    QApplication::quit(); // every event loop ends, an open box's too
                },
                Qt::QueuedConnection);
        });
        // A file named on the command line becomes the document; if it cannot be opened the program ends.
        const QStringList arguments = QApplication::arguments();
        if (arguments.size() > 1 && !window->OpenDocumentFile(arguments.at(1))) {
            status = EXIT_FAILURE;
        } else {
            window->show();
            status = QApplication::exec();
        }
        if (stopSignals.Signal() != 0)
            status = stopSignals.ExitCode();
    }
    startup.App.ExitInstance();
    return status;
}
