// The record of one ended update run, as a station and `update --records` both write it.
#pragma once

#include "station/UnitRecord.h"
#include "station/UpdateRun.h"

#include <chrono>
#include <string>

namespace kv {

// What the run itself tells: the device, the adapter behind it, the image, the hash, the counts, the
// outcome and its detail, the line speed and the times, with a new record id. The caller adds the
// identity and the attempt.
UnitRecord RecordOfRun(const UpdateRun& run, RunOutcome outcome, const std::string& device,
                       const std::string& tty, std::chrono::steady_clock::time_point started);

} // namespace kv
