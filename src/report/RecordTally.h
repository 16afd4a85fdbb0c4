// What `report` counts of the records it reads, in memory that stays small at a line's scale (a million
// records of 700,000 receivers): each record once by its record_id, the counts that add up as records
// come, and per record only what the first-pass yield needs in time order. Serials, sockets and group
// names are kept once each.
#pragma once

#include "report/RecordReader.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <vector>

namespace kv {

// Memory for the tally's large tables straight from the system, and back to it when a table grows: through
// malloc, a table left behind kept its pages in the heap (a fifth of the report's peak).
template <class T> struct SystemPages {
    using value_type = T;
    SystemPages() = default;
    template <class U> SystemPages(const SystemPages<U>&) {}
    T* allocate(std::size_t count) {
        void* pages =
            mmap(nullptr, count * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pages == MAP_FAILED)
            throw std::bad_alloc();
        // The id and name tables are probed at random: on huge pages a probe misses the cache but not
        // also the TLB (a fifth of the report's time at a million records).
        if (count * sizeof(T) >= (4u << 20))
            madvise(pages, count * sizeof(T), MADV_HUGEPAGE);
        return static_cast<T*>(pages);
    }
    void deallocate(T* pages, std::size_t count) { munmap(pages, count * sizeof(T)); }
    template <class U> bool operator==(const SystemPages<U>&) const { return true; }
};
template <class T> using LargeVector = std::vector<T, SystemPages<T>>;

// What `report --by` puts one line per group for; the page's yield per station.
enum class ReportGroup { None, UnitSerial, Socket, Part, Image, Day, Station };

// Record ids, 16 bytes each in one open-addressed table: a node set takes about three times that.
class RecordKeySet {
public:
    // A UUID's 128 bits, in two halves compared at once.
    struct Key {
        std::uint64_t High = 0;
        std::uint64_t Low = 0;
        bool operator==(const Key&) const = default;
    };

    // True when the key was not in the set yet.
    bool Insert(const Key& key);

private:
    bool Place(const Key& key);
    void Grow();

    LargeVector<Key> Slots; // all zero: empty
    std::size_t Count = 0;  // keys in Slots
    bool HasEmpty = false;  // the all-zero key, which marks an empty slot
};

// Strings kept once each and numbered from 0 in the order first seen: their bytes one after the other,
// found through an open-addressed table of their numbers.
class NameTable {
public:
    // The text's number; a text not seen before is added.
    std::uint32_t Add(std::string_view text);
    std::string_view Name(std::uint32_t number) const;
    std::size_t Size() const { return Ends.size(); }

private:
    struct Slot {
        std::uint32_t Tag = 0;    // the high half of the name's hash
        std::uint32_t Number = 0; // the name's number + 1; 0: empty
    };
    void Grow();

    LargeVector<Slot> Slots;
    LargeVector<std::size_t> Ends; // where each name ends in Bytes
    LargeVector<char> Bytes;
};

class RecordTally {
public:
    // With `transfers`, also each completed unit's transfer seconds (for the page's durations).
    explicit RecordTally(ReportGroup by, bool transfers = false);

    // True the first time a record is seen: by its record_id, or by its whole line when it has none.
    bool FirstSight(const RecordFields& record);
    // Counts a record; true when its outcome is none the station writes and the first of its name.
    bool Count(const RecordFields& record);

    struct GroupCounts {
        int Units = 0;
        int Completed = 0;
        int Attempts = 0; // first attempts
        int Passes = 0;   // first attempts that completed
    };
    // The units that ended in one hour (UTC).
    struct HourCounts {
        std::int64_t Start = 0; // Unix time
        GroupCounts Counts;
    };
    // The first-pass yield over the records in the order of their time (the order read among equal times).
    struct Yield {
        int Attempts = 0;
        int Passes = 0;
        std::vector<GroupCounts> Groups;  // by group number, with a grouping
        std::vector<std::uint32_t> Order; // the numbers of the groups with units, in the order of their names
        std::vector<HourCounts> Hours;    // each hour in which units ended, in time order
    };
    Yield FirstPasses() const;
    std::string_view GroupName(std::uint32_t group) const;

    std::size_t Units() const { return Records.size(); }
    int Completed() const { return CompletedUnits; }
    std::size_t WithSerial() const { return SerialUnits; }
    // Units that did not complete, by outcome.
    const std::map<std::string, int, std::less<>>& Failures() const { return Failed; }
    // Per image: completed units and their seconds.
    const std::map<std::string, std::pair<int, double>, std::less<>>& Images() const { return ImageSeconds; }
    // From the first unit's start to the last one's end.
    std::time_t First() const { return Start.value_or(0); }
    std::time_t Last() const { return End; }
    // The transfer seconds of the completed units that give them, when the tally keeps them.
    const LargeVector<float>& Transfers() const { return TransferSeconds; }

private:
    struct Unit {
        std::int64_t Time;
        std::uint32_t Place;
        std::uint32_t Group : 31;
        std::uint32_t Completed : 1;
    };

    std::uint32_t GroupOf(const RecordFields& record, std::uint32_t place);

    ReportGroup By;
    bool KeepsTransfers;
    RecordKeySet Seen;
    // Places (FirstPassYield::Place) and, with a grouping, "g" and the group's name. By unit serial a
    // receiver's group is its place, so its serial is kept once.
    NameTable Names;
    std::string Key; // a place or group name being made, its storage reused
    LargeVector<Unit> Records;
    int CompletedUnits = 0;
    std::size_t SerialUnits = 0;
    std::map<std::string, int, std::less<>> Failed;
    std::map<std::string, std::pair<int, double>, std::less<>> ImageSeconds;
    LargeVector<float> TransferSeconds;
    std::optional<std::time_t> Start;
    std::time_t End = 0;
};

} // namespace kv
