// kvuploader-cli update: the window's update run on the command line. The same main frame and update
// view run it; this file only prints what they show and turns the outcome into an exit code.
#include "app/SettingsKey.h"
#include "cli/CliCommands.h"
#include "cli/ConsoleBoxes.h"
#include "frame/MainFrame.h"
#include "platform/ComNames.h"
#include "platform/Registry.h"
#include "platform/StdMessageLoop.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "view/UpdateView.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace kv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Prints the message list as it grows. On a terminal the last line (the block address during a
// transfer) and a progress bar are redrawn in place; elsewhere each finished line is printed once.
class ConsolePrinter final : public FrameObserver, public UpdateViewObserver {
public:
    ConsolePrinter(bool quiet, bool terminal) : Quiet(quiet), Terminal(terminal) {}

    std::optional<int> Outcome;
    int LostPort = 0;

    void OnLineAdded(const std::wstring& line, bool replaced) override {
        if (Quiet)
            return;
        if (!replaced)
            FlushPending();
        Pending = line;
        HavePending = true;
        // Redraw in place, a few times a second at most during a transfer.
        auto now = SteadyClock::now();
        if (Terminal && (!replaced || now - LastDraw > std::chrono::milliseconds(100))) {
            LastDraw = now;
            DrawProgressLine();
        }
    }

    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override {
        if (position == 0 || position < Position)
            TransferStart = SteadyClock::now();
        Position = position;
        Upper = upper;
    }

    void OnCaptionChanged(const std::wstring&) override {}
    void OnConnectionChanged(bool) override {}
    void OnRunCompleted() override { Outcome = ExitOk; }
    void OnRunRejected(const std::wstring&) override { Outcome = ExitNoFirmware; }
    void OnPortLost(int port) override {
        LostPort = port;
        Outcome = ExitPortLost;
    }
    void RunLinkSetup(CLinkSetupDlg&) override {}
    void OnExitRequested() override {}

    // Ends the line being redrawn (or prints the held line) before anything else is printed.
    void FlushPending() {
        if (!HavePending)
            return;
        if (Terminal)
            std::printf("\r\033[K%s\n", WideToAnsi(Pending).c_str());
        else
            std::printf("%s\n", WideToAnsi(Pending).c_str());
        std::fflush(stdout);
        HavePending = false;
    }

private:
    void DrawProgressLine() {
        std::string bar;
        if (Upper > 0 && Position > 0) {
            constexpr int Width = 24;
            int filled = static_cast<int>(std::uint64_t(Position) * Width / Upper);
            bar = "  [" + std::string(filled, '#') + std::string(Width - filled, '.') + "] ";
            char figures[96];
            double elapsed = std::chrono::duration<double>(SteadyClock::now() - TransferStart).count();
            double left = Position > 0 ? elapsed * (double(Upper) - Position) / Position : 0;
            std::snprintf(figures, sizeof figures, "%u/%u bytes, %d:%02d left", Position, Upper,
                          int(left) / 60, int(left) % 60);
            bar += figures;
        }
        std::printf("\r\033[K%s%s", WideToAnsi(Pending).c_str(), bar.c_str());
        std::fflush(stdout);
    }

    bool Quiet;
    bool Terminal;
    std::wstring Pending; // the last line, printed when the next one comes (or redrawn in place)
    bool HavePending = false;
    std::uint32_t Position = 0;
    std::uint32_t Upper = 0;
    SteadyClock::time_point TransferStart = SteadyClock::now();
    SteadyClock::time_point LastDraw;
};

struct UpdateOptions {
    int Port = 1;
    bool PortGiven = false;
    std::optional<long> TimeoutSeconds;
    std::string Transcript;
    std::string TracePath;
    bool Quiet = false;
};

bool ParseUpdateOptions(Args args, UpdateOptions& options) {
    if (!TakePortOptions(args, options.Port, options.PortGiven))
        return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool hasValue = i + 1 < args.size();
        if (arg == "--quiet") {
            options.Quiet = true;
        } else if (arg == "--timeout" && hasValue) {
            long seconds = 0;
            if (!ParseNumber(args[++i], 1, 86400 * 365, seconds)) {
                UsageError("--timeout takes a whole number of seconds");
                return false;
            }
            options.TimeoutSeconds = seconds;
        } else if (arg == "--transcript" && hasValue) {
            options.Transcript = args[++i];
        } else if (arg == "--trace" && hasValue) {
            options.TracePath = args[++i];
        } else {
            UsageError("update: unknown or incomplete option '" + arg + "'");
            return false;
        }
    }
    return true;
}

bool WriteTranscript(const std::string& path, const std::vector<std::wstring>& lines) {
    std::ofstream out(path, std::ios::trunc);
    for (const std::wstring& line : lines)
        out << WideToAnsi(line) << '\n';
    out.flush();
    return static_cast<bool>(out);
}

} // namespace

int RunUpdate(const Args& args) {
    Registry registry(Registry::DefaultPath());
    std::wstring storedPort = GetPortOfMonitor(registry);
    UpdateOptions options;
    options.Port = PortNumberFromText(storedPort);
    if (!ParseUpdateOptions(args, options))
        return ExitUsage;

    std::optional<TraceLog> trace;
    if (!options.TracePath.empty()) {
        trace.emplace(options.TracePath);
        if (!trace->IsOpen()) {
            std::fprintf(stderr, "kvuploader-cli: cannot write the trace file %s\n",
                         options.TracePath.c_str());
            return ExitUsage;
        }
    }

    ConsolePrinter printer(options.Quiet, isatty(STDOUT_FILENO) == 1);
    ConsoleBoxes consoleBoxes([&] { printer.FlushPending(); });
    std::optional<TracedMessageBoxes> tracedBoxes;
    if (trace)
        tracedBoxes.emplace(consoleBoxes, *trace);
    MessageBoxService& boxes = tracedBoxes ? static_cast<MessageBoxService&>(*tracedBoxes) : consoleBoxes;

    SystemClock clock;
    StdMessageLoop loop(clock);
    InterruptWatcher interrupts([&] { loop.Quit(); });
    int status = ExitOk;
    {
        CMainFrame frame(loop, boxes, &registry, storedPort);
        if (options.PortGiven)
            frame.SetSelectedPort(options.Port);
        CUpdateView view(frame, boxes);
        frame.SetActiveView(&view);
        frame.SetObserver(&printer);
        view.SetObserver(&printer);
        if (trace)
            frame.SetTrace(&*trace);

        frame.OnCreate();
        if (!frame.IsConnected()) {
            std::fprintf(stderr, "kvuploader-cli: %s\n", frame.GetConnectError().c_str());
            return ExitPortUnavailable;
        }
        view.OnFirmwareUpdate();
        auto timeout = options.TimeoutSeconds ? std::chrono::seconds(*options.TimeoutSeconds)
                                              : std::chrono::hours(24 * 365);
        bool ended = loop.RunUntil([&] { return printer.Outcome.has_value(); }, timeout);
        printer.FlushPending();
        if (ended) {
            status = *printer.Outcome;
            if (status == ExitPortLost)
                std::fprintf(stderr, "kvuploader-cli: port lost: COM%d went away at block address %X\n",
                             printer.LostPort, view.GetAddress());
        } else if (interrupts.Interrupted()) {
            std::fprintf(stderr, "kvuploader-cli: interrupted\n");
            status = ExitInterrupted;
        } else {
            std::fprintf(stderr, "kvuploader-cli: timed out after %ld s\n", *options.TimeoutSeconds);
            status = ExitTimeout;
        }
        if (!options.Transcript.empty() && !WriteTranscript(options.Transcript, view.GetLines())) {
            std::fprintf(stderr, "kvuploader-cli: cannot write the transcript %s\n",
                         options.Transcript.c_str());
            if (status == ExitOk)
                status = ExitUsage;
        }
        frame.SetObserver(nullptr);
    }
    return status;
}

} // namespace kv::cli
