// The simulator's command line: which receiver it plays and which faults it injects.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

struct SimOptions {
    std::string Part;                     // the part number text of the identity reply, sent as given
    std::filesystem::path Link;           // a symbolic link to the slave, or empty
    std::string Banner;                   // written before the first reply, escapes already resolved
    bool Pace = false;                    // bytes take their time on the wire
    std::chrono::milliseconds Latency{0}; // replies reach the uploader once per tick of this; 0: at once
    std::filesystem::path FirmwareDir;    // the firmware to check against; empty: the built-in
    std::filesystem::path Out;            // folder for the received firmware, or empty
    std::optional<std::array<std::uint8_t, 2>> Version; // the first handshake gets an "SV" reply
    double LingerSeconds = 5;            // how long to wait for the uploader to close after the end
    bool Noise = false;                  // junk bytes before every reply
    unsigned DropAck = 0;                // block frame (from 1) whose acknowledgement is left out; 0: none
    unsigned DamageAck = 0;              // block frame (from 1) acknowledged with a wrong checksum; 0: none
    std::optional<unsigned> HangupAfter; // hang up at the block after this many acknowledgements
    bool Silent = false;                 // answers nothing
    std::uint32_t Seed = 1;              // for the noise
};

struct ParsedOptions {
    SimOptions Options;
    std::string Error;   // why the command line is bad; empty when it is good
    std::string Message; // the help or version text for stdout, after which kvsim ends; empty to run
};

// Reads the command line; --help and a bare --version (no HEX4 after it) give their text in Message.
ParsedOptions ParseSimOptions(int argc, const char* const* argv);

} // namespace kv
