/*
 * Builds the firmware stores and answers lookups on them. Each factory fills one shared, read-only
 * Contents of entries in FirmwareLayouts' order, from the built-in blobs or from a folder's files,
 * whose bytes Contents also owns. Copies of a store share that Contents, while a required checksum
 * list hangs off each store by its own pointer.
 */
#include "update/FirmwareStore.h"

#include "platform/EnumTable.h"
#include "update/FirmwareFile.h"
#include "update/FirmwareLayout.h"

#include <array>
#include <vector>

namespace kv {

struct FirmwareStore::Contents {
    std::array<StoredFirmware, FirmwareLayouts.size()> Entries;
    // Each entry's Bytes is a span over one of these vectors' buffers; keeping both in Contents
    // makes the bytes live as long as the entries.
    std::vector<std::vector<std::uint8_t>> Files; // a folder's bytes, which the entries point into
};

FirmwareStore::FirmwareStore(FirmwareSource kind, std::filesystem::path folder,
                             std::shared_ptr<const Contents> data)
    : Kind(kind), Folder(std::move(folder)), Data(std::move(data)) {}

FirmwareStore FirmwareStore::BuiltIn() {
    auto data = std::make_shared<Contents>();
    std::span<const NamedFirmware> blobs = AllFirmware();
    for (std::size_t i = 0; i < data->Entries.size(); ++i)
        data->Entries[i] = {blobs[i].Name, {blobs[i].Image.Bytes, blobs[i].Image.Length}, {}};
    return {KV_BUILT_IN_FIRMWARE_IS_REAL ? FirmwareSource::BuiltInFirmware : FirmwareSource::TestImages,
            {},
            std::move(data)};
}

FirmwareStore FirmwareStore::FromFolder(const std::filesystem::path& folder) {
    auto data = std::make_shared<Contents>();
    data->Files.reserve(FirmwareLayouts.size());
    for (std::size_t i = 0; i < FirmwareLayouts.size(); ++i) {
        FirmwareFile file = LoadFirmwareFile(folder, FirmwareLayouts[i]);
        StoredFirmware& entry = data->Entries[i];
        entry.Name = FirmwareLayouts[i].Name;
        if (!file.Problem.empty())
            entry.Problem = FirmwareFilePath(folder, FirmwareLayouts[i]).string() + ": " + file.Problem;
        data->Files.push_back(std::move(file.Bytes));
        // A file with a problem has empty bytes, so its entry's span is empty too; every layout
        // gets an entry, usable or not.
        entry.Bytes = data->Files.back();
    }
    return {FirmwareSource::Folder, folder, std::move(data)};
}

FirmwareStore FirmwareStore::Load(const std::filesystem::path& folder) {
    return folder.empty() ? BuiltIn() : FromFolder(folder);
}

namespace {

// How each built-in source is described and named in records, in the order of FirmwareSource; a folder
// is its path in both.
struct SourceTexts {
    FirmwareSource Source;
    const char* Description;
    const char* RecordName;
};
constexpr SourceTexts BuiltInSources[] = {
    {FirmwareSource::TestImages, "test images built into this program (not for real receivers)", "test"},
    {FirmwareSource::BuiltInFirmware, "real firmware built into this program", "built-in"},
};
static_assert(RowsInEnumOrder(BuiltInSources, &SourceTexts::Source,
                              static_cast<std::size_t>(FirmwareSource::Folder)),
              "one row per built-in source, in the order of FirmwareSource");

} // namespace

std::string FirmwareStore::Describe() const {
    // Only the built-in kinds index BuiltInSources, whose static_assert keeps one row per kind
    // before Folder, in FirmwareSource's order.
    return Kind == FirmwareSource::Folder ? Folder.string()
                                          : BuiltInSources[static_cast<int>(Kind)].Description;
}

std::string FirmwareStore::RecordName() const {
    return Kind == FirmwareSource::Folder ? Folder.string()
                                          : BuiltInSources[static_cast<int>(Kind)].RecordName;
}

std::span<const StoredFirmware> FirmwareStore::All() const {
    return Data->Entries;
}

const StoredFirmware* FirmwareStore::Find(std::string_view name) const {
    for (const StoredFirmware& entry : Data->Entries) {
        if (entry.Name == name)
            return &entry;
    }
    return nullptr;
}

const StoredFirmware& FirmwareStore::Image(ImageId id) const {
    // The ImageId's value is used directly as the entry's index, following the FirmwareLayouts
    // order.
    return Data->Entries[static_cast<std::size_t>(id)];
}

void FirmwareStore::RequireSums(FirmwareSums sums) {
    // Replaces this store's list pointer; copies taken earlier keep the list they had.
    ReleasedSums = std::make_shared<const FirmwareSums>(std::move(sums));
}

std::string FirmwareStore::CheckSums(const StoredFirmware& firmware) const {
    // The list is asked about "<Name>.bin", such as "FPGA.bin", with the entry's bytes.
    return ReleasedSums ? ReleasedSums->Check(std::string(firmware.Name) + ".bin", firmware.Bytes)
                        : std::string();
}

} // namespace kv
