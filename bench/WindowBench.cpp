// kv_window_bench: figures of the desktop application's main window, run offscreen in this process against
// the simulated receiver (kvsim) on a pseudo-terminal mapped as COM3: the window's CPU while connected and
// while handshaking, its peak memory over a two-stage run, and the longest time its event loop was busy
// without a break (so that a click would wait) during a transfer.
//
//   kv_window_bench [--sim PATH] [--quick] [--measure]
//
// --quick leaves out the paced transfer (about 22 s). --measure prints each row as one line beginning
// "window: " instead of the table, for kv_whole_runs. Every kvsim runs under a deadline and is ended with
// its stage; settings go to a temporary folder. Exit 0 when every figure was measured (met or missed), 1
// when a run failed, 2 for a bad command line.
#include "FigureTable.h"
#include "GapMeter.h"
#include "frame/MainFrame.h"
#include "gui/FileDialogs.h"
#include "gui/MainWindow.h"
#include "gui/QtMessageLoop.h"
#include "gui/UpdateForm.h"
#include "gui/WindowStartup.h"
#include "guicommon/ScreenshotSupport.h"
#include "guicommon/SimReceiver.h"
#include "platform/MessageBox.h"
#include "platform/PortMap.h"
#include "platform/Registry.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProgressBar>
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
using SteadyClock = std::chrono::steady_clock;

constexpr int ReceiverPort = 3;
constexpr double IdleCpuGoal = 1; // percent of one core
constexpr double GapGoal = 20;    // milliseconds
constexpr Ms CpuWindow(10000);
constexpr Ms Settle(1000);
constexpr Ms StartLimit(10000);
constexpr Ms RunLimit(120000);
constexpr Ms EndLimit(15000);
constexpr const char* RowPrefix = "window: ";

struct Settings {
    QString Sim = KVSIM_PATH;
    bool Quick = false;
    bool Rows = false; // --measure
};

void Progress(const std::string& text) {
    std::fprintf(stderr, "kv_window_bench: %s\n", text.c_str());
}

// CPU of this process, all threads, user and system.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Boxes are noted, never shown: a modal box would hold the run up. Each box ends a wait.
class NotedBoxes final : public MessageBoxService {
public:
    void Show(const std::wstring& text, const std::wstring&, BoxIcon) override {
        Texts.push_back(text);
        if (OnBox)
            OnBox();
    }
    std::vector<std::wstring> Texts;
    std::function<void()> OnBox;
};

class NoFileDialogs final : public FileDialogs {
public:
    QString OpenFileName(QWidget*) override { return {}; }
    QString SaveFileName(QWidget*, const QString&) override { return {}; }
};

// Runs Qt's event loop as the program does (it sleeps in the dispatcher's poll when there is nothing to
// do) until Finish() or the time is up.
class Waiter {
public:
    void Finish() {
        Done = true;
        Loop.quit();
    }
    // True when Finish() came before the limit.
    bool Run(Ms limit) {
        if (Done)
            return true;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        QObject::connect(&deadline, &QTimer::timeout, &Loop, &QEventLoop::quit);
        deadline.start(limit);
        Loop.exec();
        return Done;
    }

private:
    QEventLoop Loop;
    bool Done = false;
};

void RunFor(Ms duration) {
    Waiter().Run(duration);
}

// The main window as the program makes it: the profile first, then the window, which connects to the
// stored port (COM3, mapped to the receiver's terminal) as it is created.
class Session {
public:
    Session(Registry& settings, const QString& receiverTerminal)
        : Startup(settings, OnlyDevices({{ReceiverPort, receiverTerminal.toStdString()}})),
          Window(Startup.OpenWindow(Loop, Boxes, Files)) {
        Window->show();
    }

    bool Connected() const { return Window->GetFrame().IsConnected(); }
    void Update() { Window->ToolAction(ID_FIRMWARE_UPDATE)->trigger(); }
    // The boxes shown so far, one after another.
    std::string BoxTexts() const {
        std::string texts;
        for (const std::wstring& text : Boxes.Texts)
            texts += (texts.empty() ? "\"" : ", \"") + QString::fromStdWString(text).toStdString() + "\"";
        return texts.empty() ? "no box" : texts;
    }
    bool Completed() const { return Boxes.Texts.size() == 1 && Boxes.Texts[0] == L"Completed!"; }

    QtMessageLoop Loop;
    NotedBoxes Boxes;
    NoFileDialogs Files;
    WindowStartup Startup;
    std::unique_ptr<MainWindow> Window; // last: it goes first
};

// Counts the timer ticks the message loop delivers: while handshaking, one tick is one handshake.
class TickCounter final : public QObject {
public:
    explicit TickCounter(QObject* loop) { loop->installEventFilter(this); }
    std::size_t Ticks = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer)
            ++Ticks;
        return false;
    }
};

// Figure 1: the window connected to a receiver that never answers, first idle, then handshaking.
void IdleCost(const Settings& settings, Registry& registry, FigureTable& table) {
    const std::string idleRow = "1 idle CPU: window connected, silent receiver";
    const std::string callingRow = "1 handshaking CPU: window after Update, silent receiver";
    Progress("connected to a silent receiver, idle (10 s)");
    SimReceiver sim(settings.Sim);
    const QString terminal = sim.Start({"--part", "QT", "--silent"}, StartLimit);
    if (terminal.isEmpty())
        return table.Fail(idleRow, sim.Describe());
    Session session(registry, terminal);
    if (!session.Connected())
        return table.Fail(idleRow, "the window did not connect to " + terminal.toStdString());
    RunFor(Settle);

    double cpu = CpuSeconds();
    auto start = SteadyClock::now();
    RunFor(CpuWindow);
    const double idleCpu = CpuSeconds() - cpu;
    const double idleWall = SecondsSince(start);
    const double idlePercent = idleCpu / idleWall * 100;
    table.Add(idleRow, Printf("%.3f %% of a core (%.1f ms in %.1f s)", idlePercent, idleCpu * 1e3, idleWall),
              Printf("< %.0f %%", IdleCpuGoal), Verdict(idlePercent < IdleCpuGoal));

    Progress("Update: handshaking with the silent receiver (10 s)");
    TickCounter handshakes(&session.Loop);
    session.Update();
    cpu = CpuSeconds();
    start = SteadyClock::now();
    RunFor(CpuWindow);
    const double callingCpu = CpuSeconds() - cpu;
    const double callingWall = SecondsSince(start);
    if (handshakes.Ticks == 0)
        return table.Fail(callingRow, "no handshake went out");
    const double callingPercent = callingCpu / callingWall * 100;
    table.Add(callingRow,
              Printf("%.3f %% of a core (%.1f ms in %.1f s)", callingPercent, callingCpu * 1e3, callingWall),
              Printf("< %.0f %%", IdleCpuGoal), Verdict(callingPercent < IdleCpuGoal));
    const double perHandshake = callingCpu / static_cast<double>(handshakes.Ticks) * 1e6;
    table.Add("1 CPU per handshake (all threads, idle share included)",
              Printf("%.0f us (%zu handshakes; idle alone %.0f us/s)", perHandshake, handshakes.Ticks,
                     idleCpu / idleWall * 1e6),
              "-", "-");
}

// Triggers Update and keeps the event loop running until the first box (atBox runs then); false when none
// came in time.
bool RunToFirstBox(Session& session, Ms limit, const std::function<void()>& atBox = {}) {
    Waiter done;
    session.Boxes.OnBox = [&done, &atBox] {
        if (atBox)
            atBox();
        done.Finish();
    };
    session.Update();
    const bool boxed = done.Run(limit);
    session.Boxes.OnBox = nullptr;
    return boxed;
}

// Figure 2: the peak resident memory of the window process through a two-stage run.
void Memory(const Settings& settings, Registry& registry, FigureTable& table) {
    const std::string row = "2 peak RSS: window, PXA271 + FPGA (4933) unpaced";
    Progress("PXA271 + FPGA (4933) unpaced, peak memory");
    SimReceiver sim(settings.Sim);
    const QString terminal = sim.Start({"--part", "4933"}, StartLimit);
    if (terminal.isEmpty())
        return table.Fail(row, sim.Describe());
    long before = 0;
    long peak = 0;
    double seconds = 0;
    {
        Session session(registry, terminal);
        if (!session.Connected())
            return table.Fail(row, "the window did not connect to " + terminal.toStdString());
        RunFor(Settle);
        before = PeakRssKb();
        const auto start = SteadyClock::now();
        if (!RunToFirstBox(session, RunLimit) || !session.Completed())
            return table.Fail(row, "the run did not end with \"Completed!\" (" + session.BoxTexts() + "); " +
                                       sim.Describe());
        seconds = SecondsSince(start);
        peak = PeakRssKb();
    }
    if (!sim.Confirmed(EndLimit))
        return table.Fail(row, sim.Describe());
    table.Add(row,
              Printf("%.1f MB (%ld kB; %.1f MB before Update; run %.1f s)", static_cast<double>(peak) / 1024,
                     peak, static_cast<double>(before) / 1024, seconds),
              "none set", "-");
}

// Figure 3: the longest busy stretch of the window's event loop from the first block to "Completed!".
void Responsiveness(const Settings& settings, Registry& registry, FigureTable& table, bool paced) {
    const std::string row =
        std::string("3 longest event-loop gap: Image4166 (41S6) ") + (paced ? "paced" : "unpaced");
    Progress(std::string("Image4166 (41S6) ") + (paced ? "paced (about 22 s)" : "unpaced") +
             ", event-loop gaps");
    SimReceiver sim(settings.Sim);
    QStringList options{"--part", "41S6"};
    if (paced)
        options << "--pace";
    const QString terminal = sim.Start(options, StartLimit);
    if (terminal.isEmpty())
        return table.Fail(row, sim.Describe());
    GapMeter meter(GapGoal);
    {
        Session session(registry, terminal);
        if (!session.Connected())
            return table.Fail(row, "the window did not connect to " + terminal.toStdString());
        RunFor(Settle);
        // The handshake's 100 ms sleeps and the first block's 20 ms one are the system's own waits: the
        // measurement starts once the first block has gone out (the bar moves) and ends at the box.
        QProgressBar* bar = session.Window->GetForm()->ProgressBar();
        meter.Position = [bar] { return bar->value(); };
        QObject::connect(bar, &QProgressBar::valueChanged, &meter, [&meter](int value) {
            if (value > 0 && !meter.Started())
                meter.Start();
        });
        if (!RunToFirstBox(session, RunLimit, [&meter] { meter.Stop(); }) || !session.Completed())
            return table.Fail(row, "the run did not end with \"Completed!\" (" + session.BoxTexts() + "); " +
                                       sim.Describe());
        if (!meter.Started())
            return table.Fail(row, "the progress bar never moved");
    }
    if (!sim.Confirmed(EndLimit))
        return table.Fail(row, sim.Describe());
    table.Add(row,
              Printf("%.2f ms at byte %d (%zu busy stretches in %.2f s, %zu over %.0f ms)", meter.Longest,
                     meter.LongestAt, meter.Stretches, meter.Seconds, meter.OverGoal, GapGoal),
              Printf("< %.0f ms", GapGoal), Verdict(meter.Longest < GapGoal));
}

int Usage(const char* why) {
    std::fprintf(stderr, "kv_window_bench: %s\nusage: kv_window_bench [--sim PATH] [--quick] [--measure]\n",
                 why);
    return 2;
}

int Main(int argc, char** argv) {
    Settings settings;
    // kv_whole_runs names the simulator this way when it runs the window's measuring mode.
    if (const QByteArray sim = qgetenv("KVUPLOADER_SIM"); !sim.isEmpty())
        settings.Sim = QString::fromLocal8Bit(sim);
    for (int k = 1; k < argc; ++k) {
        const std::string option = argv[k];
        if (option == "--quick")
            settings.Quick = true;
        else if (option == "--measure")
            settings.Rows = true;
        else if (option == "--sim" && k + 1 < argc)
            settings.Sim = QString::fromLocal8Bit(argv[++k]);
        else
            return Usage(("unknown or incomplete option " + option).c_str());
    }

    UseQuietOffscreenPlatform();
    // Settings go to a folder of our own; no COM name reaches a real device.
    QTemporaryDir config;
    if (!config.isValid())
        return Usage("cannot make a temporary folder");
    QApplication application(argc, argv);

    Registry registry(config.filePath("registry.reg").toStdString());
    if (!registry.WriteDword(kv::ProfileSettingsKey, L"UI", 1) ||
        !registry.WriteString(kv::CompanyKey, L"PortOfMonitor",
                              QStringLiteral("COM%1").arg(ReceiverPort).toStdWString()))
        return Usage(("cannot write the settings: " + registry.Warning()).c_str());

    FigureTable table;
    table.Note(std::string("event dispatcher: ") +
               QAbstractEventDispatcher::instance()->metaObject()->className() + ", platform " +
               QApplication::platformName().toStdString());
    IdleCost(settings, registry, table);
    Memory(settings, registry, table);
    Responsiveness(settings, registry, table, false);
    if (!settings.Quick)
        Responsiveness(settings, registry, table, true);
    if (settings.Rows)
        table.PrintRows(RowPrefix);
    else
        table.Print("== the window: kvuploader's main window offscreen, kvsim on a pseudo-terminal as COM3");
    return table.HasFailures() ? 1 : 0;
}

} // namespace

} // namespace kv::bench

int main(int argc, char** argv) {
    return kv::bench::Main(argc, argv);
}
