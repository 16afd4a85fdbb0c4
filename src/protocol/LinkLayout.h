// The numbers of the receiver link that the uploader, the simulator, the tools and the benchmarks share:
// the line speeds, what a frame and a block add around the firmware bytes, and the two-stage sub-ids.
#pragma once

#include <cstdint>

namespace kv {

// The boot loader hears the handshake at HandshakeBaud; a selection row may move the blocks to TransferBaud.
inline constexpr int HandshakeBaud = 9600;
inline constexpr int TransferBaud = 115200;

// A frame adds this to its payload: '$' '$', two identifier letters, sub-id, length, checksum, CR LF.
inline constexpr int FrameOverhead = 9;
// A block ("SX") carries a five-byte address header and at most BlockDataSize firmware bytes.
inline constexpr int BlockHeaderSize = 5;
inline constexpr int BlockDataSize = 128;
inline constexpr int BlockFrameSize = FrameOverhead + BlockHeaderSize + BlockDataSize;
// The receiver acknowledges a block with a frame of one payload byte.
inline constexpr int AckFrameSize = FrameOverhead + 1;

// The two-stage run sends "PXA271" under one sub-id, then "FPGA" under the other.
inline constexpr std::uint8_t Pxa271SubId = 21;
inline constexpr std::uint8_t FpgaSubId = 20;

} // namespace kv
