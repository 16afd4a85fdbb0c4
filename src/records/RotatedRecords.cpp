/*
 * Finds the files a rotation made of a records file and searches them for records by id.
 * RotatedRecordsFiles lists the records file's folder, keeping regular files whose names match the
 * rotated patterns and that changed at or after `since`, newest first. IsCompressed checks gzip's
 * two magic bytes, and FindCompressedRecords streams a file through zlib line by line, keeping the
 * lines whose record id was asked for. Both readers open through OpenRegular, so a FIFO or device
 * is never waited on or read.
 */
#include "records/RotatedRecords.h"

#include "platform/UniqueFd.h"
#include "records/UnitRecord.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <zlib.h>

namespace kv {

namespace {

// "<name>.<digits>" or "<name>-<digits>", either with ".gz".
bool IsRotatedName(const std::string& candidate, const std::string& name) {
    // At least one character must follow the separator. For name "records.jsonl", the candidate
    // "records.jsonl.2.gz" leaves rest "2", all digits, so it matches; "records.jsonl.gz" leaves
    // rest "gz", which is no digits, so it fails.
    if (candidate.size() <= name.size() + 1 || !candidate.starts_with(name) ||
        (candidate[name.size()] != '.' && candidate[name.size()] != '-'))
        return false;
    std::string_view rest = std::string_view(candidate).substr(name.size() + 1);
    if (rest.ends_with(".gz"))
        rest.remove_suffix(3);
    return !rest.empty() && std::all_of(rest.begin(), rest.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// A regular file opened for reading without waiting; none for anything else.
UniqueFd OpenRegular(const std::filesystem::path& file) {
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // A failed fstat or a file that is not regular closes the descriptor, so callers see one that
    // is not open.
    if (fd.IsOpen() && (fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)))
        fd.Reset();
    return fd;
}

} // namespace

std::vector<std::filesystem::path> RotatedRecordsFiles(const std::string& recordsPath, std::time_t since) {
    // Made absolute so that a bare name such as "records.jsonl" has a parent to list instead of an
    // empty path.
    const std::filesystem::path records = std::filesystem::absolute(recordsPath);
    const std::string name = records.filename().string();
    std::vector<std::pair<std::time_t, std::filesystem::path>> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(records.parent_path(), error)) {
        struct stat status {};
        if (!IsRotatedName(entry.path().filename().string(), name) ||
            stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_mtime < since)
            continue;
        found.emplace_back(status.st_mtime, entry.path());
    }
    // std::sort is not stable, so files with equal mtimes come in no set order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::filesystem::path> files;
    for (auto& [time, file] : found)
        files.push_back(std::move(file));
    return files;
}

bool IsCompressed(const std::filesystem::path& file) {
    const UniqueFd fd = OpenRegular(file);
    unsigned char magic[2] = {};
    // A file shorter than two bytes, or one that cannot be read, counts as plain.
    return fd.IsOpen() && pread(fd.Get(), magic, sizeof magic, 0) == 2 && magic[0] == 0x1f &&
           magic[1] == 0x8b;
}

void FindCompressedRecords(const std::filesystem::path& file, const std::set<std::string>& ids,
                           std::map<std::string, std::string>& found) {
    UniqueFd fd = OpenRegular(file);
    if (!fd.IsOpen())
        return;
    // gzdopen also reads a file that is not gzip as it is, which is how plain files pass through
    // here.
    std::unique_ptr<gzFile_s, decltype(&gzclose)> input(gzdopen(fd.Get(), "rb"), &gzclose);
    if (!input)
        return;
    // The descriptor is released only after gzdopen succeeds: on failure UniqueFd still closes it,
    // and after success only gzclose does, so it is never closed twice.
    static_cast<void>(fd.Release()); // gzclose closes it now
    std::string line;
    bool tooLong = false;
    char buffer[64 * 1024];
    for (int got; (got = gzread(input.get(), buffer, sizeof buffer)) > 0;) {
        for (std::string_view rest(buffer, static_cast<std::size_t>(got)); !rest.empty();) {
            const std::size_t newline = rest.find('\n');
            const std::string_view piece = rest.substr(0, newline);
            // Once a line passes LongestRecordLine, its later pieces are not appended until its
            // newline, where the flag and the line are reset.
            tooLong = tooLong || line.size() + piece.size() > LongestRecordLine;
            if (!tooLong)
                line.append(piece);
            if (newline == std::string_view::npos)
                break;
            rest.remove_prefix(newline + 1);
            if (const std::optional<RecordKey> key = tooLong ? std::nullopt : KeyOfRecordLine(line);
                key && ids.count(key->RecordId) != 0)
                found.emplace(key->RecordId, line);
            line.clear();
            tooLong = false;
        }
    }
}

} // namespace kv
