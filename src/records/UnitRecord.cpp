/*
 * Turns a finished unit into its schema 4 JSON line and reads a record's key back from such a
 * line. RecordLine and RouteCheckText share RouteCheckObject, so route_check reads the same in
 * both, and times are written in UTC to the second.
 */
#include "records/UnitRecord.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <unistd.h>

namespace kv {

std::string RecordTimeText(std::chrono::system_clock::time_point time) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    // gmtime_r touches no shared static result; 32 bytes hold the 20-character text and its
    // terminator.
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

namespace {

std::optional<double> Tenths(std::optional<double> seconds) {
    if (!seconds)
        return std::nullopt;
    // Rounds half up to tenths by scaling, adding 0.5 and truncating: 1.26 gives 13.1, kept as 13,
    // so 1.3.
    return static_cast<double>(static_cast<long long>(*seconds * 10 + 0.5)) / 10;
}

template <typename T> nlohmann::ordered_json Nullable(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
}

// What the line said before the first block: its result, the reason (the line's, or what happened when
// it did not answer; null when allowed), how long the asking took (to the millisecond: an answer takes a
// few) and whether the unit went on.
nlohmann::ordered_json RouteCheckObject(const RouteAnswer& route) {
    // Seconds are rounded to milliseconds the same way: 0.0424 gives 42.9, truncated to 42, so
    // 0.042. The reason is null only for an allowed route.
    return {{"result", RouteResultName(route.Result)},
            {"reason", route.Result == RouteResult::Allowed ? nlohmann::ordered_json()
                                                            : nlohmann::ordered_json(route.Reason)},
            {"seconds", static_cast<double>(static_cast<long long>(route.Seconds * 1000 + 0.5)) / 1000},
            {"went_on", route.GoesOn}};
}

} // namespace

RecordIdentity MakeRecordIdentity(std::string station, std::string toolVersion, std::optional<std::string> op,
                                  std::optional<std::string> workOrder) {
    if (station.empty()) {
        // One byte less than the zeroed buffer is passed, so the name stays terminated even when
        // truncated; when gethostname fails, the station stays empty.
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0)
            station = host;
    }
    return {std::move(station), std::move(toolVersion), std::move(op), std::move(workOrder)};
}

std::string RouteCheckText(const RouteAnswer& route) {
    return RouteCheckObject(route).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string RecordLine(const UnitRecord& record) {
    // Without USB details, usb is written as null, not as an empty object.
    nlohmann::ordered_json usb = nullptr;
    if (record.Usb)
        usb = {{"vendor", record.Usb->Vendor},
               {"product", record.Usb->Product},
               {"manufacturer", record.Usb->Manufacturer},
               {"model", record.Usb->Model},
               {"serial", record.Usb->Serial}};
    // An empty socket or unit serial, a zero baud and absent optionals all become null; Seconds
    // always holds a value, so Tenths always returns one here.
    nlohmann::ordered_json line = {
        {"time", RecordTimeText(record.Time)},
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
        {"seconds", *Tenths(record.Seconds)},
        {"outcome", record.Outcome},
        {"detail", record.Detail},
        {"schema", 4},
        {"record_id", record.RecordId},
        {"station", record.Identity.Station},
        {"tool_version", record.Identity.ToolVersion},
        {"operator", Nullable(record.Identity.Operator)},
        {"work_order", Nullable(record.Identity.WorkOrder)},
        {"unit_serial", record.UnitSerial.empty() ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(record.UnitSerial)},
        {"attempt", record.Attempt},
        {"baud", record.Baud ? nlohmann::ordered_json(record.Baud) : nlohmann::ordered_json()},
        {"handshake_seconds", Nullable(Tenths(record.HandshakeSeconds))},
        {"transfer_seconds", Nullable(Tenths(record.TransferSeconds))},
        {"route_check", record.RouteCheck ? RouteCheckObject(*record.RouteCheck) : nlohmann::ordered_json()},
    };
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::optional<RecordKey> KeyOfRecordLine(std::string_view line) {
    // Parsing without exceptions yields a discarded value for invalid or cut-short text, which
    // fails the object test.
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    const auto id = object.find("record_id");
    if (id == object.end() || !id->is_string())
        return std::nullopt;
    const auto time = object.find("time");
    // A missing or non-string time reads as empty, so the key still stands on the record id.
    return RecordKey{id->get<std::string>(),
                     time != object.end() && time->is_string() ? time->get<std::string>() : std::string()};
}

} // namespace kv
