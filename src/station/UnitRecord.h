// What a station keeps of each unit when it ends, and its line in the records file (JSON Lines).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kv {

struct UsbRecord {
    std::string Vendor;
    std::string Product;
    std::string Manufacturer;
    std::string Model;
    std::string Serial;
};

struct UnitRecord {
    std::chrono::system_clock::time_point Time;
    std::string Device; // as given, or as found in the watched folder
    std::string Tty;    // the device node behind it
    std::string Socket; // the adapter's name in /dev/serial/by-path; empty (null) when it has none
    std::optional<UsbRecord> Usb;
    std::string PartNumber;
    std::string Image;    // "ImageQ31A", or "PXA271+FPGA" for the two-stage run
    std::string Firmware; // "test", or the folder the firmware came from
    std::string Sha256;
    std::uint64_t Bytes = 0;
    std::uint64_t Blocks = 0;
    double Seconds = 0;
    std::string Outcome; // "completed", "no-firmware", "stalled", ...
    std::string Detail;
};

// One line of JSON, newline included. Text that is not valid UTF-8 (a receiver may send any bytes)
// is written with replacement characters.
std::string RecordLine(const UnitRecord& record);

} // namespace kv
