/*
 * Works out which firmware blocks a reported part number should receive, and checks arriving
 * blocks against them. ExpectFirmware parses the identity and looks up the selection row. It then
 * gathers one record stream or two raw streams and has PlanBlocks cut them into blocks whose Data
 * spans borrow the stream bytes. CompareBlock then checks one received frame against one planned
 * block.
 */
#include "sim/ExpectedFirmware.h"

#include "platform/Text.h"
#include "protocol/IdentityReply.h"
#include "protocol/LinkLayout.h"
#include "update/ImageStore.h"
#include "update/SelectionTable.h"

#include <algorithm>
#include <cstdio>

namespace kv {

namespace {

constexpr std::size_t BlockData = BlockDataSize;

std::string Format(const char* format, unsigned a, unsigned b) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

std::vector<ExpectedBlock> PlanBlocks(std::span<const FirmwareStream> streams) {
    std::vector<ExpectedBlock> blocks;
    std::uint32_t address = 0;
    // -1 equals no byte value, so the first record of the first stream always counts as a new
    // segment.
    int segment = -1;
    for (std::size_t s = 0; s < streams.size(); ++s) {
        const FirmwareStream& stream = streams[s];
        std::size_t pos = 0;
        std::size_t offset = 0;
        bool restart = s > 0;
        while (pos < stream.Bytes.size()) {
            std::uint8_t subId = stream.SubId;
            if (stream.Records) {
                // The segment byte before each record becomes the SubId and counts toward neither
                // the data nor the offset.
                subId = stream.Bytes[pos++];
                restart = restart || subId != segment;
                segment = subId;
            }
            const std::size_t count = std::min(BlockData, stream.Bytes.size() - pos);
            // A lone trailing segment byte leaves no data and makes no block.
            if (count == 0)
                break;
            // Read before any restart, so header byte 3 is the high byte of the address just past
            // the previous block. With 128-byte blocks, the third block of a stream has previous 1
            // and address 0x0100; a restart after three such blocks gives previous 1 and address
            // 0.
            const std::uint32_t previous = address >> 8;
            if (restart)
                address = 0;
            restart = false;
            // The casts keep only the low 16 bits of the address and the low 8 bits of previous.
            blocks.push_back({subId,
                              {0, 0, static_cast<std::uint8_t>(previous),
                               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
                              stream.Bytes.subspan(pos, count),
                              s,
                              offset});
            pos += count;
            offset += count;
            address += static_cast<std::uint32_t>(count);
        }
    }
    return blocks;
}

std::string CompareBlock(const ExpectedBlock& expected, std::uint8_t subId,
                         std::span<const std::uint8_t> payload) {
    // Every check adds its own message, so one call reports all differences, not just the first.
    std::vector<std::string> faults;
    if (subId != expected.SubId)
        faults.push_back(Format("SubId %u, expected %u", subId, expected.SubId));
    if (payload.size() < BlockHeaderSize) {
        faults.push_back(Format("payload of %u bytes, shorter than the %u header bytes",
                                static_cast<unsigned>(payload.size()),
                                static_cast<unsigned>(BlockHeaderSize)));
    } else {
        const auto& want = expected.Header;
        if (payload[0] != 0 || payload[1] != 0)
            faults.push_back(Format("header bytes 1 and 2 are %u %u, expected 0 0", payload[0], payload[1]));
        if (payload[2] != want[2])
            faults.push_back(
                Format("header byte 3 (previous address >> 8) is %u, expected %u", payload[2], want[2]));
        const unsigned address = payload[3] * 256u + payload[4];
        const unsigned wantAddress = want[3] * 256u + want[4];
        if (address != wantAddress)
            faults.push_back(Format("address 0x%04X, expected 0x%04X (low 16 bits)", address, wantAddress));
        const auto data = payload.subspan(BlockHeaderSize);
        if (data.size() != expected.Data.size()) {
            faults.push_back(Format("%u data bytes, expected %u", static_cast<unsigned>(data.size()),
                                    static_cast<unsigned>(expected.Data.size())));
        } else {
            // The sizes are equal here, so mismatch stays inside expected.Data. Only the first
            // difference is reported, at stream offset Offset plus its index: byte 5 of a block
            // with Offset 256 gives 261.
            const auto [got, want2] = std::mismatch(data.begin(), data.end(), expected.Data.begin());
            if (got != data.end()) {
                const auto at = static_cast<unsigned>(got - data.begin());
                faults.push_back(Format("data byte %u is 0x%02X", at, *got) +
                                 Format(", expected 0x%02X (offset %u)", *want2,
                                        static_cast<unsigned>(expected.Offset + at)));
            }
        }
    }
    std::string joined;
    for (const std::string& fault : faults)
        joined += (joined.empty() ? "" : "; ") + fault;
    return joined;
}

ExpectedFirmware ExpectFirmware(std::string_view reported, const FirmwareStore& firmware) {
    ExpectedFirmware expected(firmware);
    expected.Reported = reported;
    const Identity identity =
        ParseIdentityReply(reinterpret_cast<const std::uint8_t*>(reported.data()), reported.size());
    expected.PartNumber = identity.PartNumber;
    expected.AliasMatched = identity.AliasMatched;
    // Without a matching row, Found stays false and there are no streams or blocks.
    const SelectionRow* row = FindSelectionRow(AnsiToWide(identity.PartNumber));
    if (row == nullptr)
        return expected;
    expected.Found = true;
    expected.Baud = static_cast<unsigned>(row->BlockLineSpeed(identity.AliasMatched).value_or(HandshakeBaud));
    // A stored firmware with a problem adds its reason to Problem instead of a stream.
    const auto add = [&](const StoredFirmware& stored, bool records, std::uint8_t subId) {
        if (stored.Problem.empty())
            expected.Streams.push_back({std::string(stored.Name), stored.Bytes, records, subId});
        else
            expected.Problem += (expected.Problem.empty() ? "" : "; ") + stored.Problem;
    };
    if (row->Image) {
        expected.Name = ImageName(*row->Image);
        add(firmware.Image(*row->Image), true, 0);
    } else {
        expected.TwoStage = true;
        expected.Name = std::string(Pxa271Type) + " + " + std::string(FpgaType);
        add(*firmware.Find(Pxa271Type), false, Pxa271SubId);
        add(*firmware.Find(FpgaType), false, FpgaSubId);
    }
    // One failing stream drops the others too, so a partial plan is never checked against.
    if (!expected.Problem.empty()) {
        expected.Streams.clear();
        return expected;
    }
    expected.Blocks = PlanBlocks(expected.Streams);
    return expected;
}

} // namespace kv
