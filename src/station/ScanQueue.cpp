#include "station/ScanQueue.h"

#include "platform/EscapedText.h"
#include "platform/SignalWatcher.h"
#include "records/RecordTime.h"
#include "records/ReverseLines.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace kv {

namespace {

using WallClock = std::chrono::system_clock;

// The memory RE2 may give a serial pattern: its compiled program (about 16 bytes an instruction) and the
// caches matching fills. A pattern of a few dozen characters needs a few kilobytes.
constexpr std::int64_t SerialPatternMemory = 1 << 20;

// Compiles the pattern, or says why it cannot be.
std::unique_ptr<re2::RE2> Compile(const std::string& pattern, std::string& problem) {
    if (pattern.size() > MaxSerialPatternBytes) {
        problem = "--serial-pattern: a pattern of " + std::to_string(pattern.size()) +
                  " bytes is too long (at most " + std::to_string(MaxSerialPatternBytes) + ")";
        return nullptr;
    }
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(SerialPatternMemory);
    auto compiled = std::make_unique<re2::RE2>(pattern, options);
    if (compiled->error_code() == re2::RE2::ErrorPatternTooLarge) {
        problem = "--serial-pattern: " + EscapedText(pattern) +
                  " is too complex (its program needs more than " +
                  std::to_string(SerialPatternMemory >> 20) + " MB)";
        return nullptr;
    }
    if (!compiled->ok()) {
        problem = "--serial-pattern: " + EscapedText(pattern) + " is no regular expression (" +
                  EscapedText(compiled->error()) + ")";
        return nullptr;
    }
    return compiled;
}

// A scan as a refusal shows it: escaped, and only its start when it is long.
std::string ShownScan(std::string_view scan) {
    constexpr std::size_t Shown = 40;
    return "\"" + EscapedText(scan.substr(0, Shown)) + (scan.size() > Shown ? "...\"" : "\"");
}

std::tm LocalTime(WallClock::time_point time) {
    const std::time_t seconds = WallClock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

bool SameLocalDay(WallClock::time_point a, WallClock::time_point b) {
    const std::tm first = LocalTime(a), second = LocalTime(b);
    return first.tm_year == second.tm_year && first.tm_yday == second.tm_yday;
}

// "10:42", local time.
std::string HoursAndMinutes(WallClock::time_point time) {
    const std::tm local = LocalTime(time);
    char text[8];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

// Midnight at the start of the time's local day.
std::time_t StartOfLocalDay(WallClock::time_point time) {
    std::tm local = LocalTime(time);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// The time a record line gives (`"time":"2026-12-13T10:42:00Z"`), found without parsing the line; none
// when it gives no record time.
std::optional<std::time_t> TimeOfLine(std::string_view line) {
    constexpr std::string_view Key = "\"time\":\"";
    const std::size_t at = line.find(Key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(at + Key.size());
    return RecordTimeOf(rest.substr(0, rest.find('"')));
}

// Where `text` is in `line`, npos when nowhere. glibc's memmem: a JSON line is full of quotes, at each
// of which a search for a quoted name would stop.
std::size_t Find(std::string_view line, std::string_view text) {
    const void* at = memmem(line.data(), line.size(), text.data(), text.size());
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - line.data()) : std::string_view::npos;
}

// Whether a record line names a station other than the one whose "station" field is `own` (the field as
// records are written: "station":"NAME"), found without parsing the line. A line without such a field, or
// with an empty name, may be this station's: it is parsed.
bool NamesAnotherStation(std::string_view line, std::string_view own) {
    constexpr std::string_view Field = "\"station\":\"";
    const std::size_t at = Find(line, Field);
    if (at == std::string_view::npos)
        return false;
    const std::string_view named = line.substr(at);
    return !named.starts_with(own) && !named.substr(Field.size()).starts_with('"');
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string SerialPatternProblem(const std::string& pattern) {
    std::string problem;
    if (!pattern.empty())
        Compile(pattern, problem);
    return problem;
}

ScanQueue::ScanQueue(const std::string& pattern) {
    SetPattern(pattern);
}

ScanQueue::~ScanQueue() = default;
ScanQueue::ScanQueue(ScanQueue&&) noexcept = default;
ScanQueue& ScanQueue::operator=(ScanQueue&&) noexcept = default;

void ScanQueue::SetPattern(const std::string& pattern) {
    PatternText = pattern;
    PatternProblem.clear();
    Pattern.reset();
    if (!pattern.empty())
        Pattern = Compile(pattern, PatternProblem);
}

ScanResult ScanQueue::Offer(const std::string& text) {
    ScanResult result{ScanVerdict::Refused, {}, {}, {}};
    if (text.size() > MaxScanBytes) {
        result.Message =
            ShownScan(text) + " is longer than " + std::to_string(MaxScanBytes) + " bytes; not taken";
        return result;
    }
    result.Serial = Trimmed(text);
    const std::string& serial = result.Serial;
    const std::string shown = EscapedText(serial);
    if (serial.empty()) {
        result.Message = "a blank scan; not taken";
        return result;
    }
    if (!PatternProblem.empty()) {
        result.Message = "\"" + shown + "\" not taken: " + PatternProblem;
        return result;
    }
    if (Pattern && !re2::RE2::FullMatch(serial, *Pattern)) {
        result.Message =
            "\"" + shown + "\" does not match the serial pattern " + EscapedText(PatternText) + "; not taken";
        return result;
    }
    if (std::find(Waiting.begin(), Waiting.end(), serial) != Waiting.end()) {
        result.Verdict = ScanVerdict::Duplicate;
        result.Message = shown + " is already waiting for a unit; taken once";
        return result;
    }
    Waiting.push_back(serial);
    const LastRecord* last = LastHere(serial);
    if (last && last->Completed && SameLocalDay(last->Time, WallClock::now())) {
        result.Verdict = ScanVerdict::AlreadyUpdated;
        result.UpdatedAt = HoursAndMinutes(last->Time);
        result.Message = shown + " already updated at " + result.UpdatedAt + " on this station";
        return result;
    }
    result.Verdict = ScanVerdict::Accepted;
    result.Message = shown + " waits for the next unit";
    return result;
}

std::optional<std::string> ScanQueue::Take() {
    if (Waiting.empty())
        return std::nullopt;
    std::string serial = std::move(Waiting.front());
    Waiting.pop_front();
    return serial;
}

void ScanQueue::Remember(const std::string& serial, bool completed, WallClock::time_point time) {
    Last[{StationName, serial}] = {completed, time};
}

const ScanQueue::LastRecord* ScanQueue::LastHere(const std::string& serial) const {
    const LastRecord* last = nullptr;
    for (const std::string& station : {StationName, std::string(NoStation)}) {
        const auto found = Last.find({station, serial});
        if (found != Last.end() && (!last || found->second.Time > last->Time))
            last = &found->second;
    }
    return last;
}

void ScanQueue::LearnRecords(const std::string& path) {
    // Only today's records can say that a unit was already updated today, and only this station's: only
    // they are parsed. Records are appended in the order of their times, nearly: stations that share a
    // file interleave theirs. So the file is read from its end, a block at a time, and no further than a
    // whole block of older days.
    const std::time_t dayStart = StartOfLocalDay(WallClock::now());
    const std::string own =
        "\"station\":" +
        nlohmann::json(StationName).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    ReverseLines file(path);
    for (std::vector<std::string_view> lines; file.NextBlock(lines);) {
        // A stop asked for during a long start ends the learning: no unit starts after it anyway.
        if (StopSignalPending())
            return;
        bool today = false;
        for (const std::string_view line : lines) {
            const std::optional<std::time_t> written = TimeOfLine(line);
            const std::optional<WallClock::time_point> time = written ? ClockTimeOf(*written) : std::nullopt;
            if (!time || *written < dayStart)
                continue;
            today = true;
            // Many records have no serial number, and most of a shared file's are other stations': they
            // are not parsed.
            if (NamesAnotherStation(line, own) || Find(line, "\"unit_serial\":\"") == std::string_view::npos)
                continue;
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            if (!record.is_object())
                continue;
            const auto serial = record.find("unit_serial");
            const auto outcome = record.find("outcome");
            const auto station = record.find("station");
            if (serial == record.end() || !serial->is_string() || outcome == record.end() ||
                !outcome->is_string())
                continue;
            const std::string whose =
                station != record.end() && station->is_string() ? station->get<std::string>() : NoStation;
            // Read backwards, a unit's first record seen is its last one written.
            Last.try_emplace({whose, serial->get<std::string>()},
                             LastRecord{outcome->get<std::string>() == "completed", *time});
        }
        if (!today)
            return;
    }
}

std::vector<std::string> ScanLines::Feed(std::string_view bytes) {
    std::vector<std::string> scans;
    for (char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            // One byte beyond the longest scan is enough for the queue to refuse the line.
            if (Partial.size() <= MaxScanBytes)
                Partial += byte;
            continue;
        }
        // The LF of a CRLF ends an empty line, which is no scan.
        if (!Partial.empty())
            scans.push_back(std::move(Partial));
        Partial.clear();
    }
    return scans;
}

} // namespace kv
