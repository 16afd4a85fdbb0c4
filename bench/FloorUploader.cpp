// kv_floor: the least an uploader can do, as the floor for the uploader's time per block. One thread, no
// engine, no message loop: the handshake at 9600 baud, the identity reply, the block line speed, then each
// block frame written whole and the next one only after the 10-byte acknowledgement has been read.
// The block frames are the ones the simulated receiver expects, so kvsim verifies the run as usual.
//
//   kv_floor TERMINAL [PART]      (PART defaults to 41S6; single-image parts only)
//
// Prints "blocks N seconds S bytes B baud R": S runs from just before the first block is written until the
// last acknowledgement has been read, as the uploader's trace measures from its first "> SX" to
// "* completed"; B counts the bytes of the block frames and acknowledgements, R is the blocks' line speed.
#include "protocol/LinkLayout.h"
#include "sim/ExpectedFirmware.h"
#include "sim/LinkFrame.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t Handshake[] = {0x24, 0x24, 0x53, 0x53, 0x18, 0x02, 0x31, 0x36, 0x1D, 0x0D, 0x0A};
constexpr int ReplyWaitMs = 5000;
constexpr std::size_t ContinuedPiece = 55; // an identity piece of this length continues in the next frame

speed_t SpeedOf(unsigned baud) {
    return baud == kv::TransferBaud ? B115200 : B9600;
}

bool SetLine(int fd, unsigned baud) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    return cfsetspeed(&settings, SpeedOf(baud)) == 0 && tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Waits for bytes and appends them; false on time-out, hang-up or error.
bool ReadMore(int fd, std::vector<std::uint8_t>& into) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, ReplyWaitMs);
    if (ready == 0)
        errno = ETIMEDOUT;
    if (ready <= 0)
        return false;
    std::uint8_t buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0)
        errno = EIO; // the receiver hung up
    if (got <= 0)
        return false;
    into.insert(into.end(), buffer, buffer + got);
    return true;
}

int Fail(const char* what) {
    std::fprintf(stderr, "kv_floor: %s%s%s\n", what, errno != 0 ? ": " : "",
                 errno != 0 ? std::strerror(errno) : "");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: kv_floor TERMINAL [PART]\n");
        return 2;
    }
    const kv::ExpectedFirmware expected =
        kv::ExpectFirmware(argc == 3 ? argv[2] : "41S6", kv::FirmwareStore::BuiltIn());
    if (!expected.Found || expected.TwoStage) {
        std::fprintf(stderr, "kv_floor: %s is not a single-image part\n", expected.Reported.c_str());
        return 2;
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (const kv::ExpectedBlock& block : expected.Blocks) {
        std::vector<std::uint8_t> payload(block.Header.begin(), block.Header.end());
        payload.insert(payload.end(), block.Data.begin(), block.Data.end());
        frames.push_back(kv::BuildLinkFrame("SX", block.SubId, payload));
    }
    const std::uint8_t ackPayload[] = {0x00};
    const std::vector<std::uint8_t> ack = kv::BuildLinkFrame("SX", 0, ackPayload);

    errno = 0;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Fail("cannot open the terminal");
    if (!SetLine(fd, kv::HandshakeBaud) || !WriteAll(fd, Handshake, sizeof Handshake))
        return Fail("handshake");

    // The identity reply, in one or more "SS" pieces; the last piece is shorter than a full one.
    kv::LinkFrameReader reader;
    std::vector<std::uint8_t> received;
    for (bool identified = false; !identified;) {
        received.clear();
        if (!ReadMore(fd, received))
            return Fail("no identity reply");
        for (std::uint8_t c : received)
            if (auto frame = reader.Feed(c); frame && frame->Fault.empty() && frame->Id == "SS")
                identified = identified || frame->Payload.size() < ContinuedPiece;
    }
    if (!SetLine(fd, expected.Baud))
        return Fail("line speed");

    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::vector<std::uint8_t>& frame : frames) {
        if (!WriteAll(fd, frame.data(), frame.size()))
            return Fail("writing a block");
        received.clear();
        while (received.size() < ack.size())
            if (!ReadMore(fd, received))
                return Fail("no acknowledgement");
        if (received != ack) {
            errno = 0;
            return Fail("the reply is not the acknowledgement");
        }
        bytes += frame.size() + ack.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("blocks %zu seconds %.6f bytes %zu baud %u\n", frames.size(), seconds, bytes, expected.Baud);
    close(fd);
    return 0;
}
