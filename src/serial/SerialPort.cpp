#include "serial/SerialPort.h"

#include "platform/OpenErrorText.h"
#include "platform/PortMap.h"
#include "platform/Text.h"
#include "serial/LineSettings.h"

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <poll.h>
#include <pthread.h>
#include <system_error>

namespace kv {

namespace {

constexpr CommTimeouts EngineTimeouts{0xFFFF, 0, 0, 10, 1000};
constexpr int ReadWaitMs = 500;
constexpr std::chrono::milliseconds WriteBufferWait(4000);
constexpr std::chrono::milliseconds BreakDuration(500);
constexpr std::size_t ErrorTextLimit = 1024;
constexpr const wchar_t* ErrorCaption = L"Application Error";
constexpr const wchar_t* ErrorFormat = L"WARNING:  %ls Failed with the following error: \n%ls\nPort: %d\n";

} // namespace

CSerialPort::CSerialPort(MessageBoxService& boxes, const PortMap& ports) : Boxes(boxes), Ports(ports) {}

CSerialPort::~CSerialPort() {
    StopThreads();
}

OpenResult CSerialPort::OpenPort(Window* owner, int portNumber, int baud, wchar_t parity, int dataBits,
                                 int stopBits, std::uint32_t eventMask, int writeCapacity) {
    StopThreads();
    {
        std::lock_guard guard(WriteLock);
        WriteRequested = false;
        WriteDone = true;
        Suspended = false;
    }
    Owner = owner;
    WriteBuffer.assign(static_cast<std::size_t>(std::max(writeCapacity, 0)), 0);
    WriteLength = 0;
    PortNumber = portNumber;
    WriteCapacity = std::max(writeCapacity, 0);
    EventMask = eventMask;
    Device.Close();

    // Device.Open refuses a port that another process holds, naming the holder.
    std::string path = Ports.DevicePath(portNumber);
    if (path.empty() || !Device.Open(path)) {
        OpenFailure = path.empty() ? ComOpenError::Absent : Device.OpenError();
        OpenFailureText =
            "COM" + std::to_string(portNumber) + ": " +
            DescribeOpenError(OpenFailure, path, path.empty() ? std::string() : Device.OpenErrorDetail());
        return OpenResult::Failed;
    }
    OpenFailure = ComOpenError::None;
    OpenFailureText.clear();
    Configure(FormatText(L"baud=%d parity=%lc data=%d stop=%d", baud, static_cast<wint_t>(parity), dataBits,
                         stopBits));
    // As with the line's own purge, a failure here is not reported: the port stays open either way.
    static_cast<void>(Device.Purge(PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT));
    return OpenResult::Opened;
}

void CSerialPort::Configure(const std::wstring& settings) {
    if (!Device.SetTimeouts(EngineTimeouts))
        return ReportError(L"SetCommTimeouts()");
    if (!Device.SetMask(EventMask))
        return ReportError(L"SetCommMask()");
    if (!Device.GetState(LineState))
        return ReportError(L"GetCommState()");
    LineState.RtsControl = RTS_CONTROL_ENABLE;
    if (ParseLineSettings(settings, LineState) != ParseResult::Parsed)
        return ReportError(L"BuildCommDCB()");
    if (!Device.SetState(LineState))
        ReportError(L"SetCommState()");
}

ThreadsResult CSerialPort::StartThreads() {
    if (!Device.IsOpen() || ReadThread.joinable() || WriteThread.joinable())
        return ThreadsResult::Failed;
    StopReading = 0;
    {
        std::lock_guard guard(WriteLock);
        StopWriting = 0;
    }
    try {
        // Named for tools such as top -H and for the tests that watch them.
        ReadThread = std::thread(&CSerialPort::ReadThreadProc, this);
        pthread_setname_np(ReadThread.native_handle(), "kv-serial-read");
        WriteThread = std::thread(&CSerialPort::WriteThreadProc, this);
        pthread_setname_np(WriteThread.native_handle(), "kv-serial-write");
    } catch (const std::system_error&) {
        return ThreadsResult::Failed;
    }
    return ThreadsResult::Done;
}

void CSerialPort::StopThreads() {
    StopReading = 1;
    ReadWake.Raise();
    {
        std::lock_guard guard(WriteLock);
        StopWriting = 1;
    }
    WriteChanged.notify_all();
    Device.CancelWrites();
    if (ReadThread.joinable())
        ReadThread.join();
    if (WriteThread.joinable())
        WriteThread.join();
}

void CSerialPort::ReadThreadProc() {
    bool watching = true; // until the device hangs up or fails
    while (StopReading == 0) {
        bool watchDevice = watching && !Suspended && RoomOrWakeWhenFreed() > 0;
        pollfd waits[] = {{ReadWake.Handle(), POLLIN, 0}, {Device.Handle(), POLLIN, 0}};
        if (poll(waits, watchDevice ? 2 : 1, ReadWaitMs) <= 0)
            continue;
        if (waits[0].revents != 0)
            ReadWake.Clear();
        if (!watchDevice || waits[1].revents == 0 || StopReading != 0)
            continue;
        if (!DrainInput(waits[1].revents)) {
            watching = false;
            if (Owner != nullptr)
                Owner->PostMessage(WM_SERIAL_PORTLOST, 0, PortNumber);
        }
    }
}

bool CSerialPort::DrainInput(short events) {
    bool moved = false;
    for (;;) {
        if (StopReading != 0)
            return true;
        std::uint32_t queued = 0;
        if (!Device.ClearError(&queued))
            return false;
        if (queued == 0)
            break;
        int room = RoomOrWakeWhenFreed();
        if (room == 0)
            return true; // the rest waits in the driver until ReadPending frees room
        int head = RingHead.load(std::memory_order_relaxed);
        std::size_t wanted = std::min<std::size_t>(
            {queued, static_cast<std::size_t>(ReceiveRingSize - head), static_cast<std::size_t>(room)});
        long got = Device.Read(&ReceiveRing[static_cast<std::size_t>(head)], wanted).Bytes;
        if (got <= 0)
            return false;
        RingHead.store((head + static_cast<int>(got)) % ReceiveRingSize, std::memory_order_release);
        moved = true;
        if (Owner != nullptr)
            Owner->PostMessage(WM_SERIAL_RXCHAR, static_cast<WParam>(got), PortNumber);
    }
    // A hang-up or an error, or the device woke the thread without a byte to read: it has gone.
    return moved && (events & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void CSerialPort::WriteThreadProc() {
    std::unique_lock lock(WriteLock);
    for (;;) {
        WriteChanged.wait(lock, [this] { return StopWriting != 0 || (WriteRequested && !Suspended); });
        if (StopWriting != 0)
            break;
        WriteRequested = false;
        lock.unlock();
        FlushOutput();
        lock.lock();
        WriteDone = true;
        WriteChanged.notify_all();
    }
}

void CSerialPort::FlushOutput() {
    // A failed or short write loses the bytes, as the line would; the device keeps the reason.
    static_cast<void>(Device.Write(WriteBuffer.data(), static_cast<std::size_t>(WriteLength)));
    std::fill(WriteBuffer.begin(), WriteBuffer.end(), 0);
}

void CSerialPort::WriteBytes(const std::uint8_t* bytes, int count) {
    if (count <= 0)
        return;
    if (count > WriteCapacity)
        return ReportDroppedWrite(count, L"they do not fit the write buffer");
    std::unique_lock lock(WriteLock);
    if (!WriteChanged.wait_for(lock, WriteBufferWait, [this] { return WriteDone; })) {
        lock.unlock();
        return ReportDroppedWrite(count, L"the previous write did not finish within 4 seconds");
    }
    // No write is in flight, so bytes written here cannot overtake earlier ones. What the line takes at
    // once goes out now, without waking the write thread; a failed device loses the bytes, as a failed
    // write does. While suspended, everything waits for the write thread.
    IoResult now = Suspended ? IoResult{} : Device.WriteNow(bytes, static_cast<std::size_t>(count));
    long sent = now.Bytes;
    if (now.Failed || sent == count)
        return;
    std::copy(bytes + sent, bytes + count, WriteBuffer.begin());
    WriteLength = count - static_cast<int>(sent);
    WriteDone = false;
    WriteRequested = true;
    lock.unlock();
    WriteChanged.notify_all();
}

std::vector<std::uint8_t> CSerialPort::CopyWriteBuffer() const {
    std::unique_lock lock(WriteLock);
    if (!WriteChanged.wait_for(lock, WriteBufferWait, [this] { return WriteDone; }))
        return {};
    return WriteBuffer;
}

void CSerialPort::SetLineSpeed(int baud) {
    if (!Device.GetState(LineState))
        return ReportError(L"GetCommState()");
    LineState.BaudRate = static_cast<std::uint32_t>(baud);
    if (!Device.SetState(LineState))
        ReportError(L"SetCommState()");
}

ThreadsResult CSerialPort::SuspendThreads() {
    {
        std::lock_guard guard(WriteLock);
        Suspended = true;
    }
    ReadWake.Raise();
    return ThreadsResult::Done;
}

ThreadsResult CSerialPort::ResumeThreads() {
    {
        std::lock_guard guard(WriteLock);
        Suspended = false;
    }
    WriteChanged.notify_all();
    ReadWake.Raise();
    return ThreadsResult::Done;
}

void CSerialPort::PurgePort() {
    // Nothing to report: a device that cannot purge fails its next read, which ends the watching.
    if (Device.IsOpen())
        static_cast<void>(Device.Purge(PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT));
}

void CSerialPort::SendBreak() {
    // The break is a signal to the receiver, with no answer to wait for; a failed line call changes nothing.
    static_cast<void>(Device.SetBreak());
    std::this_thread::sleep_for(BreakDuration);
    static_cast<void>(Device.ClearBreak());
}

void CSerialPort::ReportError(const wchar_t* call) {
    // The system's text is cut so that the whole box text stays within the limit; a wide character is a
    // whole character here, so no cut falls inside one.
    std::wstring description = AnsiToWide(Device.ErrorText()) + L"\n";
    std::size_t rest = FormatText(ErrorFormat, call, L"", PortNumber).size();
    description.resize(std::min(description.size(), rest < ErrorTextLimit ? ErrorTextLimit - rest : 0));
    Boxes.Show(FormatText(ErrorFormat, call, description.c_str(), PortNumber), ErrorCaption, BoxIcon::Error);
}

void CSerialPort::ReportDroppedWrite(int count, const wchar_t* reason) {
    Boxes.Show(FormatText(L"COM%d: %d bytes were not sent: %ls.", PortNumber, count, reason), ErrorCaption,
               BoxIcon::Error);
}

} // namespace kv
