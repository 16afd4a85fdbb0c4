/*
 * Tests the built-in firmware blobs: the sixteen images by id, the two resource streams by type
 * and id, the AllFirmware list of all of them, and which selection table rows name which image. An
 * image is a run of 129-byte records whose first byte is a segment number: 25 for the first
 * records and 24 for the rest. The Images table gives each image's length, record counts and the
 * rows that name it.
 */
#include "update/ImageStore.h"

#include "update/SelectionTable.h"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace kv::test {
namespace {

struct ExpectedImage {
    ImageId Id;
    std::string_view Name;
    std::uint32_t Length;
    std::uint32_t Records;
    // HighRecords + LowRecords = Records, and Records * 129 = Length for every image but
    // Image4166. For example, ImageN14A has 166 + 399 = 565 records, and 565 * 129 = 72885.
    std::uint32_t HighRecords; // segment 25, first
    std::uint32_t LowRecords;  // segment 24, after them
    // Rows are 1-based: the SelectionTable index plus one.
    std::set<int> Rows;        // selection rows that name the image
};

const ExpectedImage Images[] = {
    {ImageId::ImageN14A, "ImageN14A", 72885, 565, 166, 399, {6}},
    {ImageId::ImageQ31A, "ImageQ31A", 57792, 448, 115, 333, {2}},
    {ImageId::ImageQ31B, "ImageQ31B", 73272, 568, 119, 449, {3}},
    {ImageId::ImageQ31C, "ImageQ31C", 78174, 606, 0, 606, {4}},
    {ImageId::Image27S9, "Image27S9", 79722, 618, 0, 618, {25}},
    {ImageId::ImageQ52A, "ImageQ52A", 74562, 578, 119, 459, {5, 7}},
    {ImageId::Image4866, "Image4866", 215946, 1674, 0, 1674, {21, 22}},
    {ImageId::ImageQ87B, "ImageQ87B", 79335, 615, 170, 445, {9, 11, 12, 13, 14}},
    {ImageId::ImageQ87A, "ImageQ87A", 74304, 576, 113, 463, {8}},
    {ImageId::ImageV46D, "ImageV46D", 177375, 1375, 0, 1375, {10, 15, 17}},
    {ImageId::ImageQ88F, "ImageQ88F", 83979, 651, 172, 479, {16, 26, 27}},
    {ImageId::Image4566, "Image4566", 177504, 1376, 0, 1376, {23, 24}},
    {ImageId::Image4160, "Image4160", 179052, 1388, 0, 1388, {20}},
    {ImageId::Image4166, "Image4166", 214913, 1666, 0, 1666, {18, 19}},
    {ImageId::ImageQT, "ImageQT", 55986, 434, 105, 329, {28}},
    {ImageId::ImageQT4B, "ImageQT4B", 73788, 572, 155, 417, {1}},
};

TEST(ImageStoreTest, ImagesHaveTheirLengthsAndRecords) {
    for (const ExpectedImage& expected : Images) {
        SCOPED_TRACE(expected.Name);
        EXPECT_EQ(ImageName(expected.Id), expected.Name);
        FirmwareImage image = GetImage(expected.Id);
        ASSERT_NE(image.Bytes, nullptr);
        ASSERT_EQ(image.Length, expected.Length);
        // Only Image4166 ends with a short record: its segment byte and 127 data bytes.
        EXPECT_EQ(image.Length % 129, expected.Id == ImageId::Image4166 ? 128u : 0u);
        std::vector<std::uint8_t> segments;
        // Collects the first byte of each record, the short last record included.
        for (std::uint32_t at = 0; at < image.Length; at += 129)
            segments.push_back(image.Bytes[at]);
        std::vector<std::uint8_t> expectedSegments(expected.HighRecords, 25);
        // resize appends 24 up to Records. For example, ImageQ31A gives 115 bytes of 25, then 333
        // of 24; an image with no HighRecords is all 24.
        expectedSegments.resize(expected.Records, 24);
        EXPECT_EQ(segments, expectedSegments);
    }
}

TEST(ImageStoreTest, ResourceStreamsAreFoundByTypeAndId) {
    const struct {
        std::string_view Type;
        int Id;
        std::uint32_t Length;
    } cases[] = {
        {"PXA271", 157, 433648}, {"FPGA", 158, 1024660}, {"FPGA", 157, 0}, {"PXA271", 158, 0},
        {"PXA271", 0, 0},        {"ImageN14A", 157, 0},  {"", 158, 0},
    };
    for (const auto& c : cases) {
        FirmwareImage stream = FindResourceStream(c.Type, c.Id);
        EXPECT_EQ(stream.Length, c.Length) << c.Type << " " << c.Id;
        EXPECT_EQ(stream.Bytes == nullptr, c.Length == 0) << c.Type << " " << c.Id;
    }
}

TEST(ImageStoreTest, AllFirmwareListsEveryBlobOnce) {
    std::vector<std::string_view> names;
    for (const NamedFirmware& blob : AllFirmware())
        names.push_back(blob.Name);
    std::vector<std::string_view> expected;
    for (const ExpectedImage& image : Images)
        expected.push_back(image.Name);
    expected.push_back("PXA271");
    expected.push_back("FPGA");
    // The order is fixed: the images in the order of the Images table, then PXA271, then FPGA.
    // That puts the two streams at indexes 16 and 17 below.
    ASSERT_EQ(names, expected);

    for (std::size_t i = 0; i < std::size(Images); ++i) {
        EXPECT_EQ(AllFirmware()[i].Image.Bytes, GetImage(Images[i].Id).Bytes);
        EXPECT_EQ(AllFirmware()[i].Image.Length, GetImage(Images[i].Id).Length);
    }
    EXPECT_EQ(AllFirmware()[16].Image.Bytes, FindResourceStream("PXA271", 157).Bytes);
    EXPECT_EQ(AllFirmware()[17].Image.Bytes, FindResourceStream("FPGA", 158).Bytes);
    // The blobs lie apart from one another.
    for (std::size_t i = 1; i < AllFirmware().size(); ++i) {
        const FirmwareImage& before = AllFirmware()[i - 1].Image;
        // Each blob ends at or before the start of the next, so the blobs are also in address
        // order.
        EXPECT_LE(before.Bytes + before.Length, AllFirmware()[i].Image.Bytes);
    }
}

// Every image is named by the rows of its table entry and by no other row, so rows that share an image
// get the very same bytes.
TEST(ImageStoreTest, SelectionRowsNameTheirImages) {
    std::span<const SelectionRow> rows = SelectionTable();
    for (const ExpectedImage& expected : Images) {
        std::set<int> naming;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // i + 1 turns the index into the 1-based row number used in Images.
            if (rows[i].Image == expected.Id)
                naming.insert(static_cast<int>(i) + 1);
        }
        EXPECT_EQ(naming, expected.Rows) << expected.Name;
    }
    // Q52A is on row 5 and Q31R on row 7. Both rows name ImageQ52A, so GetImage gives both the
    // same pointer and length.
    FirmwareImage row5 = GetImage(*FindSelectionRow(L"Q52A")->Image);
    FirmwareImage row7 = GetImage(*FindSelectionRow(L"Q31R")->Image);
    EXPECT_EQ(row5.Bytes, row7.Bytes);
    EXPECT_EQ(row5.Length, row7.Length);
}

} // namespace
} // namespace kv::test
