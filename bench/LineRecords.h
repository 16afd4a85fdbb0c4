// Records as a line's stations write them (schema 3, every field filled), for the figures that read
// records files of a line's scale: 16 sockets on each station (four unless said) end a unit every 45 s
// each, the stations' records interleaved in one file. Of ten records, seven are receivers seen for the
// first time, three of which fail; the other three are those three's retries, which complete.
#pragma once

#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <string>

namespace kv::bench {

// `Count` such records, the first ending at `Start`, by stations line3-s1 to line3-s<Stations>.
struct RecordSpan {
    int Count;
    std::time_t Start;
    int Stations = 4;
};

// Writes a records file of the spans, one after another. Returns the file's size; 0 when it could not be
// written.
std::uintmax_t WriteLineRecords(const std::string& path, std::initializer_list<RecordSpan> spans);

} // namespace kv::bench
