// kv_station_window_bench: figures of the station window, run offscreen in this process: the longest time
// its event loop was busy without a break while sixteen simulated receivers (kvsim) are updated at once,
// paced behind a USB adapter's 1 ms latency timer as on a real bench and unpaced, and its CPU while it
// watches an empty folder with nothing plugged in.
//
//   kv_station_window_bench [--sim PATH]
//
// Exit 0 when every figure was measured (met or missed), 1 when a run failed, 2 for a bad command line.
#include "FigureTable.h"
#include "GapMeter.h"
#include "guicommon/ScreenshotSupport.h"
#include "platform/Registry.h"
#include "records/RecordsFile.h"
#include "stationgui/StationWindow.h"
#include "stationgui/StopQuestion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace kv::bench {

namespace {

using Ms = std::chrono::milliseconds;

constexpr int Units = 16;
constexpr double GapGoal = 20;      // milliseconds
constexpr double IdleCpuGoal = 0.1; // percent of one core
constexpr Ms CpuWindow(20000);
constexpr Ms Settle(1000);
constexpr Ms RunLimit(300000);

void Progress(const std::string& text) {
    std::fprintf(stderr, "kv_station_window_bench: %s\n", text.c_str());
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs Qt's event loop as the program does for a while.
void RunFor(Ms duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs Qt's event loop as the program does until done() holds (checked every 50 ms) or the time is up.
bool RunUntil(const std::function<bool()>& done, Ms limit) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(50);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

class AgreeToStop final : public StopQuestion {
public:
    bool AskStop(QWidget*, int) override { return true; }
};

// The window over a records file and settings of its own: both in the bench's folder, the settings handed
// to the window, as the program hands it the file it opened.
class Bench {
public:
    explicit Bench(std::vector<std::string> devices, std::string watch = {}) {
        if (!Records.Open(Folder.filePath("records.jsonl").toStdString()))
            qFatal("the records file cannot be written");
        StationWindowSetup setup;
        setup.Records = &Records;
        setup.RecordsPath = Folder.filePath("records.jsonl").toStdString();
        setup.Devices = std::move(devices);
        setup.WatchFolder = std::move(watch);
        Window = std::make_unique<StationWindow>(setup, Settings, Agree);
        Window->show();
    }

    QTemporaryDir Folder;
    Registry Settings{Folder.filePath("registry.reg").toStdString()};
    RecordsFile Records;
    AgreeToStop Agree;
    std::unique_ptr<StationWindow> Window;
};

// Figures 1 and 2: sixteen Image4166 runs at once, kvsim given `pacing`, from the moment all have their
// tiles to the last result.
void Responsiveness(const QString& kvsim, const QStringList& pacing, const std::string& row,
                    FigureTable& table) {
    Progress(row);
    std::vector<std::unique_ptr<QProcess>> sims;
    std::vector<std::string> devices;
    for (int k = 0; k < Units; ++k) {
        auto& sim = sims.emplace_back(std::make_unique<QProcess>());
        sim->start(kvsim, QStringList{"--part", "41S6"} + pacing);
        if (!sim->waitForStarted() || !sim->waitForReadyRead(10000))
            return table.Fail(row, "kvsim did not start");
        devices.push_back(sim->readLine().trimmed().toStdString());
    }
    GapMeter meter(GapGoal);
    int completed = 0;
    {
        Bench bench(devices);
        // Where the station stood at the longest stretch: units ended * 100 + units running.
        meter.Position = [&bench] { return bench.Window->Ended() * 100 + bench.Window->Running(); };
        // As for the main window, the measurement starts once the transfers are under way: here, once
        // every unit has its tile (making sixteen tiles at one instant is the start's own cost).
        const bool ended = RunUntil(
            [&] {
                if (!meter.Started() && bench.Window->Running() + bench.Window->Ended() == Units)
                    meter.Start();
                return bench.Window->Ended() == Units;
            },
            RunLimit);
        meter.Stop();
        if (!ended)
            return table.Fail(row, "the units did not end in time");
        completed =
            bench.Window->windowTitle().startsWith(QStringLiteral("KvUploader Station: 16 passed")) ? 16 : 0;
    }
    for (auto& sim : sims)
        sim->waitForFinished(15000);
    if (completed != Units)
        return table.Fail(row, "not every unit completed");
    table.Add(
        row,
        Printf("%.2f ms (%.1f ms of it on the CPU; at most %.1f ms in any stretch) with %d ended and %d "
               "running (%zu busy stretches in %.2f s, %zu over %.0f ms)",
               meter.Longest, meter.LongestCpu, meter.MostCpu, meter.LongestAt / 100, meter.LongestAt % 100,
               meter.Stretches, meter.Seconds, meter.OverGoal, GapGoal),
        Printf("< %.0f ms", GapGoal), Verdict(meter.Longest < GapGoal));
}

// Figure 3: the window watching an empty folder, nothing plugged in.
void IdleCost(FigureTable& table) {
    const std::string row = "idle CPU: station window watching an empty folder";
    Progress("watching an empty folder (20 s)");
    QTemporaryDir sockets;
    Bench bench({}, sockets.path().toStdString());
    RunFor(Settle);
    const double cpu = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunFor(CpuWindow);
    const double used = CpuSeconds() - cpu;
    const double seconds = wall.elapsed() / 1e3;
    const double percent = used / seconds * 100;
    table.Add(row, Printf("%.3f %% of a core (%.1f ms in %.1f s)", percent, used * 1e3, seconds),
              Printf("< %.1f %%", IdleCpuGoal), Verdict(percent < IdleCpuGoal));
}

int Main(int argc, char** argv) {
    QString kvsim = KVSIM_PATH;
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (option == "--sim" && k + 1 < argc) {
            kvsim = QString::fromLocal8Bit(argv[++k]);
        } else {
            std::fprintf(stderr, "usage: kv_station_window_bench [--sim PATH]\n");
            return 2;
        }
    }
    UseQuietOffscreenPlatform();
    QApplication application(argc, argv);

    FigureTable table;
    IdleCost(table);
    Responsiveness(kvsim, {"--pace", "--latency", "1"},
                   "longest event-loop gap: station window, 16 paced Image4166 (41S6) at once behind a 1 ms "
                   "adapter tick, from all tiles made",
                   table);
    Responsiveness(
        kvsim, {},
        "longest event-loop gap: station window, 16 unpaced Image4166 (41S6) at once, from all tiles "
        "made",
        table);
    table.Print("== the station window: kvuploader-station's window offscreen, kvsim on pseudo-terminals");
    return table.HasFailures() ? 1 : 0;
}

} // namespace

} // namespace kv::bench

int main(int argc, char** argv) {
    return kv::bench::Main(argc, argv);
}
