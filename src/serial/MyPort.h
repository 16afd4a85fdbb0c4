// The receive side of the serial port engine: the stop flags, the owner window and the 2048-byte
// receive ring, filled by the engine's read thread and emptied on the window thread with ReadPending.
#pragma once

#include "platform/WakeSignal.h"
#include "platform/Window.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace kv {

// Posted to the owner by the read thread: wParam the bytes one read just stored, lParam the port number.
inline constexpr std::uint32_t WM_SERIAL_RXCHAR = WM_USER + 7;
// Posted once when the device hangs up or fails for good; lParam the port number.
inline constexpr std::uint32_t WM_SERIAL_PORTLOST = WM_USER + 8;

inline constexpr int ReceiveRingSize = 2048;

class CMyPort {
public:
    CMyPort() = default;
    virtual ~CMyPort() = default;
    CMyPort(const CMyPort&) = delete;
    CMyPort& operator=(const CMyPort&) = delete;

    // Window thread. Copies the unread bytes (at most ReceiveRingSize - 1) to destination in the order
    // they arrived, stores a 0 byte after them and returns their number. Destination holds at least
    // ReceiveRingSize + 1 bytes. Freeing room wakes a read thread that waits for it.
    int ReadPending(std::uint8_t* destination);

protected:
    // Read thread: room for more bytes in the ring. When there is none, ReadPending raises ReadWake
    // as soon as it frees some.
    int RoomOrWakeWhenFreed();

    std::atomic<int> StopReading{0}; // set by the window thread to end the read thread
    std::atomic<int> StopWriting{0}; // set by the window thread to end the write thread
    Window* Owner = nullptr;         // set by OpenPort while no worker thread runs

    // Single producer (read thread: ReceiveRing, RingHead), single consumer (window thread: RingTail).
    // A position is published with release after the bytes it covers, and read with acquire before them.
    // The ring is empty when the two are equal and never holds more than ReceiveRingSize - 1 bytes.
    std::atomic<int> RingHead{0};
    std::atomic<int> RingTail{0};
    std::array<std::uint8_t, ReceiveRingSize> ReceiveRing{};

    WakeSignal ReadWake; // wakes the read thread: stop, suspend and resume, room in the ring

private:
    std::atomic<bool> WaitingForRoom{false};
};

} // namespace kv
