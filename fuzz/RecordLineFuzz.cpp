// Feeds arbitrary bytes as a records file to the readers of record lines: the report's (simdjson; the
// summary's form and the CSV's; through zlib when the bytes start as gzip does) and the recovery's
// (KeyOfRecordLine with nlohmann, over ReverseLines from the file's end). They must agree with each other:
// the report takes the same lines as records in both forms, the recovery finds the record_id the report
// read, the lines read backwards are the lines read forwards, and a compressed file checked whole reads
// without a problem.
#include "FuzzSupport.h"
#include "records/ReverseLines.h"
#include "records/UnitRecord.h"
#include "report/RecordReader.h"
#include "report/RecordsReport.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using kv::fuzz::Check;

// The bytes as a file of this process's own, named by its /proc path.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) : Fd(memfd_create("records", MFD_CLOEXEC)) {
        Check(Fd >= 0 && write(Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
    }
    ~MemoryFile() { close(Fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(Fd); }

private:
    int Fd;
};

// What the report's reader took of the bytes.
struct Taken {
    std::vector<int> Numbers;       // of the lines read as records
    std::vector<std::string> Ids;   // their record_id cells
    std::vector<std::string> Lines; // the lines, as read
    std::string Problem;            // the input's
};

Taken ReadWith(const MemoryFile& file, std::string_view bytes, bool compressed, bool cells) {
    Taken taken;
    std::istringstream stream{std::string(bytes)};
    auto input = compressed ? std::make_unique<kv::RecordsInput>(file.Path())
                            : std::make_unique<kv::RecordsInput>(stream);
    Check(!compressed || input->Opened());
    // Checked whole, a compressed file then reads to its end without a problem.
    const bool whole = input->CheckWhole();
    std::vector<std::string> warnings;
    kv::ReadRecords(
        "f", *input, cells,
        [&](const kv::RecordFields& record) {
            Check(!record[kv::Column::Outcome].empty() && record.Number > 0);
            Check(taken.Numbers.empty() || record.Number > taken.Numbers.back());
            Check(record.Line.size() <= kv::LongestRecordLine);
            taken.Numbers.push_back(record.Number);
            taken.Ids.emplace_back(record[kv::Column::RecordId]);
            taken.Lines.emplace_back(record.Line);
        },
        warnings);
    taken.Problem = input->Problem();
    Check(!whole || taken.Problem.empty());
    return taken;
}

// The summary and the rows of a whole report over the bytes, grouped as the first byte says.
void Report(std::string_view bytes) {
    std::ostringstream rows;
    kv::ReportOptions options;
    options.By = static_cast<kv::ReportGroup>(bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 6);
    options.CsvRows = &rows;
    kv::RecordsReport report(options);
    std::istringstream in{std::string(bytes)};
    std::vector<std::string> warnings;
    report.Add("f", in, warnings);
    static_cast<void>(report.Summary());
}

// The non-empty lines of plain bytes no longer than a record, the latest first.
std::vector<std::string> LinesBackwards(std::string_view bytes) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\n', start);
        end = end == std::string_view::npos ? bytes.size() : end;
        if (end > start && end - start <= kv::LongestRecordLine)
            lines.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return {lines.rbegin(), lines.rend()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool compressed = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    const MemoryFile file(bytes);
    const Taken summary = ReadWith(file, bytes, compressed, false);
    const Taken csv = ReadWith(file, bytes, compressed, true);
    // Both forms of the report take the same lines as records.
    Check(summary.Numbers == csv.Numbers && summary.Problem == csv.Problem);
    // The recovery finds each record_id the report read.
    for (std::size_t i = 0; i < csv.Ids.size(); ++i) {
        if (csv.Ids[i].empty())
            continue;
        const std::optional<kv::RecordKey> key = kv::KeyOfRecordLine(csv.Lines[i]);
        Check(key && key->RecordId == csv.Ids[i]);
    }
    if (compressed)
        return 0;
    Report(bytes);
    // The recovery's reader from the end gives the lines the report's gives from the start.
    std::vector<std::string> backwards;
    kv::ReverseLines reverse(file.Path());
    for (std::vector<std::string_view> lines; reverse.NextBlock(lines);) {
        for (const std::string_view line : lines) {
            backwards.emplace_back(line);
            static_cast<void>(kv::KeyOfRecordLine(line));
        }
    }
    Check(backwards == LinesBackwards(bytes));
    return 0;
}
