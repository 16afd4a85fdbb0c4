/*
 * Counts records for `report` in compact tables. FirstSight drops repeated records through a
 * RecordKeySet of 128-bit keys, taken from a UUID record_id or from two hashes of the line. Count
 * adds a record to the running totals and keeps one small Unit per record. Places and "g"-prefixed
 * group names share one NameTable; GroupOf builds each group name in the reused Key string right
 * after Count has numbered the place. FirstPasses replays the Units in time order through a
 * FirstPassYield to give overall, hourly and per-group first-pass counts.
 */
#include "report/RecordTally.h"

#include "records/FirstPassYield.h"
#include "run/RunOutcome.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <utility>

namespace kv {

namespace {

// A record_id's 128 bits; none when it is no UUID.
std::optional<RecordKeySet::Key> UuidBits(std::string_view text) {
    // Only 36 characters with dashes at 8, 13, 18 and 23 pass, and every other character must be a
    // hex digit of either case, so upper- and lower-case spellings of one id give one key.
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return std::nullopt;
    RecordKeySet::Key key;
    int digits = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (at == 8 || at == 13 || at == 18 || at == 23)
            continue;
        const char c = text[at];
        const int nibble = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (nibble < 0)
            return std::nullopt;
        // The first 16 hex digits fill High and the last 16 fill Low, each shifted in from the
        // right: "00000000-0000-0000-0000-000000000001" gives High 0 and Low 1.
        std::uint64_t& half = digits++ < 16 ? key.High : key.Low;
        half = half << 4 | static_cast<std::uint64_t>(nibble);
    }
    return key;
}

// A record without a record_id is known by its line: two hashes of it, as wide as a UUID.
RecordKeySet::Key LineKey(std::string_view line) {
    // Two different 64-bit hashes of the whole line form the key, so a line repeated verbatim maps
    // to one key and is counted once.
    std::uint64_t fnv = 14695981039346656037ull;
    for (char c : line)
        fnv = (fnv ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
    return {fnv, std::hash<std::string_view>{}(line)};
}

// Mixes every bit into the low ones: ids may differ in a few digits only.
std::size_t KeyHash(const RecordKeySet::Key& key) {
    // High is folded into Low before mixing, so ids that differ only in their first half still
    // spread over the slots once Place masks the result.
    std::uint64_t h = key.High * 0x9e3779b97f4a7c15ull ^ key.Low;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return static_cast<std::size_t>(h ^ (h >> 33));
}

// The start of the hour a time lies in, before 1970 too.
std::int64_t HourStart(std::int64_t time) {
    // Rounds down rather than toward zero: the double remainder keeps the offset in 0..3599, so
    // 7201 gives 7200 and -1 gives -3600 instead of 0.
    return time - ((time % 3600) + 3600) % 3600;
}

// A unit is an attempt only when FirstPassYield marked it first, and a pass only when that first
// attempt also completed.
void CountInto(RecordTally::GroupCounts& counts, bool completed, bool first) {
    ++counts.Units;
    counts.Completed += completed ? 1 : 0;
    counts.Attempts += first ? 1 : 0;
    counts.Passes += first && completed ? 1 : 0;
}

bool IsOutcomeName(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(RunOutcome::Interrupted); ++i)
        if (name == OutcomeName(static_cast<RunOutcome>(i)))
            return true;
    return false;
}

} // namespace

bool RecordKeySet::Insert(const Key& key) {
    // The all-zero key marks empty slots and cannot be stored in them, so an all-zero UUID is
    // tracked by HasEmpty and is new only the first time.
    if (key == Key{})
        return !std::exchange(HasEmpty, true);
    // Keeps the table at most half full, so probes stay short and Place always meets an empty
    // slot; the first insert grows the empty table to 1024 slots.
    if ((Count + 1) * 2 > Slots.size())
        Grow();
    if (!Place(key))
        return false;
    ++Count;
    return true;
}

// Puts the key into its slot; false when it is there already.
bool RecordKeySet::Place(const Key& key) {
    const std::size_t mask = Slots.size() - 1;
    // Linear probing that wraps with the mask, since every size is a power of two.
    for (std::size_t at = KeyHash(key) & mask;; at = (at + 1) & mask) {
        if (Slots[at] == key)
            return false;
        if (Slots[at] == Key{}) {
            Slots[at] = key;
            return true;
        }
    }
}

void RecordKeySet::Grow() {
    // A zeroed table of twice the size, or 1024 at first, is swapped in and each stored key is
    // placed again; the old pages are unmapped when `old` goes out of scope.
    LargeVector<Key> old(std::max<std::size_t>(1024, Slots.size() * 2));
    old.swap(Slots);
    for (const Key& key : old)
        if (key != Key{})
            Place(key);
}

std::uint32_t NameTable::Add(std::string_view text) {
    // At most three quarters full: the tags keep the probes short.
    if ((Ends.size() + 1) * 4 > Slots.size() * 3)
        Grow();
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    // The hash's high half is a tag checked before the string comparison, and its low bits pick
    // the slot, so most mismatched slots are skipped without reading Bytes.
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        Slot& slot = Slots[at];
        // Number 0 marks an empty slot, so slots store number + 1: the first name gets Number 1,
        // and Add returns 0.
        if (slot.Number == 0) {
            Bytes.insert(Bytes.end(), text.begin(), text.end());
            Ends.push_back(Bytes.size());
            slot = {tag, static_cast<std::uint32_t>(Ends.size())};
            return slot.Number - 1;
        }
        if (slot.Tag == tag && Name(slot.Number - 1) == text)
            return slot.Number - 1;
    }
}

std::string_view NameTable::Name(std::uint32_t number) const {
    // Each name begins where the one before it ends. After "ab" and then "c", Ends is {2, 3}, and
    // name 1 is Bytes[2, 3).
    const std::size_t begin = number == 0 ? 0 : Ends[number - 1];
    return std::string_view(Bytes.data() + begin, Ends[number] - begin);
}

void NameTable::Grow() {
    // Rebuilds the slots from Ends and Bytes with fresh hashes; the names are distinct, so no
    // comparison is needed.
    Slots.assign(std::max<std::size_t>(1024, Slots.size() * 2), Slot{});
    const std::size_t mask = Slots.size() - 1;
    for (std::uint32_t number = 0; number < Ends.size(); ++number) {
        const std::uint64_t hash = std::hash<std::string_view>{}(Name(number));
        std::size_t at = hash & mask;
        while (Slots[at].Number != 0)
            at = (at + 1) & mask;
        Slots[at] = {static_cast<std::uint32_t>(hash >> 32), number + 1};
    }
}

RecordTally::RecordTally(ReportGroup by, bool transfers) : By(by), KeepsTransfers(transfers) {}

bool RecordTally::FirstSight(const RecordFields& record) {
    const std::optional<RecordKeySet::Key> id = UuidBits(record[Column::RecordId]);
    // A record_id that is no UUID falls back to the line key too.
    return Seen.Insert(id ? *id : LineKey(record.Line));
}

bool RecordTally::Count(const RecordFields& record) {
    const std::string_view outcome = record[Column::Outcome];
    const bool completed = outcome == OutcomeName(RunOutcome::Completed);
    const std::string_view serial = record[Column::UnitSerial];
    SerialUnits += serial.empty() ? 0 : 1;
    bool unknown = false;
    if (completed) {
        ++CompletedUnits;
        auto image = ImageSeconds.find(record[Column::Image]);
        if (image == ImageSeconds.end())
            image = ImageSeconds.emplace(std::string(record[Column::Image]), std::pair<int, double>{0, 0.0})
                        .first;
        ++image->second.first;
        image->second.second += record.Seconds;
        if (KeepsTransfers && record.TransferSeconds)
            // Within what a float holds: a record may say anything.
            TransferSeconds.push_back(static_cast<float>(std::clamp(*record.TransferSeconds, 0.0, 1e9)));
    } else {
        // IsOutcomeName runs only on an outcome's first appearance, so Count reports each unknown
        // outcome once.
        auto failure = Failed.find(outcome);
        if (failure == Failed.end()) {
            unknown = !IsOutcomeName(outcome);
            failure = Failed.emplace(std::string(outcome), 0).first;
        }
        ++failure->second;
    }
    // Start is the end time less Seconds, truncated by the cast; First() is the earliest start and
    // Last() the latest end.
    const std::time_t start = record.Time - static_cast<std::time_t>(record.Seconds);
    Start = Start ? std::min(*Start, start) : start;
    End = std::max(End, record.Time);
    // Place writes the name into Key before Names numbers it; GroupOf must come after, because it
    // overwrites Key.
    FirstPassYield::Place(Key, record[Column::Station], record[Column::Socket], record[Column::Device],
                          serial);
    const std::uint32_t place = Names.Add(Key);
    Records.push_back({record.Time, place, GroupOf(record, place), completed});
    return unknown;
}

std::uint32_t RecordTally::GroupOf(const RecordFields& record, std::uint32_t place) {
    // An empty part, image or station groups under "-", so records lacking one share a group.
    auto name = [&](std::string_view text) { return text.empty() ? std::string_view("-") : text; };
    switch (By) {
    case ReportGroup::None:
        return 0;
    case ReportGroup::UnitSerial:
        // With a serial, the place number is the group, so the serial is not stored twice; every
        // record without one goes to the single group "g-".
        if (!record[Column::UnitSerial].empty())
            return place;
        Key.assign("g-");
        break;
    case ReportGroup::Socket: {
        const std::string_view socket = record[Column::Socket];
        Key.assign("g");
        if (!record[Column::Station].empty())
            Key.append(record[Column::Station]).append(" ");
        Key.append(socket.empty() ? record[Column::Device] : socket);
        break;
    }
    case ReportGroup::Part:
        Key.assign("g").append(name(record[Column::PartNumber]));
        break;
    case ReportGroup::Image:
        Key.assign("g").append(name(record[Column::Image]));
        break;
    case ReportGroup::Day:
        Key.assign("g").append(record[Column::Time].substr(0, 10));
        break;
    case ReportGroup::Station:
        Key.assign("g").append(name(record[Column::Station]));
        break;
    }
    return Names.Add(Key);
}

RecordTally::Yield RecordTally::FirstPasses() const {
    // The records as read when they are in time order already (one file, written as the units ended);
    // else their numbers sorted, leaving the records as they are.
    auto earlier = [](const Unit& a, const Unit& b) { return a.Time < b.Time; };
    const bool inOrder = std::is_sorted(Records.begin(), Records.end(), earlier);
    std::vector<std::uint32_t> order;
    if (!inOrder) {
        order.resize(Records.size());
        std::iota(order.begin(), order.end(), 0u);
        // Ties on time are broken by index, so equal times keep their read order.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return Records[a].Time != Records[b].Time ? Records[a].Time < Records[b].Time : a < b;
        });
    }
    Yield yield;
    // Groups is sized to every name, places included, because group numbers are NameTable numbers;
    // only groups that have units reach Order.
    if (By != ReportGroup::None)
        yield.Groups.resize(Names.Size());
    FirstPassYield passes;
    for (std::size_t k = 0; k < Records.size(); ++k) {
        const Unit& unit = Records[inOrder ? k : order[k]];
        const bool first = passes.Add(std::size_t{unit.Place}, unit.Completed);
        const std::int64_t hour = HourStart(unit.Time);
        // In time order an hour's units are consecutive, so a new HourCounts starts only when the
        // hour changes.
        if (yield.Hours.empty() || yield.Hours.back().Start != hour)
            yield.Hours.push_back({hour, {}});
        CountInto(yield.Hours.back().Counts, unit.Completed, first);
        if (By != ReportGroup::None)
            CountInto(yield.Groups[unit.Group], unit.Completed, first);
    }
    yield.Attempts = passes.FirstAttempts();
    yield.Passes = passes.FirstPasses();
    for (std::uint32_t group = 0; group < yield.Groups.size(); ++group)
        if (yield.Groups[group].Units > 0)
            yield.Order.push_back(group);
    auto byName = [&](std::uint32_t a, std::uint32_t b) { return GroupName(a) < GroupName(b); };
    // Group numbers follow first sight, so they are sorted by name unless they are in that order
    // already.
    if (!std::is_sorted(yield.Order.begin(), yield.Order.end(), byName))
        std::sort(yield.Order.begin(), yield.Order.end(), byName);
    return yield;
}

std::string_view RecordTally::GroupName(std::uint32_t group) const {
    // Past the letter that tells a group's name from a place's.
    return Names.Name(group).substr(1);
}

} // namespace kv
