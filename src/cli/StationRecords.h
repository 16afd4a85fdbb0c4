// The station's records file: JSON Lines, one object per unit when it ends. Each record goes out in one
// write on an O_APPEND descriptor and is fsync'ed, so a crash loses no finished unit and two stations
// can share one file without tearing each other's lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kv::cli {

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

class RecordsFile {
public:
    RecordsFile() = default;
    ~RecordsFile();
    RecordsFile(const RecordsFile&) = delete;
    RecordsFile& operator=(const RecordsFile&) = delete;

    // Opens (creating) the file for appending; false with errno set when it cannot be written.
    bool Open(const std::string& path);
    bool IsOpen() const { return Descriptor >= 0; }
    // Appends the record in one write and flushes it to the disk; false when that failed.
    bool Append(const UnitRecord& record);

private:
    int Descriptor = -1;
};

} // namespace kv::cli
