// A COM device: the serial-port operations the engine needs (exclusive open, time-outs, line settings,
// purge, queued bytes, read, write, break) over POSIX termios. Works on real ttys and pseudo-terminals.
#pragma once

#include "platform/ComOpenError.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <termios.h>
#include <vector>

namespace kv {

// Purge flags, as the engine passes them.
inline constexpr std::uint32_t PURGE_TXABORT = 0x01;
inline constexpr std::uint32_t PURGE_RXABORT = 0x02;
inline constexpr std::uint32_t PURGE_TXCLEAR = 0x04;
inline constexpr std::uint32_t PURGE_RXCLEAR = 0x08;

// Event-mask bits, as the engine passes them to SetMask (which keeps no mask: nothing waits for events).
inline constexpr std::uint32_t EV_RXCHAR = 0x0001;
inline constexpr std::uint32_t EV_CTS = 0x0008;

// RTS line control of a Dcb.
inline constexpr std::uint8_t RTS_CONTROL_DISABLE = 0;
inline constexpr std::uint8_t RTS_CONTROL_ENABLE = 1;
inline constexpr std::uint8_t RTS_CONTROL_HANDSHAKE = 2;

// Time-outs in milliseconds. Reads never wait; a write may take at most
// WriteTotalTimeoutMultiplier per byte plus WriteTotalTimeoutConstant (both 0: no limit).
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// Line settings.
struct Dcb {
    std::uint32_t BaudRate = 9600;
    std::uint8_t Parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::uint8_t ByteSize = 8; // 5 to 8
    std::uint8_t StopBits = 0; // 0 one, 1 one and a half (5 data bits only), 2 two (6 to 8 data bits)
    std::uint8_t RtsControl = 0;
};

// Whether the line can run at that speed (the rates termios names).
[[nodiscard]] bool IsLineSpeed(std::uint32_t baud);

// What Read, Write and WriteNow moved: the number of bytes, or Failed when the call moved nothing because
// the device failed (ErrorCode says why).
struct [[nodiscard]] IoResult {
    long Bytes = 0;
    bool Failed = false;
};

// The operations keep the engine's true/false (1/0) results, with the system's error read back through
// ErrorCode, as the engine's port calls expect them.
//
// Thread safety: Open, Close, the settings calls and Purge belong to one thread (the window thread).
// While the device is open, one reader thread may call Read and ClearError and one writer at a time Write
// or WriteNow, concurrently with the settings calls. CancelWrites may be called from any thread. The error
// state (ErrorCode, ErrorText) is the last failure on the device from whichever thread made it.
class ComDevice {
public:
    ComDevice() = default;
    ~ComDevice();
    ComDevice(const ComDevice&) = delete;
    ComDevice& operator=(const ComDevice&) = delete;

    // Opens the device exclusively (TIOCEXCL and an advisory lock, so that a second open fails even for
    // root), without making it the controlling terminal, non-blocking, in raw mode. Asks real serial
    // ports for low latency. A device in use (see PortHolder) is refused as busy, before it is opened.
    // The line's settings are saved first and Close puts them back.
    [[nodiscard]] bool Open(const std::string& path);
    [[nodiscard]] ComOpenError OpenError() const { return OpenFailure; }
    // The detail for DescribeOpenError: who holds the device when Open found it busy (empty when that
    // cannot be seen), else the system's text.
    [[nodiscard]] std::string OpenErrorDetail() const;
    [[nodiscard]] int ErrorCode() const { return LastError.load(); }
    [[nodiscard]] std::string ErrorText() const;

    [[nodiscard]] bool IsOpen() const { return Descriptor.IsOpen(); }
    // The descriptor to poll for input; -1 when closed.
    int Handle() const { return Descriptor.Get(); }
    // Discards the bytes not yet sent, restores the line's settings as Open found them and closes the
    // device.
    void Close();

    [[nodiscard]] bool SetTimeouts(const CommTimeouts& timeouts);
    // Accepted for an open device; nothing here waits for communication events.
    [[nodiscard]] bool SetMask(std::uint32_t mask);
    [[nodiscard]] bool GetState(Dcb& dcb);
    [[nodiscard]] bool SetState(const Dcb& dcb);
    // PURGE_RX* discard received bytes not yet read, PURGE_TX* bytes not yet sent.
    [[nodiscard]] bool Purge(std::uint32_t flags);
    // The number of received bytes waiting (when queuedBytes is given); false when the device fails.
    [[nodiscard]] bool ClearError(std::uint32_t* queuedBytes);

    // Takes at most count bytes that have arrived, without waiting: their number, 0 when none.
    IoResult Read(void* buffer, std::size_t count);
    // Writes the bytes, waiting for the line at most as long as the write time-outs allow; the number
    // written (less than count after a time-out or CancelWrites); Failed when nothing could be written.
    IoResult Write(const void* bytes, std::size_t count);
    // Writes what the line takes at once, never waiting: the number written (0 when the line is full);
    // Failed when the device failed.
    IoResult WriteNow(const void* bytes, std::size_t count);
    // Ends a Write that waits for the line, and makes every later Write return at once, until the
    // device is opened again. For shutting a writer thread down promptly.
    void CancelWrites();

    [[nodiscard]] bool SetBreak();
    [[nodiscard]] bool ClearBreak();

private:
    bool Fail(int error);
    [[nodiscard]] bool LineControl(unsigned long request);

    UniqueFd Descriptor;
    UniqueFd CancelSignal; // eventfd, readable once CancelWrites was called
    ComOpenError OpenFailure = ComOpenError::None;
    std::string Holder;           // who holds the device when Open found it busy
    termios SavedSettings{};      // the line as Open found it
    bool LowLatencyAsked = false; // Open turned low latency on, so Close turns it off
    std::atomic<int> LastError{0};
    std::atomic<std::uint32_t> WriteMultiplier{0}; // the write time-outs, read by the writer thread
    std::atomic<std::uint32_t> WriteConstant{0};
    std::uint8_t RtsControl = RTS_CONTROL_ENABLE; // what SetState last asked for; opening raises RTS
};

} // namespace kv
