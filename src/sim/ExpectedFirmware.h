// What the simulated receiver expects for its part number: the selected firmware cut into the blocks the
// uploader must send (SubId, header bytes, data), and the line speed of the transfer. The firmware comes
// from the same FirmwareStore the uploader writes from (built in, or a folder's files).
#pragma once

#include "protocol/LinkLayout.h"
#include "update/FirmwareStore.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// One stream of firmware: a record-form image (segment byte + 128 data bytes per record) or a raw
// stream sent with one fixed SubId.
struct FirmwareStream {
    std::string Name;
    std::span<const std::uint8_t> Bytes;
    bool Records = true;
    std::uint8_t SubId = 0; // raw streams only
};

struct ExpectedBlock {
    std::uint8_t SubId = 0;
    std::array<std::uint8_t, 5> Header{};
    std::span<const std::uint8_t> Data;
    std::size_t Stream = 0; // index into the streams
    std::size_t Offset = 0; // of the first data byte in the stream's data (segment bytes left out)
};

// The blocks in the order the uploader sends them: at most 128 data bytes each, one record per block,
// the address restarting at 0 with every new segment or stream.
std::vector<ExpectedBlock> PlanBlocks(std::span<const FirmwareStream> streams);

struct ExpectedFirmware {
    explicit ExpectedFirmware(FirmwareStore firmware) : Firmware(std::move(firmware)) {}

    FirmwareStore Firmware; // holds the bytes that the streams and blocks point into
    std::string Reported;   // the part number as the receiver reports it
    std::string PartNumber; // as the uploader reads it: first word, alias codes replaced
    bool AliasMatched = false;
    bool Found = false;            // a selection row matches
    std::string Problem;           // why the store cannot give the selected firmware; empty when it can
    bool TwoStage = false;         // ends with the completion reply "SC"
    std::string Name;              // "ImageQ31A", or "PXA271 + FPGA"
    unsigned Baud = HandshakeBaud; // the line speed of the blocks
    std::vector<FirmwareStream> Streams;
    std::vector<ExpectedBlock> Blocks;
};

ExpectedFirmware ExpectFirmware(std::string_view reported, const FirmwareStore& firmware);

// Empty when the block frame (SubId and payload: 5 header bytes, then data) is the expected one;
// otherwise every difference, "; " apart.
std::string CompareBlock(const ExpectedBlock& expected, std::uint8_t subId,
                         std::span<const std::uint8_t> payload);

} // namespace kv
