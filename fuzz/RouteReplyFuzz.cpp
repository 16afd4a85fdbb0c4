// Feeds arbitrary bytes as the body of the line's 2xx reply to a route check, read as the station reads it
// (ReadRouteReply), then on as far as it goes: into the record's route_check and the detail a terminal
// shows. The reply allows or refuses only as a JSON object with a boolean "allowed"; anything else is no
// answer with one of its three reasons; what the line said is kept as text that the record writes and
// reads back, and shows escaped.
#include "delivery/RouteCheck.h"
#include "platform/EscapedText.h"
#include "records/UnitRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

namespace {

void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "promise broken at line %d\n", line);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The station reads at most 4095 bytes of a reply.
    if (size >= 4096)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const kv::RouteReply reply = kv::ReadRouteReply(body);
    switch (reply.Result) {
    case kv::RouteResult::Allowed:
        Check(reply.Reason.empty());
        break;
    case kv::RouteResult::Refused:
        Check(reply.Reason.size() < size);
        break;
    case kv::RouteResult::Unanswered:
        Check(reply.Reason == "the reply is not JSON" || reply.Reason == "the reply is not a JSON object" ||
              reply.Reason == "the reply says neither \"allowed\": true nor false");
        break;
    case kv::RouteResult::Stopped:
        Check(false);
    }
    // The record keeps the line's words as they were, in JSON that reads back.
    const kv::RouteAnswer answer{reply.Result, reply.Reason, 0.5, reply.Result == kv::RouteResult::Allowed};
    const nlohmann::json kept = nlohmann::json::parse(kv::RouteCheckText(answer), nullptr, false);
    Check(kept.is_object() && kept["went_on"] == answer.GoesOn);
    Check(reply.Result == kv::RouteResult::Allowed ? kept["reason"].is_null()
                                                   : kept["reason"] == reply.Reason);
    // A terminal sees them escaped: printable ASCII alone.
    for (const char c : kv::EscapedText(reply.Reason))
        Check(c >= ' ' && c <= '~');
    return 0;
}
