// The figures of one update run, read from the traffic trace that kvuploader-cli --trace writes:
// when the identity reply came, when the first block went out, when the run completed, and how many
// bytes crossed the wire in between.
#pragma once

#include <cstddef>
#include <string>

namespace kv::bench {

struct TraceFigures {
    std::string Failure;    // empty when the trace holds a whole run
    std::size_t Blocks = 0; // "> SX" frames
    double Identity = 0;    // time of the identity reply ("< SS"; the last piece when it came in several)
    double FirstBlock = 0;  // time of the first "> SX"
    double Completed = 0;   // time of "* completed"
    unsigned BlockBaud = 0; // the line speed set last before the first block
    // Bytes of every frame, out and in, after the identity reply and up to the completion.
    std::size_t WireBytes = 0;

    double SecondsPerBlock() const { return Blocks > 0 ? (Completed - FirstBlock) / Blocks : 0; }
    // The time the frames after the identity reply take on the wire: 10 bits a byte (start, 8 data, stop).
    double WireSeconds() const { return BlockBaud > 0 ? WireBytes * 10.0 / BlockBaud : 0; }
    double TransferSeconds() const { return Completed - Identity; }
};

// Reads a whole trace file.
TraceFigures ReadTraceFigures(const std::string& path);

// The number of "> SS" lines in the trace file as it stands now (the file may still grow).
std::size_t CountHandshakes(const std::string& path);

} // namespace kv::bench
