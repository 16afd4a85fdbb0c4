/*
 * Turns the station engine's calls and `update`'s run into one JSON line per event. Each handler
 * first hands the call on to the wrapped observer or follower, then builds an ordered object from
 * EventHead and the helpers below, and writes it through Emit. Per-unit state records what was
 * already told, so identity and route-check go out once and progress only on a new 5 % step. A
 * warning from the output reaches the front end through the inner observer's notice or the warn
 * callback. StationEvents writes station-ending once, from the engine's call or else from its
 * destructor.
 */
#include "station/LiveEvents.h"

#include "records/UnitRecord.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace kv {

namespace {

using Json = nlohmann::ordered_json;

// An event's first fields: its name and the time, in the records' format.
Json EventHead(const char* name) {
    // ordered_json keeps keys in insertion order, so "event" and "time" lead every line and later
    // fields follow in the order they are set.
    return {{"event", name}, {"time", RecordTimeText(std::chrono::system_clock::now())}};
}

// An empty text is written as JSON null, never as "".
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

// An absent value is null as well; a present one is written even when empty.
Json TextOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

// The fields of an event that concerns a unit.
Json UnitEvent(const char* name, const std::string& recordId, const std::string& device,
               const std::string& socket) {
    Json event = EventHead(name);
    event["record_id"] = recordId;
    event["device"] = device;
    event["socket"] = TextOrNull(socket);
    return event;
}

Json IdentityEvent(Json event, const RecordIdentity& identity) {
    event["station"] = identity.Station;
    event["operator"] = TextOrNull(identity.Operator);
    event["work_order"] = TextOrNull(identity.WorkOrder);
    return event;
}

// The step of the image in twentieths (5 % each), 20 when it is all sent.
int TwentiethsOf(std::uint32_t position, std::uint32_t upper) {
    // Widened to 64 bits so position * 20 cannot overflow; it rounds down, so 150 of 1000 gives
    // 3000 / 1000 = 3, and an upper of 0 gives 0.
    return upper ? static_cast<int>(std::uint64_t(position) * 20 / upper) : 0;
}

Json ProgressEvent(Json event, std::uint32_t position, std::uint32_t upper) {
    event["bytes"] = position;
    event["total"] = upper;
    // Rounded down the same way: 150 of 1000 is 15, 999 of 1000 is 99, and only the whole image is
    // 100.
    event["percent"] = upper ? static_cast<int>(std::uint64_t(position) * 100 / upper) : 0;
    return event;
}

Json EndedEvent(Json event, const UnitRecord& record, bool recorded) {
    event["outcome"] = record.Outcome;
    event["recorded"] = recorded;
    // The record as its line says it, field for field.
    event["record"] = Json::parse(RecordLine(record));
    return event;
}

// Receivers and the line name things in any bytes: they go as replacement characters.
std::string Line(const Json& event) {
    // An indent of -1 keeps the object on a single line. ensure_ascii is false, and invalid UTF-8
    // is replaced rather than throwing.
    return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

StationEvents::StationEvents(StationObserver& inner, EventsOutput& output, const RecordIdentity& identity)
    : Inner(inner), Output(output), InForce(identity) {
    Json event = IdentityEvent(EventHead("station-started"), identity);
    event["tool_version"] = identity.ToolVersion;
    Emit(Line(event));
}

StationEvents::~StationEvents() {
    // When the engine never told the ending, it is written here with the last counts
    // OnCountsChanged kept, as a stop.
    if (!Ended)
        OnStationEnding(Counts, true);
}

void StationEvents::Emit(const std::string& line) {
    // Write returns a warning only when the reader has just gone away; it reaches the front end as
    // a notice.
    if (const std::string warning = Output.Write(line); !warning.empty())
        Inner.OnNotice(warning);
}

void StationEvents::OnReloaded(const ReloadNews& news) {
    Inner.OnReloaded(news);
    // A reload that was not applied keeps the identity already in force; the event carries that
    // identity either way.
    if (news.Applied)
        InForce = news.Applied->Identity;
    Json event = EventHead("reloaded");
    event["applied"] = news.Applied.has_value();
    Emit(Line(IdentityEvent(std::move(event), InForce)));
}

void StationEvents::OnUnitStarted(const UnitStatus& unit) {
    Inner.OnUnitStarted(unit);
    // A fresh Told for this id, so nothing from an earlier unit with the same id carries over.
    Units[unit.Id] = {};
    Json event = UnitEvent("unit-started", unit.RecordId, unit.Device, unit.Socket);
    event["tty"] = unit.Tty;
    event["unit_serial"] = TextOrNull(unit.UnitSerial);
    event["attempt"] = unit.Attempt;
    Emit(Line(event));
}

void StationEvents::OnUnitChanged(const UnitStatus& unit) {
    Inner.OnUnitChanged(unit);
    Told& told = Units[unit.Id];
    // std::exchange sets the flag and returns its old value, so identity goes out only the first
    // time a part number is seen.
    if (!unit.PartNumber.empty() && !std::exchange(told.Identity, true)) {
        Json event = UnitEvent("identity", unit.RecordId, unit.Device, unit.Socket);
        event["part_number"] = unit.PartNumber;
        event["image"] = TextOrNull(unit.Image);
        Emit(Line(event));
    }
    if (unit.RouteCheck && !std::exchange(told.RouteCheck, true)) {
        Json event = UnitEvent("route-check", unit.RecordId, unit.Device, unit.Socket);
        event["route_check"] = Json::parse(RouteCheckText(*unit.RouteCheck));
        Emit(Line(event));
    }
    // A run that starts its image again (the receiver named itself again) counts from its start.
    const int twentieths = TwentiethsOf(unit.Position, unit.Upper);
    // Example: told at 12, then the image restarts at 1. Told drops to 1, so the next step, 2, is
    // written again.
    if (twentieths < told.Twentieths)
        told.Twentieths = twentieths;
    if (twentieths > told.Twentieths) {
        told.Twentieths = twentieths;
        Emit(Line(ProgressEvent(UnitEvent("progress", unit.RecordId, unit.Device, unit.Socket), unit.Position,
                                unit.Upper)));
    }
}

void StationEvents::OnUnitEnded(const UnitStatus& unit, const UnitRecord& record, bool recorded) {
    Inner.OnUnitEnded(unit, record, recorded);
    // The unit's state goes with it; a later OnUnitChanged for this id would start from a fresh
    // Told.
    Units.erase(unit.Id);
    Emit(
        Line(EndedEvent(UnitEvent("unit-ended", unit.RecordId, unit.Device, unit.Socket), record, recorded)));
}

void StationEvents::OnDeviceWaiting(const std::string& device, WaitReason reason) {
    Inner.OnDeviceWaiting(device, reason);
    Json event = EventHead("waiting");
    event["device"] = device;
    event["reason"] = WaitCode(reason);
    event["text"] = WaitText(reason);
    Emit(Line(event));
}

void StationEvents::OnCountsChanged(const StationCounts& counts) {
    // Kept so the destructor can write station-ending if the engine never does.
    Counts = counts;
    Inner.OnCountsChanged(counts);
}

void StationEvents::OnStationEnding(const StationCounts& counts, bool stopped) {
    Inner.OnStationEnding(counts, stopped);
    Ended = true;
    Json event = EventHead("station-ending");
    event["completed"] = counts.Completed;
    event["failed"] = counts.Failed;
    event["running"] = counts.Running;
    event["unwritten"] = counts.Unwritten;
    event["stopped"] = stopped;
    Emit(Line(event));
}

RunEvents::RunEvents(UpdateViewObserver* follower, EventsOutput& output,
                     std::function<void(const std::string&)> warn)
    : Follower(follower), Output(output), Warn(std::move(warn)) {}

void RunEvents::Emit(const std::string& line) {
    if (const std::string warning = Output.Write(line); !warning.empty())
        Warn(warning);
}

void RunEvents::Started(const UpdateRun& run, const std::string& recordId, const std::string& device,
                        const std::string& tty, const std::string& socket) {
    // Run is kept as a pointer and read in OnLineAdded, so the run has to outlive the lines it
    // reports.
    Run = &run;
    RecordId = recordId;
    Device = device;
    Socket = socket;
    Json event = UnitEvent("unit-started", RecordId, Device, Socket);
    event["tty"] = tty;
    // `update` has no scanned serial and runs once, so these are fixed.
    event["unit_serial"] = nullptr;
    event["attempt"] = 1;
    Emit(Line(event));
}

void RunEvents::Ended(const UnitRecord& record, bool recorded) {
    Emit(Line(EndedEvent(UnitEvent("unit-ended", RecordId, Device, Socket), record, recorded)));
}

void RunEvents::OnLineAdded(const std::wstring& line, bool replaced) {
    if (Follower)
        Follower->OnLineAdded(line, replaced);
    // The part number and the image are set before the line that tells of them.
    if (Run && !Run->ReportedPartNumber().empty() && !std::exchange(ToldIdentity, true)) {
        Json event = UnitEvent("identity", RecordId, Device, Socket);
        event["part_number"] = Run->ReportedPartNumber();
        event["image"] = TextOrNull(Run->View().GetRunRecord().Image);
        Emit(Line(event));
    }
}

void RunEvents::OnProgressChanged(std::uint32_t position, std::uint32_t upper) {
    if (Follower)
        Follower->OnProgressChanged(position, upper);
    const int twentieths = TwentiethsOf(position, upper);
    // Same restart rule as the station's progress: a lower step resets the mark.
    if (twentieths < Twentieths)
        Twentieths = twentieths;
    if (twentieths > Twentieths) {
        Twentieths = twentieths;
        Emit(Line(ProgressEvent(UnitEvent("progress", RecordId, Device, Socket), position, upper)));
    }
}

} // namespace kv
