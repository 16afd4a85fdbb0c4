/*
 * Opens a firmware file from a folder and refuses it unless it is a regular file of exactly the
 * layout's length. It then reads the file whole and checks each record's segment byte; any problem
 * leaves the result with no bytes and the reason.
 */
#include "update/FirmwareFile.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

std::string WrongLength(std::uintmax_t length, const FirmwareLayout& layout) {
    return "length " + std::to_string(length) + " bytes, expected " + std::to_string(layout.Length);
}

// Why the bytes do not fit the layout ("length 57791 bytes, expected 57792", "record 165 (byte ...) has
// segment byte 24, expected 25 ..."), or nullopt when they do.
std::optional<std::string> FirmwareMisfit(const FirmwareLayout& layout, std::span<const std::uint8_t> bytes) {
    // The length is checked first, and LayoutsAreConsistent keeps every record's first byte below
    // Length, so the indexing below stays inside the bytes. A raw stream has no records and passes
    // on length alone.
    if (bytes.size() != layout.Length)
        return WrongLength(bytes.size(), layout);
    for (std::uint32_t record = 0; record < layout.HighRecords + layout.LowRecords; ++record) {
        // For ImageQ31A, records 0 to 114 expect 25, and record 115, at byte 14835, is the first
        // to expect 24.
        std::uint8_t expected = record < layout.HighRecords ? SegmentHigh : SegmentLow;
        std::uint8_t found = bytes[record * RecordSize];
        if (found != expected)
            return "record " + std::to_string(record) + " (byte " + std::to_string(record * RecordSize) +
                   ") has segment byte " + std::to_string(found) + ", expected " + std::to_string(expected) +
                   " (" + std::to_string(layout.HighRecords) + " records of 25, then " +
                   std::to_string(layout.LowRecords) + " of 24)";
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path FirmwareFilePath(const std::filesystem::path& folder, const FirmwareLayout& layout) {
    return folder / (std::string(layout.Name) + ".bin");
}

FirmwareFile LoadFirmwareFile(const std::filesystem::path& folder, const FirmwareLayout& layout) {
    FirmwareFile file;
    // Non-blocking, so that a FIFO or a device in the folder never holds the program up.
    UniqueFd fd(
        ::open(FirmwareFilePath(folder, layout).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.IsOpen()) {
        file.Problem = errno == ENOENT || errno == ENOTDIR
                           ? "the file is missing"
                           : std::string("cannot be read: ") + std::strerror(errno);
        return file;
    }
    struct stat status {};
    // fstat on the open descriptor checks the very file that is read, and the size check comes
    // before any buffer is sized.
    if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        file.Problem = "not a regular file";
    } else if (static_cast<std::uintmax_t>(status.st_size) != layout.Length) {
        file.Problem = WrongLength(static_cast<std::uintmax_t>(status.st_size), layout);
    } else {
        file.Bytes.resize(layout.Length);
        std::size_t done = 0;
        while (done < file.Bytes.size()) {
            // read may return fewer bytes than asked, so it loops; zero before the end means the
            // file shrank after fstat.
            ssize_t n = ::read(fd.Get(), file.Bytes.data() + done, file.Bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                file.Problem =
                    n < 0 ? std::string("cannot be read: ") + std::strerror(errno) : "shorter than it was";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (file.Problem.empty())
            file.Problem = FirmwareMisfit(layout, file.Bytes).value_or("");
    }
    // Bytes is cleared on any problem, so empty bytes always go with a set Problem.
    if (!file.Problem.empty())
        file.Bytes.clear();
    return file;
}

} // namespace kv
