/*
 * Opens a pseudo-terminal whose master the test keeps while the uploader under test opens the
 * slave path. Bytes written on the master reach the uploader, and bytes it sends collect in
 * Pending. ReadSome is the only place that reads the master; it feeds ReadFrame, which cuts whole
 * frames from the front of Pending, and Drain, which hands back everything. HangUp, also run by
 * the destructor, closes the held slave before the master.
 */
#include "PtyPeer.h"

#include "sim/LinkFrame.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace kv::test {

PtyPeer::PtyPeer(PtySetup setup) {
    // Without Blocking the master is non-blocking, so a full or empty line makes write or read
    // return at once instead of stalling the test.
    Master.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | (setup.Blocking ? 0 : O_NONBLOCK)));
    if (!Master.IsOpen() || grantpt(Master.Get()) != 0 || unlockpt(Master.Get()) != 0)
        throw std::runtime_error("no pseudo-terminal");
    // The slave's path, taken from the master, is the name AsPort maps a COM port to.
    Slave = ptsname(Master.Get());
    if (setup.Raw) {
        termios raw = LineSettings();
        cfmakeraw(&raw);
        // The raw settings are put on the master so the line passes bytes unchanged instead of
        // through the terminal's line handling.
        tcsetattr(Master.Get(), TCSANOW, &raw);
    }
    if (setup.HoldSlave)
        OwnSlave.Reset(open(Slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
}

PtyPeer::~PtyPeer() {
    HangUp();
}

void PtyPeer::HangUp() {
    OwnSlave.Reset();
    Master.Reset();
}

PortMap PtyPeer::AsPort(int port, PortMap ports) const {
    ports.MapForRun(port, Slave);
    return ports;
}

void PtyPeer::Write(std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    // Loops until every byte is written. A short write goes on from the first unwritten byte, and
    // a failed or zero write waits up to a second for room before trying again.
    while (done < bytes.size()) {
        ssize_t n = write(Master.Get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{Master.Get(), POLLOUT, 0};
        poll(&p, 1, 1000);
    }
}

void PtyPeer::WriteFrame(const std::string& id, std::uint8_t subId,
                         std::span<const std::uint8_t> payload) const {
    // BuildLinkFrame turns the id, sub-id and payload into one byte sequence, which goes through
    // the same write loop as raw bytes.
    Write(BuildLinkFrame(id, subId, payload));
}

bool PtyPeer::ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is checked first, and this false is what ends the loops of ReadFrame and Drain
    // once the time is used up.
    if (left.count() <= 0)
        return false;
    pollfd p{Master.Get(), POLLIN, 0};
    // A poll that times out or fails still returns true; the caller loops, and the deadline check
    // above ends it on the next call.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
        return true;
    std::uint8_t buffer[4096];
    ssize_t n = read(Master.Get(), buffer, sizeof buffer);
    if (n > 0)
        Pending.insert(Pending.end(), buffer, buffer + n);
    // True when bytes came or the descriptor merely had none (EAGAIN); an end of file or any other
    // error reports the line as failed.
    return n > 0 || errno == EAGAIN;
}

std::optional<PeerFrame> PtyPeer::ReadFrame(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        // A whole frame waiting? Skip anything before its "$$".
        while (Pending.size() >= 2 && !(Pending[0] == '$' && Pending[1] == '$'))
            Pending.erase(Pending.begin());
        // Pending[5] is the payload length, and a frame takes 6 header bytes, the payload and 3
        // more bytes. A length of 4 therefore needs 13 bytes before the frame is taken.
        if (Pending.size() >= 6 && Pending.size() >= Pending[5] + 9u) {
            std::size_t length = Pending[5];
            PeerFrame frame{std::string{char(Pending[2]), char(Pending[3])}, Pending[4],
                            std::vector<std::uint8_t>(Pending.begin() + 6, Pending.begin() + 6 + length)};
            // Removes exactly this frame and leaves any bytes of the next one for the following
            // call.
            Pending.erase(Pending.begin(), Pending.begin() + 9 + length);
            return frame;
        }
    } while (ReadSome(deadline));
    return std::nullopt;
}

std::vector<std::uint8_t> PtyPeer::Drain(std::chrono::milliseconds window) {
    auto deadline = std::chrono::steady_clock::now() + window;
    // Reads until the deadline or a failed line; the body is empty because ReadSome stores the
    // bytes itself.
    while (ReadSome(deadline)) {
    }
    // Hands over every unparsed byte, any partial frame included, and leaves Pending empty.
    return std::exchange(Pending, {});
}

termios PtyPeer::LineSettings() const {
    termios settings{};
    tcgetattr(Master.Get(), &settings);
    return settings;
}

unsigned PtyPeer::Baud() const {
    termios t{};
    if (tcgetattr(Master.Get(), &t) != 0)
        return 0;
    // Maps the output speed constant to bits per second. The result is 0 when the settings cannot
    // be read, and 1 for any speed not listed here.
    switch (cfgetospeed(&t)) {
    case B9600:
        return 9600;
    case B115200:
        return 115200;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    default:
        return 1;
    }
}

} // namespace kv::test
