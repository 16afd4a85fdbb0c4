/*
 * Connects the line-oriented run to the main frame and update view: the constructor sets this
 * object as the frame's observer, Execute opens the port, starts the view's update and spins the
 * loop until an outcome is set, and the frame's callbacks fill that outcome through End, where the
 * first one wins. Stop may come from a signal handler's callback and makes Execute's loop return
 * early. OutcomeName and OutcomeExitCode turn an outcome into its record text and exit code.
 */
#include "cli/UpdateRun.h"

#include "cli/CliCommands.h"
#include "platform/Text.h"

#include <cstdio>

namespace kv::cli {

// Uppercase hex without a prefix; 16 bytes hold the at most 8 digits of a 32-bit address and the
// terminator.
std::string Hex(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", address);
    return text;
}

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        return "completed";
    case RunOutcome::NoFirmware:
        return "no-firmware";
    case RunOutcome::CannotOpen:
        return "cannot-open";
    case RunOutcome::Busy:
        return "busy";
    case RunOutcome::Timeout:
        return "timeout";
    case RunOutcome::PortLost:
        return "port-lost";
    case RunOutcome::Stalled:
        return "stalled";
    case RunOutcome::Refused:
        return "refused";
    case RunOutcome::Interrupted:
        return "interrupted";
    }
    return "";
}

int OutcomeExitCode(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Completed:
        return ExitOk;
    case RunOutcome::NoFirmware:
        return ExitNoFirmware;
    case RunOutcome::CannotOpen:
    case RunOutcome::Busy:
        return ExitPortUnavailable;
    case RunOutcome::Timeout:
        return ExitTimeout;
    case RunOutcome::PortLost:
        return ExitPortLost;
    case RunOutcome::Stalled:
        return ExitStalled;
    case RunOutcome::Refused:
        return ExitFirmwareUnusable;
    // An interrupted run has no exit code of its own here and falls through to ExitUsage.
    case RunOutcome::Interrupted:
        break;
    }
    return ExitUsage;
}

UpdateRun::UpdateRun(RunSetup setup, MessageBoxService& boxes, UpdateViewObserver* viewObserver)
    : Setup(std::move(setup)), Loop(Clock), Frame(Loop, boxes, Setup.Ports, FormatText(L"COM%d", Setup.Port)),
      UpdateView(Frame, boxes, Setup.Firmware) {
    Frame.SetSelectedPort(Setup.Port);
    Frame.SetActiveView(&UpdateView);
    Frame.SetObserver(this);
    Frame.SetStallSeconds(Setup.StallSeconds);
    UpdateView.SetObserver(viewObserver);
    if (Setup.Trace)
        Frame.SetTrace(Setup.Trace);
}

// Detaches both observers so that the frame and view cannot call into this run or the front end's
// observer after they are gone.
UpdateRun::~UpdateRun() {
    Frame.SetObserver(nullptr);
    UpdateView.SetObserver(nullptr);
}

RunOutcome UpdateRun::Execute() {
    Frame.OnCreate();
    // A port that cannot be opened ends the run before any view starts, as Busy or CannotOpen by
    // the frame's failure kind.
    if (!Frame.IsConnected()) {
        End(Frame.GetConnectFailure() == ComOpenError::Busy ? RunOutcome::Busy : RunOutcome::CannotOpen,
            Frame.GetConnectError());
        return *Outcome;
    }
    UpdateView.OnFirmwareUpdate();
    // Without a timeout the limit is 24 × 3650 hours, roughly ten years, so the loop in effect
    // waits for an outcome alone.
    auto limit =
        Setup.TimeoutSeconds ? std::chrono::seconds(*Setup.TimeoutSeconds) : std::chrono::hours(24 * 3650);
    bool ended = Loop.RunUntil([this] { return Outcome.has_value(); }, limit);
    // Stalled and PortLost have already stored their address; other endings take the view's last
    // block address.
    if (!ReachedAddress)
        ReachedAddress = UpdateView.GetBlockAddress();
    // The loop returned without an outcome: either Stop quit it, or the limit ran out.
    if (!ended) {
        if (StopRequested)
            End(RunOutcome::Interrupted, "stopped by a signal");
        else
            End(RunOutcome::Timeout, "timed out after " + std::to_string(*Setup.TimeoutSeconds) + " s");
    }
    // Releases the line and gives it back its settings before the front end reports.
    Frame.Disconnect();
    return *Outcome;
}

void UpdateRun::Stop() {
    // Set before Quit so Execute, seeing the loop end, reports Interrupted rather than Timeout.
    StopRequested = true;
    Loop.Quit();
}

void UpdateRun::End(RunOutcome outcome, std::string detail) {
    // Only the first ending counts; a later callback, for example the port lost after a stall,
    // leaves the outcome and detail as they were.
    if (Outcome)
        return;
    Outcome = outcome;
    FailureDetail = std::move(detail);
}

void UpdateRun::OnRunCompleted() {
    End(RunOutcome::Completed, "");
}

void UpdateRun::OnRunRejected(const std::wstring& partNumber) {
    End(RunOutcome::NoFirmware, "no firmware for part number " + WideToAnsi(partNumber));
}

void UpdateRun::OnPortLost(int portNumber) {
    ReachedAddress = UpdateView.GetBlockAddress();
    End(RunOutcome::PortLost, WideToAnsi(PortLostText(portNumber, ReachedAddress)));
}

void UpdateRun::OnRunStalled(std::uint32_t address, int seconds) {
    ReachedAddress = address;
    End(RunOutcome::Stalled, WideToAnsi(StalledText(address, seconds)));
}

void UpdateRun::OnRunRefused(const std::wstring& reason) {
    End(RunOutcome::Refused, WideToAnsi(reason));
}

} // namespace kv::cli
