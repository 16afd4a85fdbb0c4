/*
 * Turns a unit and the run's question into the route check's request, reads the line's reply into
 * Allowed, Refused or Unanswered, and asks once per call. Ask posts the JSON with a local
 * ReplyReading that collects the body. It then picks, in order: a stop, an undelivered post, a
 * body that is too long, or the parsed reply. Answered decides whether the unit goes on, and Ask
 * adds the time taken.
 */
#include "delivery/RouteCheck.h"

#include "delivery/ReplyReading.h"

#include <nlohmann/json.hpp>

namespace kv {

namespace {

using Json = nlohmann::ordered_json;

// An empty string goes out as JSON null, as for a unit with no scanned serial.
Json TextOrNull(const std::string& text) {
    return text.empty() ? Json() : Json(text);
}

Json TextOrNull(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

// What the line's answer means for the unit, once it is known.
RouteAnswer Answered(RouteResult result, std::string reason, bool offlineAllow) {
    RouteAnswer answer;
    answer.Result = result;
    answer.Reason = std::move(reason);
    // Allowed always goes on, Refused and Stopped never do, and Unanswered goes on only with
    // offlineAllow; Ask passes false for a stop.
    answer.GoesOn = result == RouteResult::Allowed || (result == RouteResult::Unanswered && offlineAllow);
    return answer;
}

} // namespace

std::string RouteRequestBody(const RouteUnit& unit, const RouteQuestion& question) {
    const Json body = {
        {"record_id", unit.RecordId},
        {"unit_serial", TextOrNull(unit.UnitSerial)},
        {"part_number", question.PartNumber},
        {"image", question.Image},
        {"image_sha256", question.ImageSha256},
        {"station", unit.Identity.Station},
        {"operator", TextOrNull(unit.Identity.Operator)},
        {"work_order", TextOrNull(unit.Identity.WorkOrder)},
        {"attempt", unit.Attempt},
    };
    // A receiver may name itself in any bytes: they go as replacement characters.
    return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

RouteReply ReadRouteReply(std::string_view body) {
    // With exceptions off, bad JSON comes back as a discarded value instead of throwing.
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    if (reply.is_discarded())
        return {RouteResult::Unanswered, "the reply is not JSON"};
    if (!reply.is_object())
        return {RouteResult::Unanswered, "the reply is not a JSON object"};
    const auto allowed = reply.find("allowed");
    // Only a JSON boolean counts: "true" as a string or 1 is no answer.
    if (allowed == reply.end() || !allowed->is_boolean())
        return {RouteResult::Unanswered, "the reply says neither \"allowed\": true nor false"};
    if (allowed->get<bool>())
        return {RouteResult::Allowed, {}};
    const auto reason = reply.find("reason");
    // A refusal with a missing or non-string reason keeps an empty reason.
    return {RouteResult::Refused,
            reason != reply.end() && reason->is_string() ? reason->get<std::string>() : std::string()};
}

RouteCheck::RouteCheck(RouteCheckSettings settings, RouteUnit unit)
    : Settings(std::move(settings)), Unit(std::move(unit)) {}

RouteAnswer RouteCheck::Ask(const RouteQuestion& question, const std::atomic<bool>& stop) {
    const auto started = std::chrono::steady_clock::now();
    ReplyReading reading;
    const PostReply posted =
        PostJson(Settings.Target, {}, RouteRequestBody(Unit, question), Settings.Bound, reading, &stop);
    // TakeBody keeps at most LongestAnswer (4096) bytes, so a 4096-byte body cannot be told from a
    // cut one and is taken as too long before parsing.
    RouteAnswer answer;
    if (posted.Stopped)
        answer = Answered(RouteResult::Stopped, "stopped before the line answered", false);
    else if (!posted.Delivered)
        answer = Answered(RouteResult::Unanswered, posted.Problem, Settings.OfflineAllow);
    else if (reading.BodyRead().size() >= ReplyReading::LongestAnswer)
        answer = Answered(RouteResult::Unanswered,
                          "the reply is too long (" + std::to_string(ReplyReading::LongestAnswer) +
                              " bytes or more)",
                          Settings.OfflineAllow);
    else {
        RouteReply reply = ReadRouteReply(reading.BodyRead());
        answer = Answered(reply.Result, std::move(reply.Reason), Settings.OfflineAllow);
    }
    // Seconds covers the post and the parse, not only the network.
    answer.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return answer;
}

} // namespace kv
