// The route check: before a unit is written, the station asks the line's system whether this unit may be
// processed here (it failed an earlier step, was flashed elsewhere, its work order is closed). One POST of
// the unit's facts as JSON, with --post's credential and CA file, answered within a bound; a whole 2xx
// reply whose JSON says "allowed": true lets the unit go on, "allowed": false refuses it with the line's
// "reason". Anything else (no answer in time, another status, a reply that is no such JSON) is no answer:
// the unit is refused, unless the line lets units go on then (route-check-offline = "allow").
#pragma once

#include "delivery/RecordPoster.h"
#include "records/UnitRecord.h"
#include "run/RouteGate.h"

#include <chrono>
#include <string>
#include <string_view>

namespace kv {

struct RouteCheckSettings {
    PostTarget Target;         // the line's URL, with --post's CA file and credential
    bool OfflineAllow = false; // a unit the line did not answer for goes on
    std::chrono::milliseconds Bound{5000};
};

// What the station knows of a unit when it starts; the run adds the rest (RouteQuestion).
struct RouteUnit {
    std::string RecordId;
    std::string UnitSerial; // empty: none scanned (null)
    int Attempt = 1;
    RecordIdentity Identity; // the station, its operator and work order
};

// The request: one JSON object with record_id, unit_serial, part_number, image, image_sha256, station,
// operator, work_order and attempt, as a record names them.
[[nodiscard]] std::string RouteRequestBody(const RouteUnit& unit, const RouteQuestion& question);

// What a reply's body says: Allowed, Refused (with the line's reason, empty when it gave none), or
// Unanswered with what is wrong with it as the reason. Outside text, read as data.
struct RouteReply {
    RouteResult Result = RouteResult::Unanswered;
    std::string Reason;
};
[[nodiscard]] RouteReply ReadRouteReply(std::string_view body);

// One unit's gate: asks the line once per call, as the settings say.
class RouteCheck final : public RouteGate {
public:
    RouteCheck(RouteCheckSettings settings, RouteUnit unit);
    RouteAnswer Ask(const RouteQuestion& question, const std::atomic<bool>& stop) override;

private:
    const RouteCheckSettings Settings;
    const RouteUnit Unit;
};

} // namespace kv
