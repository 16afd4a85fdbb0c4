#include "frame/MainFrame.h"

#include "frame/LinkSetupDlg.h"
#include "platform/ComDevice.h"
#include "platform/MessageLoop.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "platform/TraceLog.h"
#include "protocol/Frame.h"
#include "protocol/Handshake.h"
#include "protocol/IdentityReply.h"
#include "protocol/LinkLayout.h"

#include <cwchar>

namespace kv {

namespace {

// The opening parameters of every connection: 9600 8N1, EV_RXCHAR | EV_CTS, a 512-byte write buffer.
constexpr int OpenBaud = 9600;
constexpr wchar_t OpenParity = L'N';
constexpr int OpenDataBits = 8;
constexpr int OpenStopBits = 1;
constexpr std::uint32_t OpenEventMask = EV_RXCHAR | EV_CTS;
constexpr int OpenWriteCapacity = 512;
constexpr int HandshakePeriodMs = 300;

} // namespace

int PortNumberFromText(const std::wstring& storedPort) {
    if (storedPort.find(L"COM") == std::wstring::npos || storedPort.size() < 3)
        return 1;
    int number = 0;
    if (std::swscanf(storedPort.c_str() + 3, L"%d", &number) != 1 || number < FirstComPort ||
        number > LastComPort)
        return 1;
    return number;
}

CMainFrame::CMainFrame(MessageLoop& loop, MessageBoxService& boxes, const PortMap& ports, int port)
    : Window(loop), Boxes(boxes), Ports(ports), SelectedPort(port) {
    EnumeratePorts();
}

CMainFrame::CMainFrame(MessageLoop& loop, MessageBoxService& boxes, const PortMap& ports,
                       const std::wstring& storedPort)
    : CMainFrame(loop, boxes, ports, PortNumberFromText(storedPort)) {}

CMainFrame::~CMainFrame() {
    Disconnect();
}

void CMainFrame::OnCreate() {
    Connect();
}

void CMainFrame::EnumeratePorts() {
    FoundPorts.clear();
    // A probe opens no port; one in use by another process is not listed.
    std::vector<ProbeResult> probes = Ports.Probe();
    for (int port = FirstComPort; port <= LastComPort; ++port)
        if (probes[static_cast<std::size_t>(port - FirstComPort)].Error == ComOpenError::None)
            FoundPorts.push_back(FormatText(L"COM%d:", port));
}

CSerialPort* CMainFrame::Connect() {
    if (SelectedPort < FirstComPort || SelectedPort > LastComPort || SerialPort)
        return SerialPort.get();
    SerialPort = std::make_unique<CSerialPort>(Boxes, Ports);
    if (SerialPort->OpenPort(this, SelectedPort, OpenBaud, OpenParity, OpenDataBits, OpenStopBits,
                             OpenEventMask, OpenWriteCapacity) == OpenResult::Failed) {
        ConnectError = SerialPort->OpenErrorText();
        ConnectFailure = SerialPort->OpenError();
        SerialPort.reset();
        if (Trace)
            Trace->Event("connect COM" + std::to_string(SelectedPort) + " failed: " + ConnectError);
        return nullptr;
    }
    ConnectError.clear();
    ConnectFailure = ComOpenError::None;
    // The connection counts as made once the device is open: threads that cannot start leave a port that
    // never answers, which the handshake and the stall time report like any silent receiver.
    static_cast<void>(SerialPort->StartThreads());
    if (Trace)
        Trace->Event("connect COM" + std::to_string(SelectedPort) + " " + Ports.DevicePath(SelectedPort));
    SetCaption(L"COM");
    if (Observer)
        Observer->OnConnectionChanged(true);
    return SerialPort.get();
}

void CMainFrame::Disconnect() {
    if (!SerialPort)
        return;
    // Without a port no acknowledgement can come; a stopped line is no stall.
    StopStallTimer();
    SerialPort.reset();
    if (Trace)
        Trace->Event("disconnect");
    if (Observer)
        Observer->OnConnectionChanged(false);
}

void CMainFrame::OnStop() {
    Disconnect();
    SetCaption(L"没有连接");
}

void CMainFrame::OnSetup() {
    CLinkSetupDlg dialog(*this);
    dialog.PortIndex = SelectedPort;
    if (Observer)
        Observer->RunLinkSetup(dialog);
}

void CMainFrame::OnExit() {
    if (Observer)
        Observer->OnExitRequested();
}

void CMainFrame::SetCaption(const std::wstring& caption) {
    Caption = caption;
    if (Observer)
        Observer->OnCaptionChanged(caption);
}

bool CMainFrame::SendCommand(const std::wstring& commandText, int delayMs) {
    Frame frame = EncodeCommand(commandText, CurrentSubId);
    if (!SerialPort)
        return false;
    if (delayMs > 0)
        GetLoop().Sleep(std::chrono::milliseconds(delayMs));
    SerialPort->WriteBytes(frame.data(), static_cast<int>(frame.size()));
    if (Trace) {
        Trace->FrameOut(frame.data(), frame.size());
        // A block sent for an acknowledgement goes into the file with it, once the input is drained.
        if (!DrainingInput)
            Trace->Flush();
    }
    return true;
}

void CMainFrame::SetLineSpeed(int baud) {
    if (!SerialPort)
        return;
    if (Trace)
        Trace->Event("speed " + std::to_string(baud));
    SerialPort->SetLineSpeed(baud);
}

void CMainFrame::StartHandshakeTimer() {
    GetLoop().SetTimer(this, HandshakeTimerId, std::chrono::milliseconds(HandshakePeriodMs));
}

void CMainFrame::StopHandshakeTimer() {
    GetLoop().KillTimer(this, HandshakeTimerId);
}

void CMainFrame::StartStallTimer() {
    GetLoop().SetTimer(this, StallTimerId, std::chrono::seconds(StallSeconds));
}

void CMainFrame::StopStallTimer() {
    GetLoop().KillTimer(this, StallTimerId);
}

void CMainFrame::OnTimer(std::uint32_t timerId) {
    // Every tick but the stall watch's sends the handshake.
    if (timerId != StallTimerId) {
        SendCommand(HandshakeText(), 100);
        return;
    }
    StopStallTimer();
    if (View)
        View->OnStalled();
}

LResult CMainFrame::OnCommRxChar(WParam, LParam lParam) {
    if (lParam < FirstComPort || lParam > LastComPort || !SerialPort)
        return 0;
    // Replies can pump one message (the block transfer does); a notice dispatched from there leaves its
    // bytes in the ring for this loop, so bytes are always decoded in the order they arrived.
    if (DrainingInput)
        return 0;
    DrainingInput = true;
    std::uint8_t buffer[4096];
    while (SerialPort) {
        int count = SerialPort->ReadPending(buffer);
        if (count == 0)
            break;
        for (int i = 0; i < count; ++i) {
            if (!Format.InputByte(buffer[i]))
                continue;
            if (Trace)
                Trace->FrameIn(Format.FrameBytes(),
                               Format.PayloadLength() + static_cast<unsigned>(FrameOverhead));
            Format.OnReplyFrame(*this);
        }
    }
    DrainingInput = false;
    if (Trace)
        Trace->Flush();
    return 0;
}

LResult CMainFrame::WindowProc(std::uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
    case WM_TIMER:
        OnTimer(static_cast<std::uint32_t>(wParam));
        return 0;
    case WM_SERIAL_RXCHAR:
        return OnCommRxChar(wParam, lParam);
    case WM_SERIAL_PORTLOST:
        if (Trace)
            Trace->Event("port lost");
        // The view stops its run and tells its observer; without a view no run follows the port.
        if (SerialPort && View)
            View->OnPortLost(static_cast<int>(lParam));
        return 0;
    default:
        return 0;
    }
}

bool CMainFrame::OnIdentityReply(const std::uint8_t* reply, std::size_t length) {
    CompletionPending = 0;
    if (!View)
        return true;
    Identity identity = ParseIdentityReply(reply, length);
    Format.SetAliasMatched(identity.AliasMatched);
    ReportedPartNumber = identity.Reported;
    View->SetPartNumber(AnsiToWide(identity.PartNumber));
    View->StartFirmware();
    return true;
}

bool CMainFrame::OnAckReply(const std::uint8_t*, std::size_t) {
    if (View)
        View->SendNextBlock();
    return true;
}

bool CMainFrame::OnCompleteReply() {
    if (View)
        View->OnUpdateFinished();
    return true;
}

void CMainFrame::ShowCompletedBox() {
    if (Trace)
        Trace->Event("completed");
    Boxes.Show(L"Completed!", ApplicationTitle, BoxIcon::None);
}

} // namespace kv
