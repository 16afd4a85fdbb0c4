// The times of the records files: "2026-01-01T08:00:00Z" as the station writes them (UTC), and the dates
// (`2026-01-01`) that `report --since/--until` take beside them. Only days of the calendar are times: a
// 31st of November or a 30th of February is none.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// A record's time as the records write it; none when it is no such time.
std::optional<std::time_t> RecordTimeOf(std::string_view text);
// A record time or a date (its midnight UTC); none when it is neither.
std::optional<std::time_t> ParseRecordTime(const std::string& text);
// Why the text is neither a record time nor a date, naming it ("2026-02-30: February 2026 has 28 days");
// empty when it is one.
std::string RecordTimeProblem(const std::string& text);
// A time on the system clock, whose nanoseconds reach from 1677 to 2262: a record may name any year, but
// none outside these is a time the station's clock could have made. None outside them.
std::optional<std::chrono::system_clock::time_point> ClockTimeOf(std::time_t time);
// The exclusive bound for `--until TEXT`: the end of that second, or of that day for a date.
std::optional<std::time_t> UntilBound(const std::string& text);

} // namespace kv
