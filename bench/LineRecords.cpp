/*
 * Generates station records as JSON lines for the records-file figures. AppendLineRecords writes
 * each span in a repeating ten-record cycle that decides receiver, outcome and attempt. Mixed
 * turns record indexes into the parts of a UUID-shaped record id. WriteLineRecords writes the
 * spans in order and returns the file's size, or 0 on any failure.
 */
#include "LineRecords.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace kv::bench {

namespace {

// A pseudo-random 64-bit number of k (splitmix64), for record ids that look like the station's.
std::uint64_t Mixed(std::uint64_t k) {
    // These are the splitmix64 mixing steps, so nearby indexes give unrelated-looking values.
    k += 0x9e3779b97f4a7c15ull;
    k = (k ^ (k >> 30)) * 0xbf58476d1ce4e5b9ull;
    k = (k ^ (k >> 27)) * 0x94d049bb133111ebull;
    return k ^ (k >> 31);
}

// Appends such records to the file; false when they could not be written.
bool AppendLineRecords(std::FILE* file, const RecordSpan& span) {
    // There are 16 sockets per station; with 4 stations the socket is i % 64.
    const int count = span.Count, sockets = 16 * span.Stations;
    const char* failures[] = {"stalled", "port-lost", "no-firmware"};
    const char* details[] = {"stalled: no answer from the receiver for 10 s at block address 480",
                             "port lost: /dev/ttyUSB3 went away at block address 1900",
                             "no firmware fits part number 4139"};
    int receivers = 0;
    for (int i = 0; i < count; ++i) {
        // Slots 0 to 6 are new receivers, of which 1, 3 and 5 fail; slots 7 to 9 retry them.
        const int slot = i % 10;
        const bool retry = slot >= 7;
        const bool failed = slot == 1 || slot == 3 || slot == 5;
        // If a cycle starts with receivers = R, it is R+7 after slot 6. Slot 7 gives R+7-6 = R+1,
        // slot 8 gives R+3 and slot 9 gives R+5, which are the failed receivers, now on attempt 2.
        const int receiver = retry ? receivers - 6 + (slot - 7) * 2 : receivers++;
        const int socket = i % sockets;
        // Each socket ends a record every 45 s; with 64 sockets, record 64 is 45 s after record 0,
        // and integer division lets neighbouring records share a second.
        const std::time_t time = span.Start + i * 45L / sockets;
        std::tm utc{};
        gmtime_r(&time, &utc);
        char written[32];
        std::strftime(written, sizeof written, "%Y-%m-%dT%H:%M:%SZ", &utc);
        // The id takes Mixed(i) and Mixed(i + count), formatted 8-4-4-4-12 with version digit 4
        // and the variant bits 0x8000 set.
        const std::uint64_t id = Mixed(i), more = Mixed(i + count);
        // i / 10 % 3 gives one failure kind per ten-record group, rotating over the three kinds.
        // Failed records get 12.4 s overall and 8.9 s of transfer, completed ones 41.3 s and 37.9
        // s.
        std::fprintf(
            file,
            R"({"time":"%s",)"
            R"("device":"/dev/serial/by-id/usb-Example_Adapter_A%04d-if00-port0","tty":"/dev/ttyUSB%d",)"
            R"("socket":"pci-0000:00:14.0-usb-0:1.%d:1.0-port0","usb":{"vendor":"0403","product":"6001",)"
            R"("manufacturer":"Example","model":"USB Serial","serial":"A%04d"},"part_number":"4139",)"
            R"("image":"ImageQ87B","firmware":"/srv/fw/ImageQ87B.bin",)"
            R"("sha256":"f432222f04db3b8eba331ba21ce0ad84a682e4d79768bd330038e8626f62469a","bytes":79335,)"
            R"("blocks":615,"seconds":%.1f,"outcome":"%s","detail":"%s","schema":3,)"
            R"("record_id":"%08x-%04x-4%03x-%04x-%012llx","station":"line3-s%d",)"
            R"("tool_version":"kvuploader-cli 6.5.2.8","operator":"Ann Li","work_order":"WO-4711",)"
            R"("unit_serial":"KV2026%06d","attempt":%d,"baud":115200,"handshake_seconds":3.2,)"
            R"("transfer_seconds":%.1f})"
            "\n",
            written, socket, socket % 16, socket % 16 + 1, socket, failed ? 12.4 : 41.3,
            failed ? failures[i / 10 % 3] : "completed", failed ? details[i / 10 % 3] : "",
            static_cast<unsigned>(id >> 32), static_cast<unsigned>(id >> 16 & 0xffff),
            static_cast<unsigned>(id & 0xfff), static_cast<unsigned>(0x8000 | (more >> 48 & 0x3fff)),
            static_cast<unsigned long long>(more & 0xffffffffffffull), socket / 16 + 1, receiver,
            retry ? 2 : 1, failed ? 8.9 : 37.9);
    }
    // Write errors are checked once, through the stream's error flag after all records.
    return std::ferror(file) == 0;
}

} // namespace

std::uintmax_t WriteLineRecords(const std::string& path, std::initializer_list<RecordSpan> spans) {
    // The deleter closes the file on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "w"), std::fclose);
    if (!file)
        return 0;
    for (const RecordSpan& span : spans)
        if (!AppendLineRecords(file.get(), span))
            return 0;
    if (std::fflush(file.get()) != 0)
        return 0;
    // The size is taken after the flush, so records still buffered are counted.
    return std::filesystem::file_size(path);
}

} // namespace kv::bench
