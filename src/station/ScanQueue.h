// The serial numbers an operator scanned from units' labels, waiting to be given to the next units that
// start, in the order scanned. A scan is checked once, here, for both front ends: against the station's
// serial pattern, against the scans already waiting, and against what this station's records say was
// done to that unit today (a records file may be shared with other stations: their records say nothing
// here).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace re2 {
class RE2;
}

namespace kv {

// The longest scan taken, in bytes. A serial number on a unit's label is a few dozen characters; a 2-D
// code can carry a few thousand, but no serial number of that size, and a scanner at the wrong line speed
// sends garbage without line ends. A longer line is refused unread: it never reaches the pattern, the
// queue or a record, and the bytes kept of a line never grow past this.
inline constexpr std::size_t MaxScanBytes = 512;
// The longest serial pattern taken, in bytes; a pattern is a few dozen. RE2 compiles it in linear time
// and matches in time linear in the scan, within a bounded memory (SerialPatternProblem).
inline constexpr std::size_t MaxSerialPatternBytes = 1024;

enum class ScanVerdict {
    Accepted,
    Refused,        // no serial number of this line (the pattern, its length); not queued
    Duplicate,      // already waiting; taken once
    AlreadyUpdated, // queued, with a warning: completed on this station earlier today
};

struct ScanResult {
    ScanVerdict Verdict = ScanVerdict::Accepted;
    std::string Serial;    // the scan without the blanks around it
    std::string Message;   // one line for the operator, the scan shown escaped
    std::string UpdatedAt; // AlreadyUpdated: the local time of day of the earlier update ("10:42")
};

// What --serial-pattern cannot mean: empty when it is a regular expression in RE2's syntax of at most
// MaxSerialPatternBytes whose compiled program fits RE2's bounded memory (a pattern of thousands of nested
// groups does not).
[[nodiscard]] std::string SerialPatternProblem(const std::string& pattern);

class ScanQueue {
public:
    // `pattern`: a scan must match it whole; empty: any scan that is not blank.
    explicit ScanQueue(const std::string& pattern = {});
    ~ScanQueue();
    ScanQueue(ScanQueue&&) noexcept;
    ScanQueue& operator=(ScanQueue&&) noexcept;

    // The pattern the scans from now on must match; the scans waiting stay.
    void SetPattern(const std::string& pattern);

    // Checks a scan and queues it unless refused or already waiting. A scan longer than MaxScanBytes is
    // refused before anything else looks at it.
    [[nodiscard]] ScanResult Offer(const std::string& text);
    // The first scan waiting, taken off the queue; nothing when none waits.
    std::optional<std::string> Take();
    void Clear() { Waiting.clear(); }
    // The scans waiting, the next unit's first.
    const std::deque<std::string>& Serials() const { return Waiting; }

    // This station's name, as its records give it.
    void SetStation(std::string name) { StationName = std::move(name); }
    // This station's last record of a unit, in the order the records were written: completed or not,
    // and when.
    void Remember(const std::string& serial, bool completed, std::chrono::system_clock::time_point time);
    // Remembers today's records of this station (as SetStation named it) in a records file (JSON lines
    // with a unit_serial); a record that names no station (written before records named theirs) is this
    // station's. The file is read from its end back to the start of the local day, so a file kept for
    // years costs what today wrote, and the records of other stations sharing the file are told by their
    // "station" field and skipped unparsed. Lines that are no such record, and a file that cannot be read
    // or is no regular file, teach nothing. A stop signal waiting (StopSignalPending) ends the reading.
    void LearnRecords(const std::string& path);

private:
    struct LastRecord {
        bool Completed = false;
        std::chrono::system_clock::time_point Time;
    };
    // Stands for the station of a record that names none.
    static constexpr const char* NoStation = "";

    // This station's last record of the unit, its own or one that names no station; null when none.
    const LastRecord* LastHere(const std::string& serial) const;

    std::unique_ptr<re2::RE2> Pattern;
    std::string PatternText;
    std::string PatternProblem; // the pattern could not be compiled: every scan is refused with it
    std::string StationName;
    std::deque<std::string> Waiting;
    std::map<std::pair<std::string, std::string>, LastRecord> Last; // by station and serial number
};

// Cuts what a scanner types or sends (a terminal's lines, a serial scanner's bytes) into scans: CR, LF or
// CRLF end one; empty lines are none. Of a line longer than MaxScanBytes only its first MaxScanBytes + 1
// bytes are kept, so that ScanQueue::Offer refuses it and garbage without line ends never grows a buffer.
class ScanLines {
public:
    // The scans the bytes ended; a scan not ended yet waits for the next bytes.
    std::vector<std::string> Feed(std::string_view bytes);

private:
    std::string Partial;
};

} // namespace kv
