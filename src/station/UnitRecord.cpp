/*
 * Renders a UnitRecord as one JSON Lines line. Its keys come in a fixed order, since ordered_json
 * keeps insertion order. Its time is in UTC to the whole second, and a missing USB description or
 * socket is written as null.
 */
#include "station/UnitRecord.h"

#include <ctime>
#include <nlohmann/json.hpp>

namespace kv {

namespace {

// to_time_t drops the fraction of a second. gmtime_r converts to UTC without shared static state,
// and 32 bytes holds the 20-character stamp.
std::string UtcTime(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

std::string RecordLine(const UnitRecord& record) {
    nlohmann::ordered_json usb = nullptr;
    if (record.Usb)
        usb = {{"vendor", record.Usb->Vendor},
               {"product", record.Usb->Product},
               {"manufacturer", record.Usb->Manufacturer},
               {"model", record.Usb->Model},
               {"serial", record.Usb->Serial}};
    // Seconds are rounded to one decimal by scaling and truncating after adding 0.5: 12.36 gives
    // 124.1, which becomes 124 and then 12.4.
    nlohmann::ordered_json line = {
        {"time", UtcTime(record.Time)},
        {"device", record.Device},
        {"tty", record.Tty},
        {"socket",
         record.Socket.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(record.Socket)},
        {"usb", usb},
        {"part_number", record.PartNumber},
        {"image", record.Image},
        {"firmware", record.Firmware},
        {"sha256", record.Sha256},
        {"bytes", record.Bytes},
        {"blocks", record.Blocks},
        {"seconds", static_cast<double>(static_cast<long long>(record.Seconds * 10 + 0.5)) / 10},
        {"outcome", record.Outcome},
        {"detail", record.Detail},
    };
    // An indent of -1 gives one compact line, and ensure_ascii false keeps UTF-8 as it is. The
    // replace handler substitutes U+FFFD for invalid bytes instead of throwing.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace kv
