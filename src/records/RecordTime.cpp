/*
 * Parses record times and dates into seconds since 1970 UTC with its own calendar arithmetic, so
 * no time zone enters. TimeOf checks the shape, then the digits, then the calendar ranges, and
 * words the first problem found; the public functions differ only in whether a date is allowed and
 * in what they return.
 */
#include "records/RecordTime.h"

#include <cstdint>

namespace kv {

namespace {

constexpr const char* MonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};

// The digits at [at, at + count) as a number; -1 when one is no digit.
int Digits(std::string_view text, std::size_t at, std::size_t count) {
    // The callers check the text's length first, so the indices stay inside it; with at most four
    // digits the value cannot overflow.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int DaysInMonth(int year, int month) {
    // 2024 and 2000 are leap years; 1900 is not.
    if (month == 2)
        return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0) ? 29 : 28;
    return month == 4 || month == 6 || month == 9 || month == 11 ? 30 : 31;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Years are counted from March, so a leap day ends its year. For 1970-01-01: year 1969, era 4,
    // yearOfEra 369, dayOfYear 306, dayOfEra 135080, and 4 × 146097 + 135080 − 719468 = 0.
    year -= month <= 2 ? 1 : 0;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yearOfEra = year - era * 400;
    const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return static_cast<std::int64_t>(era) * 146097 + dayOfEra - 719468;
}

// Only the length is checked here; the dashes and digits are checked in TimeOf.
bool IsDate(std::string_view text) {
    return text.size() == 10;
}

bool IsTime(std::string_view text) {
    return text.size() == 20 && text[10] == 'T' && text[13] == ':' && text[16] == ':' && text[19] == 'Z';
}

// "YYYY-MM-DDTHH:MM:SSZ", or "YYYY-MM-DD" when a date is allowed; with why, what is wrong with it.
std::optional<std::time_t> TimeOf(std::string_view text, bool dateAllowed, std::string* why = nullptr) {
    auto refuse = [&](const std::string& problem) -> std::optional<std::time_t> {
        if (why)
            *why = std::string(text) + ": " + problem;
        return std::nullopt;
    };
    const char* form = "not a time like 2026-01-01T08:00:00Z or a date like 2026-01-01";
    // A bare date is refused where dates are not allowed.
    if (!(IsDate(text) && dateAllowed) && !IsTime(text))
        return refuse(form);
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    if (text[4] != '-' || text[7] != '-' || year < 0 || month < 0 || day < 0)
        return refuse(form);
    if (month < 1 || month > 12)
        return refuse("there is no month " + std::to_string(month));
    if (day < 1 || day > DaysInMonth(year, month))
        return refuse(std::string(MonthNames[month - 1]) + " " + std::to_string(year) + " has " +
                      std::to_string(DaysInMonth(year, month)) + " days");
    const std::time_t midnight = static_cast<std::time_t>(DaysFromCivil(year, month, day) * 86400);
    // A date ends here at its midnight; a time goes on to its clock fields.
    if (IsDate(text))
        return midnight;
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
    if (hour < 0 || minute < 0 || second < 0)
        return refuse(form);
    if (hour > 23)
        return refuse("there is no hour " + std::to_string(hour));
    if (minute > 59)
        return refuse("there is no minute " + std::to_string(minute));
    // 60: a leap second.
    if (second > 60)
        return refuse("there is no second " + std::to_string(second));
    // A leap second, 23:59:60, gives the same value as the next day's 00:00:00.
    return midnight + hour * 3600 + minute * 60 + second;
}

} // namespace

std::optional<std::time_t> RecordTimeOf(std::string_view text) {
    return TimeOf(text, false);
}

std::optional<std::time_t> ParseRecordTime(const std::string& text) {
    return TimeOf(text, true);
}

std::string RecordTimeProblem(const std::string& text) {
    std::string why;
    // why stays empty when TimeOf accepts the text, as only refuse writes it.
    TimeOf(text, true, &why);
    return why;
}

std::optional<std::time_t> UntilBound(const std::string& text) {
    const std::optional<std::time_t> time = TimeOf(text, true);
    if (!time)
        return std::nullopt;
    // A date's bound is the next midnight, 86400 seconds after its start; a time's bound is one
    // second after it.
    return *time + (IsDate(text) ? 86400 : 1);
}

std::optional<std::chrono::system_clock::time_point> ClockTimeOf(std::time_t time) {
    using std::chrono::seconds;
    using std::chrono::system_clock;
    const auto earliest =
        std::chrono::duration_cast<seconds>(system_clock::time_point::min().time_since_epoch());
    const auto latest =
        std::chrono::duration_cast<seconds>(system_clock::time_point::max().time_since_epoch());
    // time_t is compared with the clock's range in whole seconds; a time at or beyond either end
    // gives nothing rather than an overflowing time_point.
    if (time <= earliest.count() || time >= latest.count())
        return std::nullopt;
    return system_clock::from_time_t(time);
}

} // namespace kv
