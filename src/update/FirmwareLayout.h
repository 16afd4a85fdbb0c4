// The layout of every built-in firmware blob: its name, its length in bytes and, for the record-form
// images, how many records carry segment byte 25 and then 24. Shared by the image store and by the build
// tool that generates the blobs or checks the real ones.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kv {

// A record: one segment byte, then 128 data bytes. Only the last record of an image may be shorter.
inline constexpr std::uint32_t RecordSize = 129;
inline constexpr std::uint8_t SegmentHigh = 25;
inline constexpr std::uint8_t SegmentLow = 24;

struct FirmwareLayout {
    std::string_view Name;
    std::uint32_t Length;
    std::uint32_t HighRecords; // records with segment byte 25, first
    std::uint32_t LowRecords;  // records with segment byte 24, after them; a raw stream has no records

    constexpr bool IsRaw() const { return HighRecords + LowRecords == 0; }
};

// In the order of ImageId, then the two resource streams.
inline constexpr std::array<FirmwareLayout, 18> FirmwareLayouts = {{
    {"ImageN14A", 72885, 166, 399},
    {"ImageQ31A", 57792, 115, 333},
    {"ImageQ31B", 73272, 119, 449},
    {"ImageQ31C", 78174, 0, 606},
    {"Image27S9", 79722, 0, 618},
    {"ImageQ52A", 74562, 119, 459},
    {"Image4866", 215946, 0, 1674},
    {"ImageQ87B", 79335, 170, 445},
    {"ImageQ87A", 74304, 113, 463},
    {"ImageV46D", 177375, 0, 1375},
    {"ImageQ88F", 83979, 172, 479},
    {"Image4566", 177504, 0, 1376},
    {"Image4160", 179052, 0, 1388},
    {"Image4166", 214913, 0, 1666},
    {"ImageQT", 55986, 105, 329},
    {"ImageQT4B", 73788, 155, 417},
    {"PXA271", 433648, 0, 0},
    {"FPGA", 1024660, 0, 0},
}};

// Each record-form length must end inside its last record, and that record must hold at least its
// segment byte and one data byte.
constexpr bool LayoutsAreConsistent() {
    for (const FirmwareLayout& layout : FirmwareLayouts) {
        std::uint32_t records = layout.HighRecords + layout.LowRecords;
        if (!layout.IsRaw() &&
            (layout.Length <= (records - 1) * RecordSize + 1 || layout.Length > records * RecordSize))
            return false;
    }
    return true;
}
static_assert(LayoutsAreConsistent());

} // namespace kv
