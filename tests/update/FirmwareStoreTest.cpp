/*
 * Tests FirmwareStore, which serves firmware blobs by name, either from the images built into the
 * program or from a folder. Each entry carries its bytes and a Problem text that is empty when the
 * entry is usable. The built-in store must reuse the built-in blobs' own memory and order. A
 * folder store checks each file against the built-in layout and marks only the files that fail.
 * The last test checks Sha256Hex over a list of parts.
 */
#include "update/FirmwareStore.h"

#include "TempFolder.h"
#include "update/Sha256.h"

#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace kv::test {
namespace {

// Copies a span into a vector, so that EXPECT_EQ compares contents rather than spans.
std::vector<std::uint8_t> Copy(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(FirmwareStoreTest, TheBuiltInStoreServesTheBuiltInBlobsAndSaysWhatTheyAre) {
    const FirmwareStore store = FirmwareStore::BuiltIn();
    EXPECT_EQ(store.Source(), FirmwareSource::TestImages);
    EXPECT_EQ(store.Describe(), "test images built into this program (not for real receivers)");
    EXPECT_EQ(store.RecordName(), "test");
    ASSERT_EQ(store.All().size(), AllFirmware().size());
    for (std::size_t i = 0; i < store.All().size(); ++i) {
        const StoredFirmware& entry = store.All()[i];
        EXPECT_EQ(entry.Name, AllFirmware()[i].Name);
        // Same address as the built-in blob: the store points at those bytes instead of holding a
        // copy.
        EXPECT_EQ(entry.Bytes.data(), AllFirmware()[i].Image.Bytes);
        EXPECT_EQ(entry.Bytes.size(), AllFirmware()[i].Image.Length);
        EXPECT_EQ(entry.Problem, "");
        // Find returns the address of the entry held in All, not a separate copy.
        EXPECT_EQ(store.Find(entry.Name), &entry);
    }
    EXPECT_EQ(store.Image(ImageId::ImageQT).Name, "ImageQT");
    EXPECT_EQ(store.Find("PXA271")->Bytes.data(), FindResourceStream("PXA271", 157).Bytes);
    // Names match whole, so "Image", a prefix of many names, finds nothing.
    EXPECT_EQ(store.Find("Image"), nullptr);
}

// A folder may hold a subset; each file is checked as the build checks real firmware, and a file that is
// absent or does not fit makes only its own image unusable, naming the file and what is wrong.
TEST(FirmwareStoreTest, AFolderServesTheFilesThatFitAndSaysWhatIsWrongWithTheOthers) {
    test::TempFolder folder("kvfirmware");
    const FirmwareStore builtIn = FirmwareStore::BuiltIn();
    auto write = [&](std::string_view name, std::vector<std::uint8_t> bytes) {
        std::ofstream(folder.Path() / (std::string(name) + ".bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    // These two files are written unchanged, so both must be served.
    for (std::string_view name : {"ImageQ31A", "FPGA"})
        write(name, Copy(builtIn.Find(name)->Bytes));
    std::vector<std::uint8_t> shortImage = Copy(builtIn.Find("ImageQT")->Bytes);
    // One byte short: 55986 becomes 55985, the length the problem text must name.
    shortImage.pop_back();
    write("ImageQT", shortImage);
    std::vector<std::uint8_t> misplaced = Copy(builtIn.Find("ImageN14A")->Bytes);
    // 166 * 129 = 21414, the byte offset the problem text names.
    misplaced[166 * 129] = 25; // the first record of segment 24 says 25
    write("ImageN14A", misplaced);
    // A FIFO stands in for a file. Reading it would wait for a writer, so the expected outcome is
    // a refusal as not a regular file, without the test hanging.
    ASSERT_EQ(::mkfifo((folder.Path() / "Image4166.bin").c_str(), 0600), 0);

    // PXA271 and ImageQT4B are never written, so both must be reported missing.
    std::optional<FirmwareStore> loaded = FirmwareStore::FromFolder(folder.Path());
    const FirmwareStore store = *loaded; // copies share the bytes, which outlive the first copy
    loaded.reset();
    EXPECT_EQ(store.Source(), FirmwareSource::Folder);
    EXPECT_EQ(store.Describe(), folder.Path().string());
    EXPECT_EQ(store.RecordName(), folder.Path().string());

    const std::string path = folder.Path().string() + "/";
    // Every built-in name gets an entry even when its file is bad or absent. A problem names the
    // file's full path and leaves the entry's bytes empty.
    const struct {
        std::string_view Name;
        std::string Problem; // empty: served with the built-in bytes
    } cases[] = {
        {"ImageQ31A", ""},
        {"FPGA", ""},
        {"ImageQT", path + "ImageQT.bin: length 55985 bytes, expected 55986"},
        {"ImageN14A", path + "ImageN14A.bin: record 166 (byte 21414) has segment byte 25, expected 24 (166 "
                             "records of 25, then 399 of 24)"},
        {"Image4166", path + "Image4166.bin: not a regular file"},
        {"PXA271", path + "PXA271.bin: the file is missing"},
        {"ImageQT4B", path + "ImageQT4B.bin: the file is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const StoredFirmware* entry = store.Find(c.Name);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->Problem, c.Problem);
        if (c.Problem.empty())
            EXPECT_EQ(Copy(entry->Bytes), Copy(builtIn.Find(c.Name)->Bytes));
        else
            EXPECT_TRUE(entry->Bytes.empty());
    }
}

// The parts are hashed as one message in order, so splitting "abc" into "a", an empty part and
// "bc" gives the same digest. The expected values are the standard SHA-256 digests of "abc" and of
// no bytes.
TEST(FirmwareStoreTest, Sha256CoversThePartsInOrder) {
    const std::string abc = "abc";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size());
    EXPECT_EQ(Sha256Hex({bytes}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex({bytes.first(1), {}, bytes.subspan(1)}), Sha256Hex({bytes}));
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

} // namespace
} // namespace kv::test
