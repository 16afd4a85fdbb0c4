// The line's say before a unit is written (the route check): once the receiver named itself and its
// firmware is chosen and checked, before the line speed changes or the first block goes out, a run with a
// gate asks it whether this unit may be written here. The run declares what it asks; the station makes
// the gate (RouteCheck.h asks the line over HTTP).
#pragma once

#include <atomic>
#include <string>

namespace kv {

enum class RouteResult {
    Allowed,    // the line said the unit may be written
    Refused,    // the line said it may not, and why
    Unanswered, // no answer within the bound, an answer other than 2xx, or one that is no such JSON
    Stopped,    // the run was stopped while it asked
};

// The records' word for a result: "allowed", "refused", "unanswered", "stopped".
const char* RouteResultName(RouteResult result);

struct RouteAnswer {
    RouteResult Result = RouteResult::Unanswered;
    // Refused: the line's reason as it gave it. Unanswered: what happened ("HTTP 503", "no answer within
    // 5 s"). Empty otherwise.
    std::string Reason;
    double Seconds = 0;  // how long the asking took
    bool GoesOn = false; // the unit is written: allowed, or unanswered where the line lets it go on then
};

// What the run knows when it asks, beside what the gate knows of the unit already.
struct RouteQuestion {
    std::string PartNumber;  // as the receiver reported it
    std::string Image;       // "ImageQ87B", or "PXA271+FPGA" for the two-stage run
    std::string ImageSha256; // of the image's bytes, lower-case hex
};

class RouteGate {
public:
    virtual ~RouteGate() = default;
    // Asks, on the run's own thread, blocking it up to the gate's bound; returns promptly (Stopped) once
    // `stop` is true.
    virtual RouteAnswer Ask(const RouteQuestion& question, const std::atomic<bool>& stop) = 0;
};

} // namespace kv
