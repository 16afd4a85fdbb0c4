// The serial port engine: owns one COM device, configures it, runs a read thread that moves received
// bytes into the receive ring and announces them to the owner window, and a write thread that sends
// what the line does not take at once. Failed configuration calls are reported in an error box.
//
// Threads: every public operation belongs to the window thread. The read thread waits in poll() on the
// device and ReadWake, so it costs nothing while the line is idle; it takes from the device only as much
// as the ring has room for, and stops watching a device that hung up or failed (after posting
// WM_SERIAL_PORTLOST once). Writing: at most one write is in flight. WriteBytes writes on the calling
// thread what the line takes at once, when no write is in flight and the threads are not suspended; the
// rest goes to the write buffer, which the write thread sends, waiting for the line within the write
// time-outs. A later WriteBytes waits for that write to end (at most 4000 ms), so bytes leave in the
// order they were handed over, and WriteBytes never waits for the line itself.
#pragma once

#include "platform/ComDevice.h"
#include "platform/DeviceKind.h"
#include "platform/MessageBox.h"
#include "serial/MyPort.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv {

class PortMap;

// What OpenPort did; the values are the engine's historic 1 and 0.
enum class OpenResult { Failed = 0, Opened = 1 };
// What a thread call did: StartThreads is Done when both threads run; SuspendThreads and ResumeThreads are
// always Done.
enum class ThreadsResult { Failed = 0, Done = 1 };

class CSerialPort : public CMyPort {
public:
    // The port map names the device behind each COM number; it must outlive the engine.
    CSerialPort(MessageBoxService& boxes, const PortMap& ports);
    // Stops both threads (at once, also while suspended or while a write waits for the line) and closes
    // the device.
    ~CSerialPort() override;

    // Stops threads left from an earlier opening, opens COM<portNumber> exclusively and configures it
    // (time-outs, RTS on, the line settings); Opened when the device was opened, also when configuring it
    // failed (that is reported in a box), Failed when it could not be opened (silently: see OpenError).
    [[nodiscard]] OpenResult OpenPort(Window* owner, int portNumber, int baud, wchar_t parity, int dataBits,
                                      int stopBits, std::uint32_t eventMask, int writeCapacity);
    // Why the last OpenPort gave Failed, for the command line.
    ComOpenError OpenError() const { return OpenFailure; }
    std::string OpenErrorText() const { return OpenFailureText; }
    // Whether the open device is a pseudo-terminal (the only kind the built-in test images may go to).
    [[nodiscard]] bool IsPseudoTerminal() const { return kv::IsPseudoTerminal(Device.Handle()); }

    // Starts the read and the write thread on an opened device: Done when both were started.
    [[nodiscard]] ThreadsResult StartThreads();
    // Sends the bytes (at most the write capacity): what the line takes at once from this thread, the rest
    // through the write thread. Waits up to 4000 ms for the previous write to finish; if it does not, or
    // the bytes do not fit, they are dropped and a box says so.
    void WriteBytes(const std::uint8_t* bytes, int count);
    // Changes the line speed only; parity, data bits, stop bits and RTS stay.
    void SetLineSpeed(int baud);
    // The threads pause at their next wait (a read or write under way completes first) and go on after
    // ResumeThreads. Both are always Done.
    ThreadsResult SuspendThreads();
    ThreadsResult ResumeThreads();
    // Discards what is queued in both directions.
    void PurgePort();
    // Holds the line in the break state for 500 ms.
    void SendBreak();
    Dcb GetLineState() const { return LineState; }
    std::uint32_t GetEventMask() const { return EventMask; }
    int GetWriteCapacity() const { return WriteCapacity; }
    // A copy of the write buffer, taken once no write is in flight (for checks and diagnosis).
    std::vector<std::uint8_t> CopyWriteBuffer() const;

private:
    void StopThreads();
    // Time-outs, event mask, RTS and the line settings; a failed step is reported and ends the rest.
    void Configure(const std::wstring& settings);
    void ReadThreadProc();
    // Moves what the device holds into the ring while there is room; false when the device has gone.
    [[nodiscard]] bool DrainInput(short events);
    void WriteThreadProc();
    void FlushOutput();
    void ReportError(const wchar_t* call);
    void ReportDroppedWrite(int count, const wchar_t* reason);

    MessageBoxService& Boxes;
    const PortMap& Ports;
    std::thread ReadThread;
    std::thread WriteThread;
    ComDevice Device;
    Dcb LineState;
    int PortNumber = 0;
    std::uint32_t EventMask = 0;
    int WriteCapacity = 0;
    ComOpenError OpenFailure = ComOpenError::None;
    std::string OpenFailureText;
    std::atomic<bool> Suspended{false}; // changed under WriteLock, so that the write thread sees it

    // The write hand-over. The window thread touches WriteBuffer and WriteLength, and writes to the device
    // itself, only while WriteDone is set; the write thread only between taking WriteRequested and setting
    // WriteDone.
    mutable std::mutex WriteLock;
    mutable std::condition_variable WriteChanged;
    bool WriteRequested = false; // guarded by WriteLock
    bool WriteDone = true;       // guarded by WriteLock
    std::vector<std::uint8_t> WriteBuffer;
    int WriteLength = 0;
};

} // namespace kv
