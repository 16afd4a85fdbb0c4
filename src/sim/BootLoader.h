// The simulated boot loader: answers the uploader's frames as a receiver does, checks every block against
// the firmware it expects, injects the faults asked for and reports the outcome.
#pragma once

#include "sim/ExpectedFirmware.h"
#include "sim/LatencyTimer.h"
#include "sim/LinkFrame.h"
#include "sim/PseudoTerminal.h"
#include "sim/SimOptions.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace kv {

class BootLoader {
public:
    BootLoader(const SimOptions& options, ExpectedFirmware expected, PseudoTerminal& line);

    // Serves the line until the run has ended (and the uploader has closed the line or the linger time
    // has passed), the uploader closes the line after it has written to it (also before the end), the
    // line hangs up, or signalFd becomes readable. Prints the report on stdout and the
    // faults on stderr; returns the exit code.
    int Run(int signalFd);

private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { Serving, Lingering, Ended };
    struct PendingFrame {
        Clock::time_point Due; // when its last byte has crossed the wire
        LinkFrame Frame;
    };
    struct OutByte {
        Clock::time_point Due; // when it reaches the uploader: it has crossed the wire (and the adapter)
        std::uint8_t Byte;
    };

    void Receive(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void Handle(const LinkFrame& frame, Clock::time_point now);
    void OnHandshake(const LinkFrame& frame, Clock::time_point now);
    void OnBlock(const LinkFrame& frame, Clock::time_point now);
    void Send(std::span<const std::uint8_t> bytes, Clock::time_point now);
    void Reply(std::string_view id, std::span<const std::uint8_t> payload, Clock::time_point now);
    void Reject(const std::string& reason);
    void StartOver();
    // Writes what is due; false when the line failed.
    bool Flush(Clock::time_point now);
    Clock::duration ByteTime() const;
    void End(int code, std::string why);
    // Writes what arrived to --out, then prints the report; a failed write fails the run.
    void Report();
    // writeFailure: why --out could not be written; empty when it was (or is not given).
    void PrintReport(const std::string& writeFailure) const;
    // The reason a file could not be written; empty when all were (or --out is not given).
    std::string WriteReceived() const;

    const SimOptions& Options;
    const ExpectedFirmware Expected;
    PseudoTerminal& Line;
    // kvsim's own frame reader, not the uploader's decoder: the simulator checks the uploader, so it reads
    // the frames independently of the code under test.
    LinkFrameReader Reader;
    LatencyTimer Adapter;
    std::mt19937 Random;

    Phase State = Phase::Serving;
    int ExitCode = 1;
    std::string EndReason;
    std::deque<PendingFrame> Pending;
    std::deque<OutByte> Out;
    Clock::time_point RxWireEnd{};
    Clock::time_point TxWireEnd{};
    Clock::time_point LingerEnd{};
    bool LingerStarted = false;
    unsigned LastBaud = 0;

    unsigned Frames = 0;
    unsigned Handshakes = 0;
    bool Identified = false; // the identity reply went out
    unsigned BlockFrames = 0;
    unsigned Acknowledged = 0;
    std::size_t NextBlock = 0;
    std::size_t Bytes = 0;
    bool Complete = false;
    unsigned Rejected = 0;
    std::string FirstRejection;
    std::set<unsigned> HandshakeBauds;
    std::set<unsigned> BlockBauds;
    std::vector<std::vector<std::uint8_t>> Received;
    Clock::time_point Started = Clock::now();
    Clock::time_point Finished{};
};

} // namespace kv
