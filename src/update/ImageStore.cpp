/*
 * Hands out the firmware blobs linked into the program by slicing one long byte array into named
 * images using a parallel array of lengths. The table is built once, on first use, in the order of
 * FirmwareLayouts. Images are found by ImageId, the two raw streams by type name and id, and
 * AllFirmware exposes the whole table.
 */
#include "update/ImageStore.h"

#include "update/FirmwareLayout.h"

#include <array>
#include <cstddef>

// Laid down by the build (firmware/Firmware.cmake): every blob of FirmwareLayouts, in that order and one
// right after the other, and their lengths in bytes.
extern "C" const std::uint8_t kv_firmware_blobs[];
extern "C" const std::uint32_t kv_firmware_sizes[];

namespace kv {

namespace {

// There are sixteen images, ImageN14A through ImageQT4B, and the layouts hold two more: PXA271 at
// index 16 and FPGA at 17, as the asserts require.
constexpr std::size_t ImageCount = static_cast<std::size_t>(ImageId::ImageQT4B) + 1;
constexpr std::size_t Pxa271Index = ImageCount;
constexpr std::size_t FpgaIndex = ImageCount + 1;
static_assert(FirmwareLayouts.size() == ImageCount + 2);
static_assert(FirmwareLayouts[Pxa271Index].Name == Pxa271Type && FirmwareLayouts[FpgaIndex].Name == FpgaType);

// Each entry starts where the previous one ended, so with sizes a and b the second blob begins at
// kv_firmware_blobs + a.
std::array<NamedFirmware, FirmwareLayouts.size()> MakeTable() {
    std::array<NamedFirmware, FirmwareLayouts.size()> table;
    const std::uint8_t* next = kv_firmware_blobs;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i] = {FirmwareLayouts[i].Name, {next, kv_firmware_sizes[i]}};
        next += kv_firmware_sizes[i];
    }
    return table;
}

const std::array<NamedFirmware, FirmwareLayouts.size()>& Table() {
    // The table is built on the first call, and later calls return the same table.
    static const std::array<NamedFirmware, FirmwareLayouts.size()> table = MakeTable();
    return table;
}

} // namespace

FirmwareImage GetImage(ImageId id) {
    auto index = static_cast<std::size_t>(id);
    // An id past the sixteen images gives an empty image rather than one of the resource streams.
    return index < ImageCount ? Table()[index].Image : FirmwareImage{};
}

FirmwareImage FindResourceStream(std::string_view typeName, int id) {
    // The type name and the id must both match, so "FPGA" with 157 finds nothing.
    if (typeName == Pxa271Type && id == Pxa271Id)
        return Table()[Pxa271Index].Image;
    if (typeName == FpgaType && id == FpgaId)
        return Table()[FpgaIndex].Image;
    return {};
}

std::string_view ImageName(ImageId id) {
    auto index = static_cast<std::size_t>(id);
    return index < ImageCount ? FirmwareLayouts[index].Name : std::string_view();
}

std::span<const NamedFirmware> AllFirmware() {
    return Table();
}

} // namespace kv
