// The receiver's end of a pseudo-terminal for tests: the uploader opens the slave as its COM port, the
// test reads the frames it sends and writes replies on the master.
#pragma once

#include "platform/PortMap.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::test {

struct PeerFrame {
    std::string Id;
    std::uint8_t SubId = 0;
    std::vector<std::uint8_t> Payload;
};

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return Slave; }
    // Maps COM<port> to this pseudo-terminal for the process (KVUPLOADER_COM<port>).
    void MapAs(int port) const;
    // The port map with COM<port> naming this pseudo-terminal, for the engine and the frame under test.
    PortMap AsPort(int port, PortMap ports = {}) const;

    void Write(std::span<const std::uint8_t> bytes) const;
    void WriteFrame(const std::string& id, std::uint8_t subId, std::span<const std::uint8_t> payload) const;
    // The next whole frame the uploader sent, or nothing within the timeout.
    std::optional<PeerFrame> ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every byte that arrives within the window; for checking that nothing was sent.
    std::vector<std::uint8_t> Drain(std::chrono::milliseconds window);
    // The line speed the uploader set, read through a second descriptor of the slave.
    unsigned Baud() const;
    void HangUp();

private:
    // Waits for bytes until the deadline and keeps them; false once the deadline passed or the line failed.
    bool ReadSome(std::chrono::steady_clock::time_point deadline);

    UniqueFd Master;
    UniqueFd OwnSlave;
    std::string Slave;
    std::vector<std::uint8_t> Pending;
};

} // namespace kv::test
