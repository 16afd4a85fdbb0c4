// A checksum list in the format sha256sum writes and checks ("<64 hex>  <Name>.bin", or " *<Name>.bin"
// for binary mode): the firmware a line has released. A run writes an image only when its SHA-256 is the
// one its line gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// The text of a release's small file (a checksum list, its signature, a key), read as data: a regular file
// of at most 1 MB (a list of every image is under 2 KB), opened without waiting, so that a FIFO or a
// device put in its place is refused at once rather than waited on or read without end.
struct ReleaseFileText {
    std::string Text;
    std::string Problem; // "cannot be read", "not a regular file", "larger than 1 MB"
};
ReleaseFileText ReadReleaseFile(const std::filesystem::path& file);

// The list a run is bound to: `given` when not empty, else <folder>/SHA256SUMS when the firmware comes
// from a folder that has one; empty for none.
std::filesystem::path FirmwareSumsPath(const std::filesystem::path& folder,
                                       const std::filesystem::path& given);

// How an image stands against the list.
enum class SumsVerdict { Ok, Mismatch, NotListed };
inline constexpr std::size_t SumsVerdictCount = static_cast<std::size_t>(SumsVerdict::NotListed) + 1;

class FirmwareSums {
public:
    // Parses the text of the list named `file` (the name is only for messages) as sha256sum -c reads it:
    // blank lines are skipped, CRLF line ends allowed, "./X.bin" names X.bin and a repeated line counts
    // once. The first malformed line, or a name given two different hashes, makes the whole list unusable
    // ("<file>:<line>: <what>" in Problem()).
    static FirmwareSums Parse(std::string_view text, const std::string& file);
    // Reads and parses the file; a file that cannot be read is a problem too.
    static FirmwareSums Load(const std::filesystem::path& file);
    // A list named `file` that cannot be used, for `problem`.
    static FirmwareSums Unusable(const std::string& file, std::string problem);

    const std::string& File() const { return Path; }
    // The SHA-256 of the list's text in lower-case hex (what sha256sum prints for the file): which release
    // is in use. Empty for a list that cannot be used.
    const std::string& Sha256() const { return Digest; }
    // Why the list cannot be used; empty when it can.
    const std::string& Problem() const { return Fault; }
    // The lower-case hex the list gives for the file name ("ImageQ87B.bin"); empty when it has no line.
    std::string Expected(std::string_view fileName) const;
    SumsVerdict Judge(std::string_view fileName, std::string_view actualHex) const;
    // Empty when the bytes are the listed ones; otherwise a line naming the file, the expected and the
    // actual hash.
    std::string Check(std::string_view fileName, std::span<const std::uint8_t> bytes) const;

private:
    std::string Path;
    std::string Fault;
    std::string Digest;
    std::vector<std::pair<std::string, std::string>> Lines; // file name, lower-case hex
};

} // namespace kv
