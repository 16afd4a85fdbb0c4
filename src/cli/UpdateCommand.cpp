// kvuploader-cli update: the window's update run on the command line. The same main frame and update
// view run it (see UpdateRun); this file prints what they show and turns the outcome into an exit code.
#include "cli/CliCommands.h"
#include "cli/CliSupport.h"
#include "cli/ConsoleBoxes.h"
#include "delivery/RecordDelivery.h"
#include "platform/Registry.h"
#include "platform/SignalWatcher.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "platform/TracedMessageBoxes.h"
#include "records/RecordId.h"
#include "records/RecordOfRun.h"
#include "records/RecordsFile.h"
#include "records/UnitIntent.h"
#include "run/TimeLeft.h"
#include "run/UpdateRun.h"
#include "station/LiveEvents.h"
#include "station/StationEnd.h"
#include "station/StationSetup.h"
#include "station/UnitEnding.h"
#include "update/FirmwareSums.h"
#include "update/ReleasedFirmware.h"
#include "update/SumsSignature.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace kv::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Prints the message list as it grows. On a terminal the last line (the block address during a
// transfer) and a progress bar are redrawn in place; elsewhere each finished line is printed once and
// a progress line every 10 %, so that a log shows the run is alive.
class ConsolePrinter final : public UpdateViewObserver {
public:
    ConsolePrinter(bool quiet, bool terminal) : Quiet(quiet), Terminal(terminal) {}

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

    // The unit's intent, whose time is marked at each quarter of the image as its last trace; may be null.
    void TraceUnit(const HeldIntent* intent) { Intent = intent; }

    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override {
        const auto quarter = [](std::uint32_t done, std::uint32_t of) {
            return of ? std::uint64_t(done) * 4 / of : 0;
        };
        if (Intent && quarter(position, upper) != quarter(Position, Upper))
            Intent->Touch();
        // The time left counts from each image's first progress.
        if (!Transfer || position < Position) {
            Transfer = TransferMark{SteadyClock::now(), position};
            LastTenth = 0;
        }
        Position = position;
        Upper = upper;
        if (Quiet || Terminal || upper == 0)
            return;
        int tenth = static_cast<int>(std::uint64_t(position) * 10 / upper);
        if (tenth > LastTenth) {
            LastTenth = tenth;
            std::printf("progress: %d %% (%u KB of %u KB)\n", tenth * 10, (position + 512) / 1024,
                        (upper + 512) / 1024);
            std::fflush(stdout);
        }
    }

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
        std::string bar = ProgressBar(Position, Upper,
                                      Transfer ? SecondsLeft(*Transfer, Position, Upper, SteadyClock::now())
                                               : std::nullopt);
        std::printf("\r\033[K%s%s%s", WideToAnsi(Pending).c_str(), bar.empty() ? "" : "  ", bar.c_str());
        std::fflush(stdout);
    }

    bool Quiet;
    bool Terminal;
    const HeldIntent* Intent = nullptr;
    std::wstring Pending; // the last line, printed when the next one comes (or redrawn in place)
    bool HavePending = false;
    std::uint32_t Position = 0;
    std::uint32_t Upper = 0;
    int LastTenth = 0;
    std::optional<TransferMark> Transfer;
    SteadyClock::time_point LastDraw;
};

bool WriteTranscript(std::ofstream& out, const std::vector<std::wstring>& lines) {
    for (const std::wstring& line : lines)
        out << WideToAnsi(line) << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// The run's unit on the disk, as a station's: beside a regular records file an intent, written before the
// port opens, so that a kill leaves the unit to the next recovery (an `update`, a station or `records push
// --records` on that file). False (said) when it cannot be written: the receiver is not touched.
bool WriteIntent(const UpdateOptions& options, const RecordsFile& records, const RecordDelivery& delivery,
                 UnitIntent unit, HeldIntent& intent) {
    if (!records.IsRegularFile() || unit.RecordId.empty())
        return true;
    unit.Identity = RecordIdentityOf(options.Recording);
    unit.Started = std::chrono::system_clock::now();
    if (!delivery.SpoolFolder().empty())
        unit.Spool = std::filesystem::absolute(delivery.SpoolFolder()).string();
    const std::filesystem::path folder = IntentFolderOf(options.Records);
    if (const OsResult done = intent.Write(folder, unit); !done) {
        PrintError("cannot write the intent of the run in " + folder.string() + ": " + done.Text() +
                   "; the receiver is not updated");
        return false;
    }
    return true;
}

// Writes the ended run's record in the station's order (UnitEnding). True when the records file did not
// take it: it is printed on stderr, and its intent keeps it for the next start when it can; else it goes
// to the line's systems at once.
bool WriteRecord(const UpdateOptions& options, RecordsFile& records, RecordDelivery& delivery,
                 UnitRecord record, HeldIntent intent) {
    UnitEnding ending(std::move(record), std::move(intent), &delivery);
    const OsResult written = ending.Write(records.IsOpen() ? &records : nullptr, PrintError);
    if (written)
        return false;
    // As for a station: a record the file did not take goes to stderr, and the exit says so.
    const bool held = ending.HasIntent();
    const bool kept = held && ending.Keep().Ok();
    PrintError("cannot append to the records file " + options.Records + ": " + written.Reason() +
               "; the record follows" +
               (kept   ? " (the next start appends it)"
                : held ? ", and its intent could not keep it: the next start records the unit as interrupted"
                       : ""));
    std::fputs(ending.Line().c_str(), stderr);
    std::fflush(stderr);
    // Kept, it goes to the server with the recovery that appends it.
    if (!kept)
        ending.Deliver();
    return true;
}

// The release of --firmware-dir and --sums. A list that cannot be read or parsed ends the command here
// (said; nothing). One whose signature does not hold, or an image that is not the listed one, is said now
// and refuses the receiver before its first block, so that the refusal is recorded.
std::optional<FirmwareStore> UpdateRelease(const UpdateOptions& options) {
    ReleasedFirmware firmware = kv::LoadReleasedFirmware(options.FirmwareDir, options.Sums, options.SumsKey);
    if (firmware.Problem.empty())
        return std::move(firmware.Store);
    if (firmware.Fault == ReleaseFault::List && !SignatureCheckMeaning(firmware.Problem)) {
        PrintError(firmware.Problem);
        return std::nullopt;
    }
    PrintError(firmware.Problem + "; the run will be refused");
    firmware.Store.RequireSums(FirmwareSums::Unusable(
        FirmwareSumsPath(options.FirmwareDir, options.Sums).string(), firmware.Problem));
    return std::move(firmware.Store);
}

// The trace, the transcript and the live events, opened before the port is, so that a bad path never costs
// a receiver.
struct UpdateOutputs {
    std::optional<TraceLog> Trace;
    std::ofstream Transcript;
    EventsOutput Events;
};
// False (said) when one cannot be written.
bool OpenOutputs(const UpdateOptions& options, UpdateOutputs& outputs) {
    if (!options.TracePath.empty()) {
        outputs.Trace.emplace(options.TracePath);
        if (!outputs.Trace->IsOpen()) {
            PrintError("cannot write the trace file " + options.TracePath);
            return false;
        }
    }
    if (!options.Transcript.empty()) {
        outputs.Transcript.open(options.Transcript, std::ios::trunc);
        if (!outputs.Transcript) {
            PrintError("cannot write the transcript " + options.Transcript);
            return false;
        }
    }
    // With "-", standard output is the events' alone from here on.
    if (const std::string problem = outputs.Events.Open(options.Events); !problem.empty()) {
        PrintError(problem);
        return false;
    }
    return true;
}

// Keeps the operator's automatic choice of port for its adapter; says when the settings file cannot take
// it (its warning was said when the map read it).
void PinChoice(const PortSelection& selection, Registry& registry) {
    const std::string settingsWarning = registry.Warning();
    if (selection.Pin)
        if (PinResult pinned = selection.Ports.Pin(registry, selection.Port); !pinned.Notice.empty())
            PrintError(pinned.Notice);
    if (registry.Warning() != settingsWarning)
        PrintError(registry.Warning());
}

// The unit a run updates: its record id, device, device node and socket, looked up while the adapter is
// surely there (a run may end with it gone).
UnitIntent UnitOf(const std::string& device) {
    UnitIntent unit;
    unit.RecordId = NewRecordId().value_or(std::string());
    unit.Device = device;
    std::error_code unresolved;
    const std::filesystem::path tty = std::filesystem::canonical(device, unresolved);
    unit.Tty = unresolved ? device : tty.string();
    unit.Socket = SocketOf(unit.Tty, SocketFolder());
    return unit;
}

// Says how the run ended on stderr; gives its exit code (a stop's, for an interrupted run).
int SayOutcome(const UpdateRun& run, RunOutcome outcome, const SignalWatcher& signals) {
    if (outcome == RunOutcome::Interrupted) {
        if (run.AddressReached())
            PrintError("interrupted at block address " +
                       WideToAnsi(FormatText(L"%X", *run.AddressReached())) +
                       ": the receiver holds a partial image; switch it off and update again");
        else
            PrintError("interrupted before any block was sent; the receiver is unchanged");
        return signals.ExitCode();
    }
    if (outcome != RunOutcome::Completed)
        PrintError(run.Detail());
    return FactsOf(outcome).ExitCode;
}

} // namespace

int RunUpdate(const UpdateOptions& options) {
    Registry registry(options.Settings);
    std::optional<PortSelection> selection = SelectPort(options.Port, registry);
    if (!selection)
        return ExitUsage;
    std::optional<FirmwareStore> firmware = UpdateRelease(options);
    if (!firmware)
        return ExitFirmwareUnusable;
    UpdateOutputs outputs;
    RecordsFile records;
    std::optional<RecordDelivery> recording;
    if (!OpenOutputs(options, outputs) ||
        !OpenRecording(options.Records, options.Recording, records, recording,
                       [](const std::string& line) { PrintError(line); }))
        return ExitUsage;
    RecordDelivery& delivery = *recording;
    ConsolePrinter printer(options.Quiet, isatty(STDOUT_FILENO) == 1);
    ConsoleBoxes consoleBoxes([&] { printer.FlushPending(); }, options.Quiet);
    std::optional<TracedMessageBoxes> tracedBoxes;
    if (outputs.Trace)
        tracedBoxes.emplace(consoleBoxes, *outputs.Trace);
    MessageBoxService& boxes = tracedBoxes ? static_cast<MessageBoxService&>(*tracedBoxes) : consoleBoxes;
    PinChoice(*selection, registry);
    const auto started = std::chrono::steady_clock::now();
    const UnitIntent unit = UnitOf(selection->Device);
    HeldIntent intent;
    if (!WriteIntent(options, records, delivery, unit, intent))
        return ExitUsage;
    printer.TraceUnit(&intent);
    RunEvents events(&printer, outputs.Events,
                     [](const std::string& line) { PrintNote(LinePriority::Warning, line); });
    UpdateRun run({std::move(selection->Ports), selection->Port, std::move(*firmware), options.StallSeconds,
                   options.TimeoutSeconds, outputs.Trace ? &*outputs.Trace : nullptr},
                  boxes, outputs.Events.IsOpen() ? &events : static_cast<UpdateViewObserver*>(&printer));
    // Armed before the port is named: from here on a signal ends the run cleanly.
    SignalWatcher signals([&] {
        run.Stop();
        delivery.Stop();
    });
    if (!options.Quiet)
        PrintError("using COM" + std::to_string(selection->Port) + " (" + selection->Device + ")");
    if (outputs.Events.IsOpen())
        events.Started(run, unit.RecordId, unit.Device, unit.Tty, unit.Socket);
    const RunOutcome outcome = run.Execute();
    printer.FlushPending();
    int status = SayOutcome(run, outcome, signals);
    if (outputs.Transcript.is_open() && !WriteTranscript(outputs.Transcript, run.View().GetLines())) {
        PrintError("cannot write the transcript " + options.Transcript);
        if (status == ExitOk)
            status = ExitUsage;
    }
    bool recordLost = false;
    if (records.IsOpen() || !options.Recording.OnResult.empty() || !options.Recording.Delivery.Post.empty() ||
        outputs.Events.IsOpen()) {
        UnitRecord record = RecordOfRun(run, outcome, unit.Device, unit.Tty, unit.Socket, started);
        record.Identity = RecordIdentityOf(options.Recording);
        if (!unit.RecordId.empty())
            record.RecordId = unit.RecordId; // its intent's
        recordLost = WriteRecord(options, records, delivery, record, std::move(intent));
        if (outputs.Events.IsOpen())
            events.Ended(record, !recordLost);
    }
    const DeliveryResult delivered = delivery.Finish();
    for (const std::string& line : delivered.Summary())
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return EndExitCode(recordLost, delivered, signals.Signal(), status);
}

} // namespace kv::cli
