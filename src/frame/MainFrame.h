// The main frame: owns the serial port engine for the length of a connection and the frame decoder for
// its whole life, sends every outgoing frame, runs the handshake timer and routes the receiver's replies
// to the active view. The Qt window and the command line drive this same class.
#pragma once

#include "frame/ActiveView.h"
#include "frame/FrameObserver.h"
#include "platform/MessageBox.h"
#include "platform/Window.h"
#include "protocol/KorvalenFormat.h"
#include "serial/SerialPort.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

class PortMap;
class Registry;
class TraceLog;

// Command identifiers of the main frame and the update view.
inline constexpr int ID_CONNECT = 32771;
inline constexpr int ID_STOP = 32772;
inline constexpr int ID_SETUP = 32805;
inline constexpr int ID_FIRMWARE_UPDATE = 32818;
inline constexpr int ID_EXIT = 32822;

// The stall watch's window timer (the handshake timer is HandshakeTimerId, 2).
inline constexpr std::uint32_t StallTimerId = 3;
inline constexpr int DefaultStallSeconds = 10;

class CMainFrame final : public Window, public ReplyHandler {
public:
    // The frame on COM<port>. The port map names the device behind each COM number and must outlive the
    // frame. Nothing is opened before Connect; the other ports are only probed (see ProbePorts).
    CMainFrame(MessageLoop& loop, MessageBoxService& boxes, const PortMap& ports, int port);
    // The same on the port that a stored port text names: the "PortOfMonitor" setting, read once by the
    // caller (see PortNumberFromText).
    CMainFrame(MessageLoop& loop, MessageBoxService& boxes, const PortMap& ports,
               const std::wstring& storedPort);
    ~CMainFrame() override;

    void SetObserver(FrameObserver* observer) { Observer = observer; }
    void SetActiveView(ActiveView* view) { View = view; }
    void SetTrace(TraceLog* trace) { Trace = trace; }
    TraceLog* GetTrace() const { return Trace; }
    // The settings store in which the Setup dialog pins the chosen port; none: nothing is pinned.
    void SetPortStore(Registry* settings) { PortStore = settings; }
    Registry* GetPortStore() const { return PortStore; }
    const PortMap& GetPorts() const { return Ports; }
    MessageBoxService& GetBoxes() const { return Boxes; }

    // Window creation: connects to the selected port.
    void OnCreate();

    CSerialPort* Connect();
    void Disconnect();
    bool IsConnected() const { return SerialPort != nullptr; }
    void EnumeratePorts();
    bool SendCommand(const std::wstring& commandText, int delayMs);
    // Changes the open port's line speed (the update run's 9600 and 115200); nothing without a port.
    void SetLineSpeed(int baud);

    // Commands and their enabled states.
    void OnConnect() { Connect(); }
    void OnStop();
    void OnSetup();
    void OnExit();
    bool OnUpdateConnect() const { return !IsConnected(); }
    bool OnUpdateStop() const { return IsConnected(); }
    bool OnUpdateSetup() const { return !IsConnected(); }

    void OnTimer(std::uint32_t timerId);
    LResult OnCommRxChar(WParam wParam, LParam lParam);
    LResult WindowProc(std::uint32_t message, WParam wParam, LParam lParam) override;

    // What the receiver's replies do (routed by the decoder).
    bool OnIdentityReply(const std::uint8_t* reply, std::size_t length) override;
    bool OnAckReply(const std::uint8_t* reply, std::size_t length) override;
    bool OnCompleteReply() override;
    void StopHandshakeTimer() override;
    bool IsCompletionPending() const override { return CompletionPending == 1; }
    void SetCompletionPending(bool pending) override { CompletionPending = pending ? 1 : 0; }
    void ShowCompletedBox() override;

    // Starts (or restarts) the 300 ms handshake timer.
    void StartHandshakeTimer();
    // The stall watch: (re)started for each block sent, stopped when no acknowledgement is awaited.
    void StartStallTimer();
    void StopStallTimer();
    // How long a sent block may wait for its acknowledgement (default 10 s).
    void SetStallSeconds(int seconds) { StallSeconds = seconds; }
    int GetStallSeconds() const { return StallSeconds; }
    CSerialPort* GetSerialPort() const { return SerialPort.get(); }
    int GetSelectedPort() const { return SelectedPort; }
    void SetSelectedPort(int port) { SelectedPort = port; }
    const std::vector<std::wstring>& GetFoundPorts() const { return FoundPorts; }
    void SetCurrentSubId(std::uint8_t subId) { CurrentSubId = subId; }
    CKorvalenFormat& GetFormat() { return Format; }
    const std::wstring& GetCaption() const { return Caption; }
    // Why the last Connect found no port (empty after a successful one), for the command line.
    const std::string& GetConnectError() const { return ConnectError; }
    ComOpenError GetConnectFailure() const { return ConnectFailure; }
    // The part number as the receiver's last identity reply named it (an alias not yet replaced).
    const std::string& GetReportedPartNumber() const { return ReportedPartNumber; }

private:
    void SetCaption(const std::wstring& caption);

    MessageBoxService& Boxes;
    const PortMap& Ports;
    Registry* PortStore = nullptr;
    FrameObserver* Observer = nullptr;
    ActiveView* View = nullptr;
    TraceLog* Trace = nullptr;

    CKorvalenFormat Format;
    std::unique_ptr<CSerialPort> SerialPort;
    std::vector<std::wstring> FoundPorts;
    std::uint8_t CurrentSubId = 24;
    int SelectedPort = 1;
    int CompletionPending = 0;
    int StallSeconds = DefaultStallSeconds;
    std::wstring Caption;
    std::string ConnectError;
    ComOpenError ConnectFailure = ComOpenError::None;
    std::string ReportedPartNumber;
    bool DrainingInput = false; // OnCommRxChar is under way (replies may pump messages)
};

// The port number of a stored port text: the number after "COM", 1 when there is none in 1..10.
int PortNumberFromText(const std::wstring& storedPort);

} // namespace kv
