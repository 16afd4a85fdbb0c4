// What a station keeps of each unit when it ends, and its line in the records file (JSON Lines).
#pragma once

#include "run/RouteGate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct UsbRecord {
    std::string Vendor;
    std::string Product;
    std::string Manufacturer;
    std::string Model;
    std::string Serial;
};

// Who made a record: the same for every unit of a station (or an `update` run).
struct RecordIdentity {
    std::string Station;     // --station, default the host name
    std::string ToolVersion; // as --version prints it
    std::optional<std::string> Operator;
    std::optional<std::string> WorkOrder;
};

// The identity of this host's station: the given name, else the host name.
RecordIdentity MakeRecordIdentity(std::string station, std::string toolVersion, std::optional<std::string> op,
                                  std::optional<std::string> workOrder);

struct UnitRecord {
    std::string RecordId; // a random UUID, unique per unit
    RecordIdentity Identity;
    std::string UnitSerial; // the scanned label of the unit; empty (null) when none
    // The how-many-th unit with this serial number (else on this socket, else on this device) since the
    // start.
    int Attempt = 1;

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
    std::uint32_t Baud = 0;                 // the transfer's line speed; 0: no transfer started
    std::optional<double> HandshakeSeconds; // from the Update command to the receiver's identity
    std::optional<double> TransferSeconds;  // from the first block to the end
    std::optional<RouteAnswer> RouteCheck;  // what the line said before the first block; none: not asked
};

// One line of JSON (schema 4), newline included. Text that is not valid UTF-8 (a receiver may send any bytes)
// is written with replacement characters.
std::string RecordLine(const UnitRecord& record);

// The record's "route_check" object as JSON text: result, reason, seconds and went_on.
std::string RouteCheckText(const RouteAnswer& route);

// The longest line a reader of records takes as one: a record the station writes is under 4 KB (its
// longest fields are the run's detail and the adapter's names), so a longer line is no record, and a
// reader that meets one skips it without keeping it (a file of one endless line costs no more memory
// than any other).
inline constexpr std::size_t LongestRecordLine = 1 << 20;

// What tells one record line from another: its record_id and its time as written.
struct RecordKey {
    std::string RecordId;
    std::string Time;
};
// The key of a line that is one whole JSON object with a record_id (a trailing newline is fine); nothing
// when it is not one (cut short, or no record).
std::optional<RecordKey> KeyOfRecordLine(std::string_view line);

// The records file's word for a time ("2026-12-13T10:04:05Z", UTC).
std::string RecordTimeText(std::chrono::system_clock::time_point time);

} // namespace kv
