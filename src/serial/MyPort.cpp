#include "serial/MyPort.h"

namespace kv {

int CMyPort::ReadPending(std::uint8_t* destination) {
    int head = RingHead.load(std::memory_order_acquire);
    int tail = RingTail.load(std::memory_order_relaxed);
    int count = 0;
    while (tail != head) {
        destination[count++] = ReceiveRing[static_cast<std::size_t>(tail)];
        tail = (tail + 1) % ReceiveRingSize;
    }
    destination[count] = 0;
    // Sequentially consistent with the read thread's WaitingForRoom and RingTail accesses: either it
    // sees the room or this sees that it waits.
    RingTail.store(tail, std::memory_order_seq_cst);
    if (WaitingForRoom.exchange(false, std::memory_order_seq_cst))
        ReadWake.Raise();
    return count;
}

int CMyPort::RoomOrWakeWhenFreed() {
    auto room = [this] {
        int head = RingHead.load(std::memory_order_relaxed);
        int tail = RingTail.load(std::memory_order_seq_cst);
        return (tail - head - 1 + ReceiveRingSize) % ReceiveRingSize;
    };
    int free = room();
    if (free > 0)
        return free;
    WaitingForRoom.store(true, std::memory_order_seq_cst);
    return room();
}

} // namespace kv
