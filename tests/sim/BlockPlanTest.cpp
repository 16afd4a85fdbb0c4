// The firmware the simulated receiver expects for a part number, and the blocks it is cut into.
#include "TempFolder.h"
#include "sim/ExpectedFirmware.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace kv::test {
namespace {

using Header = std::array<std::uint8_t, 5>;

// One row per reported part number: the firmware it should select, how many blocks that firmware
// is cut into, the line speed, and the size of its last block.
struct Selection {
    const char* Reported;
    const char* Name;
    std::size_t Blocks;
    unsigned Baud;
    std::size_t LastBlockBytes;
};

TEST(ExpectedFirmwareTest, PartNumbersSelectFirmwareBlocksAndSpeed) {
    // Matching ignores case and leading spaces and allows text after the part number, as "41s6"
    // and "  Q88 rev2" show. "41S6" selects the same image as "4166" but at 115200. "q87r" is
    // two-stage, so its count adds both streams' blocks, and its 20-byte last block comes from the
    // second stream.
    const Selection cases[] = {
        {"N14A", "ImageN14A", 565, 9600, 128},
        {"Q31A", "ImageQ31A", 448, 9600, 128},
        {"4166", "Image4166", 1666, 9600, 127},
        {"41S6", "Image4166", 1666, 115200, 127},
        {"41s6", "Image4166", 1666, 115200, 127},
        {"27S9", "Image27S9", 618, 115200, 128},
        {"q87r", "PXA271 + FPGA", 3388 + 8006, 115200, 20},
        {"  Q88 rev2", "ImageQ87B", 615, 9600, 128},
    };
    for (const Selection& c : cases) {
        SCOPED_TRACE(c.Reported);
        const ExpectedFirmware expected = ExpectFirmware(c.Reported, FirmwareStore::BuiltIn());
        ASSERT_TRUE(expected.Found);
        EXPECT_EQ(expected.Name, c.Name);
        // Reported is kept exactly as given, leading spaces included.
        EXPECT_EQ(expected.Reported, c.Reported);
        ASSERT_EQ(expected.Blocks.size(), c.Blocks);
        EXPECT_EQ(expected.Baud, c.Baud);
        EXPECT_EQ(expected.Blocks.back().Data.size(), c.LastBlockBytes);
    }
    // An unknown or empty part number finds nothing rather than failing.
    EXPECT_FALSE(ExpectFirmware("ABCD", FirmwareStore::BuiltIn()).Found);
    EXPECT_FALSE(ExpectFirmware("", FirmwareStore::BuiltIn()).Found);
}

TEST(ExpectedFirmwareTest, AddressRestartsWithEverySegmentAndStream) {
    const ExpectedFirmware n14a = ExpectFirmware("N14A", FirmwareStore::BuiltIn());
    // The five header bytes are two zeros, the previous block's end address shifted right by 8,
    // then the block's address high byte and low byte. Block 1 therefore has address 128 in its
    // last byte.
    EXPECT_EQ(n14a.Blocks[0].SubId, 25);
    EXPECT_EQ(n14a.Blocks[0].Header, (Header{0, 0, 0, 0, 0}));
    EXPECT_EQ(n14a.Blocks[1].Header, (Header{0, 0, 0, 0, 128}));
    // The first segment ends at 21,248; the 167th block starts segment 24 at address 0.
    EXPECT_EQ(n14a.Blocks[166].SubId, 24);
    EXPECT_EQ(n14a.Blocks[166].Header, (Header{0, 0, 83, 0, 0}));
    // Data is a view into the stream rather than a copy. Each block takes 129 stream bytes, one
    // segment byte and then 128 data bytes, so block 166's data starts at 166 × 129 + 1 = 21,415.
    EXPECT_EQ(n14a.Blocks[166].Data.data(), n14a.Streams[0].Bytes.data() + 166 * 129 + 1);

    // The 300th block of one segment starts at 38,272 (0x9580).
    EXPECT_EQ(ExpectFirmware("Q31C", FirmwareStore::BuiltIn()).Blocks[299].Header,
              (Header{0, 0, 0x95, 0x95, 0x80}));

    const ExpectedFirmware twoStage = ExpectFirmware("4933", FirmwareStore::BuiltIn());
    EXPECT_TRUE(twoStage.TwoStage);
    // Block 3387 is the first stream's short last block. 433,648 is 3,387 full blocks of 128 plus
    // its 112 bytes.
    EXPECT_EQ(twoStage.Blocks[3387].SubId, 21);
    EXPECT_EQ(twoStage.Blocks[3387].Data.size(), 112u);
    // 433,648 >> 8 is 1,693, whose low eight bits are 157.
    EXPECT_EQ(twoStage.Blocks[3388].SubId, 20);
    EXPECT_EQ(twoStage.Blocks[3388].Header, (Header{0, 0, 157, 0, 0}));
    EXPECT_EQ(twoStage.Blocks[3388].Stream, 1u);
    EXPECT_EQ(twoStage.Blocks[3388].Offset, 0u);
}

// With a folder, the blocks are cut from its files, as the uploader's are; firmware the folder cannot give
// is a problem that names the file.
TEST(ExpectedFirmwareTest, AFolderIsCheckedAsTheUploaderLoadsIt) {
    test::TempFolder folder("kvsim-firmware");
    std::vector<std::uint8_t> image(FirmwareStore::BuiltIn().Image(ImageId::ImageQ31A).Bytes.begin(),
                                    FirmwareStore::BuiltIn().Image(ImageId::ImageQ31A).Bytes.end());
    image[1] ^= 0xFF; // the first data byte; the segment byte before it stays
    std::ofstream(folder.Path() / "ImageQ31A.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    // The flipped byte appears in the blocks and no problem is raised, so the folder's file is
    // used as it is and not checked against the built-in image.
    const ExpectedFirmware q31a = ExpectFirmware("Q31A", FirmwareStore::FromFolder(folder.Path()));
    EXPECT_EQ(q31a.Problem, "");
    ASSERT_EQ(q31a.Blocks.size(), 448u);
    EXPECT_EQ(q31a.Blocks[0].Data[0], image[1]);

    // A missing image gives a problem that starts with the full path of the file it looked for.
    const std::string missing = (folder.Path() / "ImageQ31B.bin").string() + ": ";
    EXPECT_EQ(ExpectFirmware("Q31B", FirmwareStore::FromFolder(folder.Path())).Problem.find(missing), 0u);
    // A two-stage firmware needs both files, and when the folder lacks them both are named and no
    // blocks are cut.
    const ExpectedFirmware twoStage = ExpectFirmware("4933", FirmwareStore::FromFolder(folder.Path()));
    EXPECT_NE(twoStage.Problem.find("PXA271.bin"), std::string::npos) << twoStage.Problem;
    EXPECT_NE(twoStage.Problem.find("FPGA.bin"), std::string::npos) << twoStage.Problem;
    EXPECT_TRUE(twoStage.Blocks.empty());
}

TEST(ExpectedFirmwareTest, CompareBlockNamesEachDifference) {
    const ExpectedFirmware q31a = ExpectFirmware("Q31A", FirmwareStore::BuiltIn());
    const ExpectedBlock& first = q31a.Blocks[0];
    std::vector<std::uint8_t> good = {0, 0, 0, 0, 0};
    good.insert(good.end(), first.Data.begin(), first.Data.end());
    EXPECT_EQ(CompareBlock(first, 25, good), "");

    struct Case {
        std::size_t Index; // payload byte to change (0 to 4: header, then data); none when past the end
        std::uint8_t SubId;
        std::size_t Length;
        const char* Fault;
    };
    // Each case changes one thing in the good payload; an Index at the payload's end flips
    // nothing. Header bytes are counted from 1, so flipping payload index 1 is reported as "header
    // bytes 1 and 2 are 0 1". A data byte's value varies, so only the message's start is checked.
    const Case cases[] = {
        {good.size(), 24, good.size(), "SubId 24, expected 25"},
        {1, 25, good.size(), "header bytes 1 and 2 are 0 1, expected 0 0"},
        {2, 25, good.size(), "header byte 3 (previous address >> 8) is 1, expected 0"},
        {4, 25, good.size(), "address 0x0001, expected 0x0000 (low 16 bits)"},
        {5 + 3, 25, good.size(), "data byte 3 is 0x"},
        {good.size(), 25, good.size() - 1, "127 data bytes, expected 128"},
        {good.size(), 25, 4, "payload of 4 bytes, shorter than the 5 header bytes"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> payload(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.Length));
        if (c.Index < payload.size())
            payload[c.Index] ^= 1;
        const std::string fault = CompareBlock(first, c.SubId, payload);
        EXPECT_EQ(fault.find(c.Fault), 0u) << fault;
        // No ';' means each single change is reported as exactly one difference.
        EXPECT_EQ(fault.find(';'), std::string::npos) << fault;
    }
    // Every difference is named.
    EXPECT_EQ(
        CompareBlock(first, 24, std::vector<std::uint8_t>{0, 0, 0, 0, 1}),
        "SubId 24, expected 25; address 0x0001, expected 0x0000 (low 16 bits); 0 data bytes, expected 128");
}

} // namespace
} // namespace kv::test
