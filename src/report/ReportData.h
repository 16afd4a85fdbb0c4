// The numbers of the shift report's page as one JSON object, its data block: the summary's figures (the
// same as the text report's), the units and first-pass yield per hour and per station, the failures
// ranked and the completed units' transfer seconds as a histogram. Safe to place inside a <script>
// element: no "<", ">" or "&" appears but escaped.
#pragma once

#include "report/RecordTally.h"

#include <cstdint>
#include <string>

namespace kv {

std::string PageData(const RecordTally& tally, const RecordTally::Yield& yield);

// A Unix time in UTC as strftime's format writes it.
std::string UtcText(std::int64_t time, const char* format);

} // namespace kv
