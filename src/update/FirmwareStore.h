// The firmware one update run writes: the images and the two resource streams, from one source only
// (the test images built into the program, real firmware built in with KV_FIRMWARE_DIR, or the
// <Name>.bin files of a folder). A store is a value: copies share the same read-only bytes, which live as
// long as any copy, so each run (and each unit of a station) holds its own without shared state.
#pragma once

#include "update/FirmwareSums.h"
#include "update/ImageStore.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kv {

// FirmwareStore.cpp keeps the built-in sources' texts in this order.
enum class FirmwareSource {
    TestImages,      // synthetic, for the simulated receiver and tests; never for a real receiver
    BuiltInFirmware, // real firmware embedded at build time
    Folder,          // loaded from a folder at run time
};

// One image or resource stream of a store: its bytes when it can be used, otherwise why not.
struct StoredFirmware {
    std::string_view Name;               // "ImageN14A", ..., "PXA271", "FPGA"
    std::span<const std::uint8_t> Bytes; // empty when it cannot be used
    std::string Problem;                 // "<file>: <what is wrong>"; empty when it can be used
};

class FirmwareStore {
public:
    // The firmware built into the program.
    static FirmwareStore BuiltIn();
    // Every <Name>.bin of the folder, each checked as the build checks real firmware (length, record
    // layout, segment order). The folder may hold a subset: an absent or damaged file makes only its own
    // image unusable, and says why.
    static FirmwareStore FromFolder(const std::filesystem::path& folder);
    // The built-in firmware, or the folder's when one is given.
    static FirmwareStore Load(const std::filesystem::path& folder);

    FirmwareSource Source() const { return Kind; }
    // "test images built into this program (not for real receivers)", "real firmware built into this
    // program", or the folder.
    std::string Describe() const;
    // As a station record names the source: "test", "built-in", or the folder.
    std::string RecordName() const;

    // In the order of FirmwareLayouts: the sixteen images, then "PXA271" and "FPGA".
    std::span<const StoredFirmware> All() const;
    // Null for a name that no firmware has.
    const StoredFirmware* Find(std::string_view name) const;
    const StoredFirmware& Image(ImageId id) const;

    // The released firmware's checksum list that every image must match before a run writes it; none by
    // default. Copies made afterwards share it.
    void RequireSums(FirmwareSums sums);
    const FirmwareSums* Sums() const { return ReleasedSums.get(); }
    // Empty when no list is required or the image is the listed one; otherwise why it is not.
    std::string CheckSums(const StoredFirmware& firmware) const;

private:
    struct Contents;
    FirmwareStore(FirmwareSource kind, std::filesystem::path folder, std::shared_ptr<const Contents> data);

    FirmwareSource Kind;
    std::filesystem::path Folder;
    std::shared_ptr<const Contents> Data;
    std::shared_ptr<const FirmwareSums> ReleasedSums;
};

} // namespace kv
