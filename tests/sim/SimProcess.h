// kvsim as a child process for the tests, and the uploader's end of its pseudo-terminal: the slave opened
// plainly, set up with termios, frames written and replies read with generous deadlines.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::test {

using Bytes = std::vector<std::uint8_t>;

// A frame built byte by byte: '$' '$', identifier, SubId, length, payload, XOR checksum, CR LF.
Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::span<const std::uint8_t> payload);
Bytes MakeFrame(std::string_view id, std::uint8_t subId, std::string_view payload);
inline const Bytes Handshake = MakeFrame("SS", 24, "16");
inline const Bytes Ack = MakeFrame("SX", 0, Bytes{0x00});

// Runs kvsim that ends on its own (a bad command line, --help) to its end, within a generous deadline.
Finished RunKvsim(const std::vector<std::string>& arguments);

class SimProcess {
public:
    // Starts kvsim with these arguments, reads the terminal's path and opens it raw at 9600 baud.
    explicit SimProcess(const std::vector<std::string>& arguments);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& SlavePath() const { return Slave; }
    void SetBaud(unsigned baud);
    void Write(std::span<const std::uint8_t> bytes);
    // Exactly count bytes, or fewer when the deadline passed or the line hung up.
    Bytes Read(std::size_t count);
    // Exactly count bytes (fewer as Read), in the pieces in which they arrived.
    std::vector<Bytes> ReadPieces(std::size_t count);
    // Reads until the bytes end with tail; everything read.
    Bytes ReadUntil(std::span<const std::uint8_t> tail);
    // True once a line of kvsim's error output contains the text.
    bool WaitForError(std::string_view text);
    // Closes the line (the uploader is done) and waits for kvsim to end; its exit code.
    int Finish();
    // Stops kvsim with SIGTERM; its exit code.
    int Stop();
    // kvsim's output after the terminal's path; complete once it has ended.
    const std::string& Report() const { return Sim.Out(); }
    const std::string& ErrorOutput() const { return Sim.Err(); }

private:
    int WaitForExit();

    ChildProcess Sim;
    int Line = -1;
    std::string Slave;
};

} // namespace kv::test
