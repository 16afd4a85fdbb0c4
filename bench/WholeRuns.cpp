// kv_whole_runs: whole update runs of the real programs on pseudo-terminals (kvsim as the receiver,
// kvuploader-cli as the uploader, kv_floor as the least an uploader can do), and the one table of figures
// that `make bench` prints: the software's time per block against the floor, the wire efficiency of paced
// runs, the CPU used while connected and while handshaking, the peak memory of a two-stage run, the
// window's figures, the production station's many units at once against one alone and its CPU while it
// waits for devices, the paced run through a USB adapter's latency timer, `report` on a line's records,
// and a station's start-up with a records file kept for long and on a busy day. Each figure has its file.
//
//   kv_whole_runs [--sim PATH] [--cli PATH] [--floor PATH] [--gui PATH] [--repeat N] [--quick]
//                 [--figure N]...
//
// --figure measures only the figures named (1 to 9), in their order. Every child runs under a deadline and
// is ended when a run fails; settings go to a temporary folder. Progress goes to stderr, the table to
// stdout. Exit 0 when every figure was measured (met or missed), 1 when a run failed, 2 for a bad command
// line.
#include "FigureTable.h"
#include "Figures.h"
#include "TempFolder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace kv::bench {

namespace {

using Figure = void (*)(const Settings&, FigureTable&);
constexpr Figure AllFigures[] = {SoftwareCost,   WireEfficiency, IdleCost,     Memory,       WindowFigures,
                                 StationFigures, AdapterLatency, ReportFigure, StartupFigure};
constexpr int FigureCount = static_cast<int>(std::size(AllFigures));

int Usage(const char* why) {
    std::fprintf(
        stderr,
        "kv_whole_runs: %s\nusage: kv_whole_runs [--sim PATH] [--cli PATH] [--floor PATH] [--gui PATH] "
        "[--repeat N] [--quick] [--figure N]...\n",
        why);
    return 2;
}

int Main(int argc, char** argv) {
    Settings settings;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        const bool hasValue = k + 1 < argc;
        if (option == "--quick")
            settings.Quick = true;
        else if (option == "--sim" && hasValue)
            settings.Sim = argv[++k];
        else if (option == "--cli" && hasValue)
            settings.Cli = argv[++k];
        else if (option == "--floor" && hasValue)
            settings.Floor = argv[++k];
        else if (option == "--gui" && hasValue)
            settings.Gui = argv[++k];
        else if (option == "--repeat" && hasValue && std::atoi(argv[k + 1]) > 0)
            settings.Repeats = std::atoi(argv[++k]);
        else if (option == "--figure" && hasValue && std::atoi(argv[k + 1]) >= 1 &&
                 std::atoi(argv[k + 1]) <= FigureCount)
            settings.Figures.push_back(std::atoi(argv[++k]));
        else
            return Usage(("unknown or incomplete option " + option).c_str());
    }
    const test::TempFolder temp("kv-whole-runs");
    settings.Temp = temp.Path().string();
    // Settings of every program go to the temporary folder, never to the user's.
    const std::string config = settings.Temp + "/config";
    std::filesystem::create_directories(config);
    settings.Environment = {"KVUPLOADER_CONFIG_HOME=" + config};

    FigureTable table;
    for (int figure = 1; figure <= FigureCount; ++figure) {
        if (settings.Figures.empty() ||
            std::find(settings.Figures.begin(), settings.Figures.end(), figure) != settings.Figures.end())
            AllFigures[figure - 1](settings, table);
    }
    table.Print("== whole runs: kvsim and kvuploader-cli on pseudo-terminals, " +
                std::to_string(std::thread::hardware_concurrency()) + " cores");
    return table.HasFailures() ? 1 : 0;
}

} // namespace

} // namespace kv::bench

int main(int argc, char** argv) {
    return kv::bench::Main(argc, argv);
}
