/*
 * Drives one update to an outcome. The constructor builds a clock, a message loop, a main frame
 * and an update view from the setup, and makes this run the view's observer. Execute connects,
 * starts the update and dispatches the loop until an observer callback calls End, the time limit
 * passes or Stop quits the loop; End keeps only the first outcome and its detail. Before the first
 * block the view calls BeforeFirstBlock, which puts the route question to the gate once and turns
 * the answer into a verdict. RecordDetail rewords the kept detail for a record.
 */
#include "run/UpdateRun.h"

#include "platform/EscapedText.h"
#include "platform/Text.h"

#include <cstdio>

namespace kv {

namespace {

// Upper-case hex with no prefix or leading zeros: 0x1F400 gives "1F400".
std::string HexAddress(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", address);
    return text;
}

// Text without the prefix comes back unchanged.
std::string WithoutPrefix(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix) ? text.substr(prefix.size()) : text;
}

} // namespace

// Members are built in declaration order: Setup is moved in before Frame reads its ports and port,
// and Clock, Loop and Frame each exist before the member that takes them.
UpdateRun::UpdateRun(RunSetup setup, MessageBoxService& boxes, UpdateViewObserver* follower)
    : Setup(std::move(setup)), Follower(follower), Loop(Clock), Frame(Loop, boxes, Setup.Ports, Setup.Port),
      UpdateView(Frame, boxes, Setup.Firmware) {
    Frame.SetActiveView(&UpdateView);
    Frame.SetStallSeconds(Setup.StallSeconds);
    Frame.SetTrace(Setup.Trace);
    // From here the view's lines, progress and endings reach this run's callbacks.
    UpdateView.SetObserver(this);
}

RunOutcome UpdateRun::Execute() {
    Frame.OnCreate();
    // A failed connect ends the run before the loop is entered; only a busy port is told apart
    // from the other open failures.
    if (!Frame.IsConnected()) {
        End(Frame.GetConnectFailure() == ComOpenError::Busy ? RunOutcome::Busy : RunOutcome::CannotOpen,
            Frame.GetConnectError());
        return *Outcome;
    }
    UpdateView.OnFirmwareUpdate();
    // Without --timeout, a bound of 3650 days stands for none.
    auto limit =
        Setup.TimeoutSeconds ? std::chrono::seconds(*Setup.TimeoutSeconds) : std::chrono::hours(24 * 3650);
    // False means the loop stopped with no outcome: either Stop quit it or the limit passed.
    bool ended = Loop.RunUntil([this] { return Outcome.has_value(); }, limit);
    // Callbacks that name an address set it first; otherwise the view's block address at the end
    // is taken.
    if (!ReachedAddress)
        ReachedAddress = UpdateView.GetBlockAddress();
    if (!ended) {
        // The stop flag tells a signal's Quit apart from the time limit running out.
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
    StopRequested = true;
    Loop.Quit();
}

void UpdateRun::End(RunOutcome outcome, std::string detail) {
    // The first ending wins: a later callback, such as a lost port after completion, leaves the
    // outcome and detail as they were.
    if (Outcome)
        return;
    Outcome = outcome;
    FailureDetail = std::move(detail);
}

void UpdateRun::OnLineAdded(const std::wstring& line, bool replaced) {
    if (Follower)
        Follower->OnLineAdded(line, replaced);
}

void UpdateRun::OnProgressChanged(std::uint32_t position, std::uint32_t upper) {
    if (Follower)
        Follower->OnProgressChanged(position, upper);
}

void UpdateRun::OnRunCompleted() {
    End(RunOutcome::Completed, "");
}

void UpdateRun::OnRunRejected(const std::wstring& partNumber) {
    End(RunOutcome::NoFirmware, "no firmware for part number " + WideToAnsi(partNumber));
}

void UpdateRun::OnPortLost(int portNumber, std::optional<std::uint32_t> address) {
    // Kept before End so that RecordDetail can name the block address reached.
    ReachedAddress = address;
    End(RunOutcome::PortLost, WideToAnsi(PortLostText(portNumber, ReachedAddress)));
}

void UpdateRun::OnRunStalled(std::uint32_t address, int seconds) {
    ReachedAddress = address;
    End(RunOutcome::Stalled, WideToAnsi(StalledText(address, seconds)));
}

void UpdateRun::OnRunRefused(const std::wstring& reason) {
    End(RunOutcome::Refused, WideToAnsi(reason));
}

FirstBlockVerdict UpdateRun::BeforeFirstBlock() {
    // A default verdict lets the run go on at once.
    if (!Setup.Route)
        return {};
    // Once per run: a receiver that names itself again goes on, or not, as the line said the first time.
    if (!RouteCheck) {
        const RunRecord& run = UpdateView.GetRunRecord();
        // The stop flag goes to the gate so that Stop cuts the asking short with a Stopped answer.
        RouteCheck = Setup.Route->Ask({ReportedPartNumber(), run.Image, run.Sha256()}, StopRequested);
    }
    if (RouteCheck->GoesOn)
        return {};
    if (RouteCheck->Result == RouteResult::Stopped)
        return {FirstBlockVerdict::Kind::Stopped, {}};
    // The line's words are outside text: shown escaped.
    const std::string reason =
        RouteCheck->Reason.empty() ? std::string() : ": " + EscapedText(RouteCheck->Reason);
    return {FirstBlockVerdict::Kind::Refused,
            AnsiToWide((RouteCheck->Result == RouteResult::Refused ? "the line refused the unit"
                                                                   : "the line did not answer") +
                       reason + "; nothing was sent")};
}

std::string UpdateRun::RecordDetail() const {
    // Empty until an outcome is set.
    if (!Outcome)
        return {};
    const std::string at =
        ReachedAddress ? " at block address " + HexAddress(*ReachedAddress) : std::string();
    // The device the run opened, as the connect failure names it after the COM name.
    const std::string port = ComName(Setup.Port) + ": " + Setup.Ports.DevicePath(Setup.Port) + ": ";
    switch (*Outcome) {
    case RunOutcome::Stalled:
        return "no answer from the receiver for " + std::to_string(Setup.StallSeconds) + " s" + at;
    case RunOutcome::PortLost:
        return "the device went away" + at;
    case RunOutcome::Timeout:
        // Nothing but the 3650-day bound ends a run without --timeout, so 0 stands there.
        return "no outcome within " + std::to_string(Setup.TimeoutSeconds.value_or(0)) + " s" + at;
    case RunOutcome::Interrupted:
        // With no address reached, no block went out.
        return ReachedAddress ? "interrupted" + at + ": the receiver holds a partial image"
                              : "interrupted before any block was sent";
    case RunOutcome::Busy:
        return WithoutPrefix(WithoutPrefix(FailureDetail, port), "busy: ");
    case RunOutcome::CannotOpen:
        return WithoutPrefix(FailureDetail, port);
    // Completed has an empty detail; NoFirmware and Refused keep the text End stored.
    default:
        return FailureDetail;
    }
}

} // namespace kv
