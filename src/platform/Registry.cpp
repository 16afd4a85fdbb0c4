#include "platform/Registry.h"

#include "platform/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

namespace kv {

namespace {

constexpr std::string_view Header = "REGEDIT4";
constexpr std::string_view DwordPrefix = "dword:";

// Closes a POSIX file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return Fd; }
    // Closes now and reports whether the close succeeded (it can report a late write error).
    bool Close() { return ::close(std::exchange(Fd, -1)) == 0; }

private:
    int Fd;
};

bool IsValidUtf8(std::string_view bytes) {
    return WideToAnsi(AnsiToWide(bytes)) == bytes;
}

std::string_view Trim(std::string_view s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

using ValueData = std::variant<std::wstring, std::uint32_t>;

// What one line of the file says. Lines that cannot be read count as Other and are ignored.
struct LineInfo {
    enum class Kind { Other, Section, Value } Type = Kind::Other;
    bool Readable = false; // for a section: its key name could be read
    std::wstring Name;     // key path of a section, name of a value
    std::string_view Data; // a value's data as written, read only when it is asked for
};

// Reads a quoted text starting at s[pos] == '"', undoing the \\ and \" escapes; pos ends after the
// closing quote. Any other escape, or a missing closing quote, makes the text unreadable.
std::optional<std::string> ReadQuoted(std::string_view s, std::size_t& pos) {
    if (pos >= s.size() || s[pos] != '"')
        return std::nullopt;
    std::string out;
    for (++pos; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos == s.size() || (s[pos] != '\\' && s[pos] != '"'))
                return std::nullopt;
            c = s[pos];
        }
        out += c;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ReadDwordData(std::string_view s) {
    if (s.size() != DwordPrefix.size() + 8)
        return std::nullopt;
    if (!EqualsIgnoringCase(AnsiToWide(s.substr(0, DwordPrefix.size())), AnsiToWide(DwordPrefix)))
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : s.substr(DwordPrefix.size())) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// The file's first line may begin with a UTF-8 byte order mark, left by some editors.
std::string_view StripByteOrderMark(std::string_view line) {
    return line.starts_with("\xEF\xBB\xBF") ? line.substr(3) : line;
}

LineInfo ParseLine(std::string_view raw, bool first) {
    std::string_view line = Trim(first ? StripByteOrderMark(raw) : raw);
    LineInfo info;
    if (line.starts_with('[')) {
        // A section line always starts a new key, so that the values after a damaged key name are not
        // taken for values of the key before it.
        info.Type = LineInfo::Kind::Section;
        if (line.size() > 2 && line.back() == ']' && IsValidUtf8(line)) {
            info.Readable = true;
            info.Name = AnsiToWide(line.substr(1, line.size() - 2));
        }
        return info;
    }
    std::size_t pos = 0;
    std::optional<std::string> name = ReadQuoted(line, pos);
    if (!name || pos >= line.size() || line[pos] != '=' || !IsValidUtf8(*name))
        return info;
    info.Type = LineInfo::Kind::Value;
    info.Name = AnsiToWide(*name);
    info.Data = line.substr(pos + 1);
    return info;
}

// A value's data: a quoted text or dword:XXXXXXXX; nullopt when it cannot be read.
std::optional<ValueData> ReadData(std::string_view data) {
    if (!data.starts_with('"')) {
        std::optional<std::uint32_t> number = ReadDwordData(data);
        return number ? std::optional<ValueData>(*number) : std::nullopt;
    }
    std::size_t pos = 0;
    std::optional<std::string> text = ReadQuoted(data, pos);
    if (!text || pos != data.size() || !IsValidUtf8(*text))
        return std::nullopt;
    return AnsiToWide(*text);
}

// The file's lines, without their line ends.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// Where a key and one of its values stand in the file.
struct Lookup {
    bool KeyExists = false;               // a section of the key, or of a key below it
    std::optional<std::size_t> ValueLine; // the last readable line holding the value: it is the one in force
    std::optional<std::size_t> InsertAfter; // last non-blank line of the key's last section
};

Lookup Find(const std::vector<std::string>& lines, std::wstring_view key,
            std::optional<std::wstring_view> name) {
    Lookup found;
    const std::wstring below = std::wstring(key) + L'\\';
    bool inKey = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineInfo info = ParseLine(lines[i], i == 0);
        if (info.Type == LineInfo::Kind::Section) {
            inKey = info.Readable && EqualsIgnoringCase(info.Name, key);
            if (inKey || (info.Readable && info.Name.size() > below.size() &&
                          EqualsIgnoringCase(std::wstring_view(info.Name).substr(0, below.size()), below)))
                found.KeyExists = true;
        }
        if (!inKey)
            continue;
        if (!Trim(lines[i]).empty())
            found.InsertAfter = i;
        if (name && info.Type == LineInfo::Kind::Value && EqualsIgnoringCase(info.Name, *name) &&
            ReadData(info.Data))
            found.ValueLine = i;
    }
    return found;
}

// The whole file; empty when it does not exist, nullopt when it exists but cannot be read.
std::optional<std::string> ReadFile(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)); // never waits on a FIFO
    if (fd.Get() < 0)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<ValueData> ReadValue(const std::filesystem::path& file, const std::wstring& key,
                                   const std::wstring& name) {
    std::optional<std::string> text = ReadFile(file);
    if (!text)
        return std::nullopt;
    std::vector<std::string> lines = SplitLines(*text);
    Lookup found = Find(lines, key, name);
    if (!found.ValueLine)
        return std::nullopt;
    return ReadData(ParseLine(lines[*found.ValueLine], *found.ValueLine == 0).Data);
}

// Texts that the file cannot hold on one line are refused rather than written damaged.
bool FitsOnLine(const std::wstring& text) {
    return text.find_first_of(std::wstring(L"\r\n\0", 3)) == std::wstring::npos;
}

std::string Quote(const std::wstring& text) {
    std::string out = "\"";
    for (char c : WideToAnsi(text)) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Creates the folder and any missing parents, each readable by the user only.
bool MakeFolder(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const std::filesystem::path& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes the text to a temporary file beside the target, flushes it to disk and renames it over the
// target, so that a reader (or a crash at any moment) sees either the old or the new file, never a part.
bool ReplaceFile(const std::filesystem::path& file, int folderFd, const std::string& text) {
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0)
        return false;
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0)
        ::fchmod(fd.Get(), old.st_mode & 07777);
    bool written = WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    written = fd.Close() && written;
    if (!written || ::rename(temporary.c_str(), file.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    ::fsync(folderFd); // makes the rename itself durable
    return true;
}

// Read-modify-write of the file: sets the value line (or, without a name, only makes sure the key
// exists), keeping every other line as it was.
bool Store(const std::filesystem::path& file, const std::wstring& key, const std::wstring* name,
           const std::string& valueLine) {
    if (file.empty() || key.empty() || !FitsOnLine(key) || (name && !FitsOnLine(*name)))
        return false;
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    if (!MakeFolder(folder))
        return false;
    FileDescriptor folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd.Get() < 0)
        return false;
    // Serialises writers of this file, also between processes; readers need no lock.
    while (::flock(folderFd.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }

    std::optional<std::string> text = ReadFile(file);
    if (!text)
        return false; // an existing file that cannot be read is left alone rather than replaced
    std::vector<std::string> lines = SplitLines(*text);
    if (!lines.empty() && StripByteOrderMark(lines.front()).size() != lines.front().size())
        lines.front().erase(0, 3);
    if (lines.empty() || Trim(lines.front()) != Header)
        lines.insert(lines.begin(), {std::string(Header), std::string()});

    Lookup found = Find(lines, key, name ? std::optional<std::wstring_view>(*name) : std::nullopt);
    if (!name && found.KeyExists)
        return true;
    if (found.ValueLine) {
        lines[*found.ValueLine] = valueLine;
    } else if (found.InsertAfter) { // the key has a section: the value joins its end
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*found.InsertAfter) + 1, valueLine);
    } else {
        if (!Trim(lines.back()).empty())
            lines.emplace_back();
        lines.push_back(WideToAnsi(key).insert(0, 1, '[') + ']');
        if (name)
            lines.push_back(valueLine);
    }

    std::string out;
    for (const std::string& line : lines)
        out += line + '\n';
    return ReplaceFile(file, folderFd.Get(), out);
}

} // namespace

std::filesystem::path Registry::DefaultPath() {
    if (const char* home = std::getenv("KVUPLOADER_CONFIG_HOME"); home && *home)
        return std::filesystem::path(home) / "registry.reg";
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "kvuploader" / "registry.reg";
    std::filesystem::path home;
    if (const char* env = std::getenv("HOME"); env && *env) {
        home = env;
    } else {
        passwd entry{};
        passwd* result = nullptr;
        std::vector<char> buffer(16384);
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || !result)
            return {};
        home = result->pw_dir;
    }
    return home / ".config" / "kvuploader" / "registry.reg";
}

bool Registry::CreateKey(const std::wstring& key) {
    return KeyExists(key) || Store(File, key, nullptr, {});
}

bool Registry::KeyExists(const std::wstring& key) const {
    std::optional<std::string> text = ReadFile(File);
    return text && !key.empty() && Find(SplitLines(*text), key, std::nullopt).KeyExists;
}

std::optional<std::wstring> Registry::ReadString(const std::wstring& key, const std::wstring& name) const {
    std::optional<ValueData> value = ReadValue(File, key, name);
    if (!value || !std::holds_alternative<std::wstring>(*value))
        return std::nullopt;
    return std::get<std::wstring>(*value);
}

std::optional<std::uint32_t> Registry::ReadDword(const std::wstring& key, const std::wstring& name) const {
    std::optional<ValueData> value = ReadValue(File, key, name);
    if (!value || !std::holds_alternative<std::uint32_t>(*value))
        return std::nullopt;
    return std::get<std::uint32_t>(*value);
}

bool Registry::WriteString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    return FitsOnLine(value) && Store(File, key, &name, Quote(name) + "=" + Quote(value));
}

bool Registry::WriteDword(const std::wstring& key, const std::wstring& name, std::uint32_t value) {
    char data[16];
    std::snprintf(data, sizeof data, "%08x", value);
    return Store(File, key, &name, Quote(name) + "=" + std::string(DwordPrefix) + data);
}

} // namespace kv
