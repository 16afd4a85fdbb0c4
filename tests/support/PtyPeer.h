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
#include <termios.h>
#include <vector>

namespace kv::test {

struct PeerFrame {
    std::string Id;
    std::uint8_t SubId = 0;
    std::vector<std::uint8_t> Payload;
};

// How the peer leaves the terminal for the program under test.
struct PtySetup {
    // The line made raw beforehand; false leaves it as the kernel makes it (cooked), for tests of how a
    // program sets the line up.
    bool Raw = true;
    // A descriptor of the slave kept open, so that the master stays readable while the uploader closes and
    // reopens the line; false when another process must find the terminal held by nobody.
    bool HoldSlave = true;
    // Reads and writes on the master wait instead of failing with EAGAIN.
    bool Blocking = false;
};

// The terminal as posix_openpt makes it: cooked, a blocking master, the slave held by nobody.
inline constexpr PtySetup PlainTerminal{.Raw = false, .HoldSlave = false, .Blocking = true};

class PtyPeer {
public:
    explicit PtyPeer(PtySetup setup = {});
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    const std::string& SlavePath() const { return Slave; }
    // The port map with COM<port> naming this pseudo-terminal, for the engine and the frame under test.
    PortMap AsPort(int port, PortMap ports = {}) const;

    void Write(std::span<const std::uint8_t> bytes) const;
    void WriteFrame(const std::string& id, std::uint8_t subId, std::span<const std::uint8_t> payload) const;
    // The next whole frame the uploader sent, or nothing within the timeout.
    std::optional<PeerFrame> ReadFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every byte that arrives within the window; for checking that nothing was sent.
    std::vector<std::uint8_t> Drain(std::chrono::milliseconds window);
    // The line speed the uploader set, and all the slave's settings (the master reports the slave's).
    unsigned Baud() const;
    termios LineSettings() const;
    // The master itself, for what a test does on the line beyond frames (packet mode, queue sizes).
    int MasterFd() const { return Master.Get(); }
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
