// One firmware update on one port, exactly as the window runs it: the same main frame and update view,
// driven by a message loop of their own from connect to an outcome. The CLI's `update` runs one on its
// main thread; a station runs one per unit, each on a thread of its own, sharing nothing but read-only
// firmware.
#pragma once

#include "frame/MainFrame.h"
#include "platform/Clock.h"
#include "platform/MessageBox.h"
#include "platform/PortMap.h"
#include "platform/StdMessageLoop.h"
#include "run/RouteGate.h"
#include "run/RunOutcome.h"
#include "update/FirmwareStore.h"
#include "view/UpdateView.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

class TraceLog;

struct RunSetup {
    PortMap Ports;
    int Port = 1;
    FirmwareStore Firmware;
    int StallSeconds = 10;
    std::optional<int> TimeoutSeconds;
    TraceLog* Trace = nullptr;
    // Asked before the first block (the route check), once per run; none: the run goes on at once. It
    // outlives the run.
    RouteGate* Route = nullptr;
};

class UpdateRun final : private UpdateViewObserver {
public:
    // The follower (may be null) follows the message list and the progress bar; it is called on the
    // thread that runs Execute. How the run ended is Execute's outcome.
    UpdateRun(RunSetup setup, MessageBoxService& boxes, UpdateViewObserver* follower);

    // Connects, starts the Update command and dispatches until the run ends, the time-out passes or Stop
    // is called.
    RunOutcome Execute();
    // Thread-safe: ends Execute with RunOutcome::Interrupted.
    void Stop();

    // The run's facts, once Execute has returned.
    const CUpdateView& View() const { return UpdateView; }
    const CMainFrame& MainFrame() const { return Frame; }
    // The part number as the receiver named it; empty before its identity reply.
    const std::string& ReportedPartNumber() const { return Frame.GetReportedPartNumber(); }
    // Why the run did not complete, in one line ("" when it did), as `update` reports it.
    const std::string& Detail() const { return FailureDetail; }
    // The same for a record: each thing said once, since the outcome's name stands before it wherever it
    // is shown, and the unit named by its device rather than the COM name the run used.
    std::string RecordDetail() const;
    // The address of the block under way when the run ended, as the message list shows it; empty when
    // no transfer was under way (a stopped run then left the receiver unchanged).
    std::optional<std::uint32_t> AddressReached() const { return ReachedAddress; }
    // The bounds the run was set up with.
    int StallSeconds() const { return Setup.StallSeconds; }
    std::optional<int> TimeoutSeconds() const { return Setup.TimeoutSeconds; }
    // What the route gate answered; none without a gate or before it was asked.
    const std::optional<RouteAnswer>& RouteChecked() const { return RouteCheck; }

private:
    // The view's observer: lines and progress go on to the follower, endings end the run.
    void OnLineAdded(const std::wstring& line, bool replaced) override;
    void OnProgressChanged(std::uint32_t position, std::uint32_t upper) override;
    void OnRunCompleted() override;
    void OnRunRejected(const std::wstring& partNumber) override;
    void OnPortLost(int portNumber, std::optional<std::uint32_t> address) override;
    void OnRunStalled(std::uint32_t address, int seconds) override;
    void OnRunRefused(const std::wstring& reason) override;
    FirstBlockVerdict BeforeFirstBlock() override;
    void End(RunOutcome outcome, std::string detail);

    RunSetup Setup;
    UpdateViewObserver* Follower;
    SystemClock Clock;
    StdMessageLoop Loop;
    CMainFrame Frame;
    CUpdateView UpdateView;
    std::optional<RunOutcome> Outcome; // set on the run's own thread
    std::string FailureDetail;
    std::optional<std::uint32_t> ReachedAddress;
    std::optional<RouteAnswer> RouteCheck; // set on the run's own thread
    std::atomic<bool> StopRequested{false};
};

} // namespace kv
