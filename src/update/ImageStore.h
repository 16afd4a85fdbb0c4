// The built-in firmware blobs: sixteen record-form images, looked up by name, and the two raw resource
// streams "PXA271" (157) and "FPGA" (158), looked up by type name and id. The bytes are read-only and live
// as long as the program; callers keep plain pointers to them. Update runs take their firmware from a
// FirmwareStore (FirmwareStore.h), which serves these blobs or a folder's files.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kv {

struct FirmwareImage {
    const std::uint8_t* Bytes = nullptr;
    std::uint32_t Length = 0; // in bytes, segment bytes included
};

enum class ImageId {
    ImageN14A,
    ImageQ31A,
    ImageQ31B,
    ImageQ31C,
    Image27S9,
    ImageQ52A,
    Image4866,
    ImageQ87B,
    ImageQ87A,
    ImageV46D,
    ImageQ88F,
    Image4566,
    Image4160,
    Image4166,
    ImageQT,
    ImageQT4B,
};

struct NamedFirmware {
    std::string_view Name;
    FirmwareImage Image;
};

inline constexpr std::string_view Pxa271Type = "PXA271";
inline constexpr int Pxa271Id = 157;
inline constexpr std::string_view FpgaType = "FPGA";
inline constexpr int FpgaId = 158;

FirmwareImage GetImage(ImageId id);
// The resource of that type name and id, or an empty stream (no bytes, length 0) when there is none.
FirmwareImage FindResourceStream(std::string_view typeName, int id);
// "ImageN14A", ...
std::string_view ImageName(ImageId id);
// Every embedded blob by name: the sixteen images in the order of ImageId, then "PXA271" and "FPGA".
std::span<const NamedFirmware> AllFirmware();

} // namespace kv
