/*
 * Reads a release's small text files under size and type limits, finds the checksum list a run
 * uses, and turns the list's text into name and hash pairs. Load reads the file with
 * ReadReleaseFile and hands the text to Parse, while Unusable builds a list that carries only its
 * name and a fault. Once a list is built, Expected, Judge and Check look names up in Lines. Check
 * refuses every file while Fault is set.
 */
#include "update/FirmwareSums.h"

#include "platform/UniqueFd.h"
#include "update/Sha256.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// A SHA-256 digest is this many hex characters, so a well-formed line needs at least this many
// plus two separators plus one name character.
constexpr std::size_t HexLength = 64;
// The limit is 1 << 20 = 1048576 bytes, and the read stops as soon as the text grows past it.
constexpr std::size_t LongestReleaseFile = 1 << 20;

bool IsHex(std::string_view text) {
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Each character goes through unsigned char, so bytes above 127 never reach tolower as negative
// values.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

} // namespace

ReleaseFileText ReadReleaseFile(const std::filesystem::path& file) {
    ReleaseFileText read;
    // O_NONBLOCK keeps open from waiting on a FIFO that has no writer, and the S_ISREG check below
    // then refuses it.
    UniqueFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    // A failed open or fstat leaves Problem set, so the loop below never runs and the clear at the
    // end still empties Text.
    if (!fd.IsOpen() || fstat(fd.Get(), &status) != 0)
        read.Problem = "cannot be read";
    else if (!S_ISREG(status.st_mode))
        read.Problem = "not a regular file";
    char buffer[16384];
    while (read.Problem.empty()) {
        // End of file (got == 0) is the only way out that returns the text, and an EINTR simply
        // reads again.
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got == 0)
            return read;
        if (got < 0 && errno != EINTR)
            read.Problem = "cannot be read";
        else if (got > 0)
            read.Text.append(buffer, static_cast<std::size_t>(got));
        // The size is checked after each append, so a 1048577-byte file is refused once its last
        // chunk lands.
        if (read.Text.size() > LongestReleaseFile)
            read.Problem = "larger than 1 MB";
    }
    // Every path that sets Problem ends here, so a refused file never returns partial text.
    read.Text.clear();
    return read;
}

std::filesystem::path FirmwareSumsPath(const std::filesystem::path& folder,
                                       const std::filesystem::path& given) {
    // An explicit path wins even when the folder has a list, and with neither a path nor a folder
    // the result is empty.
    if (!given.empty() || folder.empty())
        return given;
    std::error_code error;
    // An error from exists counts as no list, so an unreadable folder gives an empty path rather
    // than a fault.
    return std::filesystem::exists(folder / "SHA256SUMS", error) ? folder / "SHA256SUMS"
                                                                 : std::filesystem::path();
}

FirmwareSums FirmwareSums::Parse(std::string_view text, const std::string& file) {
    FirmwareSums sums;
    sums.Path = file;
    // The whole text is kept because the loop consumes `text`, and the digest must cover the exact
    // bytes, CRs and blank lines included.
    const std::string_view whole = text;
    // Blank lines are counted too, so the number in a fault message is the file's own line number.
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is taken as it stands, and a trailing newline leaves the
        // text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos)
            continue;
        // "<hex><space><space or *><name>"
        bool wellFormed = line.size() > HexLength + 2 && IsHex(line.substr(0, HexLength)) &&
                          line[HexLength] == ' ' &&
                          (line[HexLength + 1] == ' ' || line[HexLength + 1] == '*');
        // For 64 hex digits, a space, '*' and "./Q.bin", the name starts at index 66 as "./Q.bin"
        // and becomes "Q.bin" below.
        std::string name(wellFormed ? line.substr(HexLength + 2) : std::string_view());
        // sha256sum ./*.bin and find -exec sha256sum name the files "./X.bin"; sha256sum -c opens the same
        // file as for "X.bin".
        while (name.starts_with("./"))
            name.erase(0, 2);
        // The hex is lower-cased so that a list written in upper case matches the lower-case hex
        // Sha256Hex produces.
        std::string hex = wellFormed ? Lower(line.substr(0, HexLength)) : std::string();
        // The name is looked up before it is added, so both a conflicting line and a repeated line
        // are found against earlier lines.
        std::string listed = sums.Expected(name);
        std::string problem;
        // A name made only of "./" prefixes ends up empty here and is refused like a malformed
        // line.
        if (!wellFormed || name.empty())
            problem = "not a checksum line (\"<64 hex digits>  <Name>.bin\")";
        else if (!listed.empty() && listed != hex)
            problem = name + " is listed twice with different hashes";
        if (!problem.empty()) {
            // The first bad line ends parsing: Lines is emptied and Digest stays empty, so nothing
            // from a rejected list can match.
            sums.Fault = file + ":" + std::to_string(number) + ": " + problem;
            sums.Lines.clear();
            return sums;
        }
        // A line repeated word for word (lists joined with cat) says nothing new.
        if (listed.empty())
            sums.Lines.emplace_back(std::move(name), std::move(hex));
    }
    // The hash covers the whole input, so two lists that differ only in line ends or blank lines
    // get different digests.
    sums.Digest = Sha256Hex({std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size())});
    return sums;
}

FirmwareSums FirmwareSums::Load(const std::filesystem::path& file) {
    const ReleaseFileText read = ReadReleaseFile(file);
    if (!read.Problem.empty())
        return Unusable(file.string(), file.string() + ": " + read.Problem);
    return Parse(read.Text, file.string());
}

FirmwareSums FirmwareSums::Unusable(const std::string& file, std::string problem) {
    FirmwareSums sums;
    sums.Path = file;
    sums.Fault = std::move(problem);
    return sums;
}

// This is a linear search, and Parse stores each name once, so the first match is the only one.
std::string FirmwareSums::Expected(std::string_view fileName) const {
    for (const auto& [name, hex] : Lines)
        if (name == fileName)
            return hex;
    return {};
}

// actualHex is compared exactly as given, so it must be lower-case hex to count as Ok.
SumsVerdict FirmwareSums::Judge(std::string_view fileName, std::string_view actualHex) const {
    std::string expected = Expected(fileName);
    if (expected.empty())
        return SumsVerdict::NotListed;
    return expected == actualHex ? SumsVerdict::Ok : SumsVerdict::Mismatch;
}

std::string FirmwareSums::Check(std::string_view fileName, std::span<const std::uint8_t> bytes) const {
    // An unusable list rejects every file with its own fault text.
    if (!Fault.empty())
        return Fault;
    std::string actual = Sha256Hex({bytes});
    std::string expected = Expected(fileName);
    if (expected == actual)
        return {};
    std::string file(fileName);
    if (expected.empty())
        return file + " has no line in " + Path + " (actual SHA-256 " + actual + ")";
    return file + ": expected SHA-256 " + expected + " (" + Path + "), actual " + actual;
}

} // namespace kv
