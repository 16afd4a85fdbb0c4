#include "platform/Registry.h"

#include "platform/AtomicFile.h"
#include "platform/DataFile.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
constexpr std::string_view Utf16Header = "Windows Registry Editor Version 5.00";
constexpr std::string_view DwordPrefix = "dword:";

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
        int digit = HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

LineInfo ParseLine(std::string_view raw) {
    std::string_view line = Trim(raw);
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

// The key itself, or a key below it.
bool IsKeyOrBelow(std::wstring_view candidate, std::wstring_view key) {
    return EqualsIgnoringCase(candidate, key) ||
           (candidate.size() > key.size() + 1 && candidate[key.size()] == L'\\' &&
            EqualsIgnoringCase(candidate.substr(0, key.size()), key));
}

Lookup Find(const std::vector<std::string>& lines, std::wstring_view key,
            std::optional<std::wstring_view> name) {
    Lookup found;
    bool inKey = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        LineInfo info = ParseLine(lines[i]);
        if (info.Type == LineInfo::Kind::Section) {
            inKey = info.Readable && EqualsIgnoringCase(info.Name, key);
            if (info.Readable && IsKeyOrBelow(info.Name, key))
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

// A larger file is no settings file of ours: it is neither read nor rewritten.
constexpr std::uintmax_t MaxFileSize = 1 << 20;

enum class Encoding { Utf8, Utf8WithMark, Utf16Le };

constexpr std::string_view Utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view Utf16LeMark = "\xFF\xFE";

// The settings file as read.
struct Contents {
    std::string Text;                 // UTF-8, without a byte order mark
    Encoding Stored = Encoding::Utf8; // how a write stores it again
    Registry::Problem Unusable;       // why the file must not be rewritten; no Format when it may be
};

// UTF-16LE without its byte order mark to UTF-8; nullopt for an odd length or an unpaired surrogate.
std::optional<std::string> FromUtf16Le(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::wstring text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return std::nullopt;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            i += 2;
            char32_t low = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i]) |
                                                      static_cast<unsigned char>(bytes[i + 1]) << 8
                                                : 0;
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        text += static_cast<wchar_t>(unit);
    }
    return WideToAnsi(text);
}

std::string ToUtf16Le(std::string_view utf8) {
    std::string bytes;
    auto put = [&bytes](char32_t unit) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    };
    for (wchar_t c : AnsiToWide(utf8)) {
        char32_t code = static_cast<char32_t>(c);
        if (code >= 0x10000) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

// Reads the text in the encodings we write back: UTF-8 (with or without a byte order mark) and UTF-16LE
// with its mark. Anything else, or text holding a null character, counts as binary.
bool Decode(const std::string& raw, Contents& contents) {
    std::optional<std::string> text;
    if (raw.starts_with(Utf16LeMark) && !raw.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        contents.Stored = Encoding::Utf16Le;
        text = FromUtf16Le(std::string_view(raw).substr(Utf16LeMark.size()));
    } else if (raw.starts_with(Utf8Mark)) {
        contents.Stored = Encoding::Utf8WithMark;
        text = raw.substr(Utf8Mark.size());
    } else {
        text = raw;
    }
    if (!text || text->find('\0') != std::string::npos || !IsValidUtf8(*text))
        return false;
    contents.Text = std::move(*text);
    return true;
}

std::string Encode(const std::string& text, Encoding encoding) {
    switch (encoding) {
    case Encoding::Utf8WithMark:
        return std::string(Utf8Mark) + text;
    case Encoding::Utf16Le:
        return std::string(Utf16LeMark) + ToUtf16Le(text);
    case Encoding::Utf8:
        break;
    }
    return text;
}

Registry::Problem CannotBeRead(int error) {
    return {MarkText("kv::CoreTexts", "cannot be read (%ls)"), SystemText(error)};
}

Registry::Problem CannotBeWritten(int error) {
    return {MarkText("kv::CoreTexts", "cannot be written (%ls)"), SystemText(error)};
}

// Reads the file without waiting on it (a FIFO or a device is never opened) and without reading more
// than MaxFileSize bytes. A file that is not there reads as empty and may be written.
Contents Load(const std::filesystem::path& file) {
    Contents contents;
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno != ENOENT)
            contents.Unusable = CannotBeRead(errno); // a symbolic link loop, a path through a file
        return contents;
    }
    if (S_ISDIR(status.st_mode)) {
        contents.Unusable = {MarkText("kv::CoreTexts", "is a folder"), {}};
        return contents;
    }
    UniqueFd fd(S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= MaxFileSize
                    ? ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)
                    : -1);
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        if (!S_ISREG(status.st_mode))
            contents.Unusable = {MarkText("kv::CoreTexts", "is not a regular file"), {}};
        else if (static_cast<std::uintmax_t>(status.st_size) > MaxFileSize)
            contents.Unusable = {MarkText("kv::CoreTexts", "is larger than 1 MiB"), {}};
        else
            contents.Unusable = CannotBeRead(errno);
        return contents;
    }
    // One byte beyond the largest file tells it from a larger one, whatever its size read before.
    std::string raw;
    if (const OsResult read = ReadUpTo(fd.Get(), MaxFileSize + 1, raw); !read) {
        contents.Unusable = CannotBeRead(read.Error);
        return contents;
    }
    if (raw.size() > MaxFileSize) {
        contents.Unusable = {MarkText("kv::CoreTexts", "is larger than 1 MiB"), {}};
        return contents;
    }
    if (!Decode(raw, contents)) {
        contents.Unusable = {MarkText("kv::CoreTexts",
                                      "is not text in an encoding this program reads (UTF-8, or "
                                      "UTF-16LE with a byte order mark)"),
                             {}};
        contents.Text = std::move(raw); // what can be read of it still counts
    }
    return contents;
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
OsResult MakeFolder(const std::filesystem::path& folder) {
    std::filesystem::path path;
    for (const std::filesystem::path& part : folder) {
        path /= part;
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return OsResult::Failed("mkdir");
    }
    return {};
}

// Where a write goes: the file itself or, for a symbolic link (or a chain of them), the file it names,
// so that the link stays a link.
std::filesystem::path WriteTarget(const std::filesystem::path& file) {
    std::filesystem::path target = file;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(target, error)))
            break;
        std::filesystem::path next = std::filesystem::read_symlink(target, error);
        if (error)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// The file's permission bits, kept when it is replaced; 0600 for a new file.
mode_t ModeOf(const std::filesystem::path& file) {
    struct stat old {};
    return ::stat(file.c_str(), &old) == 0 ? old.st_mode & 07777 : 0600;
}

// The text with the value line set, every other line kept as it was; nullopt when the value already
// holds that data, so nothing needs writing. New lines follow the file's line ends.
std::optional<std::string> SetValue(const std::string& text, Encoding encoding, const std::wstring& key,
                                    const std::wstring& name, const std::string& valueLine) {
    std::vector<std::string> lines = SplitLines(text);
    const std::string end = !lines.empty() && lines.front().ends_with('\r') ? "\r" : "";
    const std::string_view header = encoding == Encoding::Utf16Le ? Utf16Header : Header;
    if (lines.empty() || (Trim(lines.front()) != Header && Trim(lines.front()) != Utf16Header))
        lines.insert(lines.begin(), {std::string(header) + end, end});

    Lookup found = Find(lines, key, name);
    if (found.ValueLine) {
        if (ReadData(ParseLine(lines[*found.ValueLine]).Data) == ReadData(ParseLine(valueLine).Data))
            return std::nullopt;
        lines[*found.ValueLine] = valueLine + end;
    } else if (found.InsertAfter) { // the key has a section: the value joins its end
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*found.InsertAfter) + 1, valueLine + end);
    } else {
        if (!Trim(lines.back()).empty())
            lines.push_back(end);
        lines.push_back('[' + WideToAnsi(key) + ']' + end);
        lines.push_back(valueLine + end);
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + '\n';
    return out;
}

} // namespace

UserPath Registry::DefaultPath(const EnvironmentLookup& environment) {
    if (const char* home = environment("KVUPLOADER_CONFIG_HOME"); home && *home)
        return {std::filesystem::path(home) / "registry.reg", {}};
    UserPath config = UserHomeFolder(UserHome::Config, environment);
    if (!config.Problem.empty())
        return config;
    return {config.Path / "kvuploader" / "registry.reg", {}};
}

std::string Registry::CurrentText() const {
    if (Memory)
        return *Memory;
    Contents contents = Load(File);
    if (contents.Unusable.Format) {
        KeepInMemory(std::move(contents.Text), contents.Unusable);
        return *Memory;
    }
    return std::move(contents.Text);
}

void Registry::KeepInMemory(std::string text, const Problem& why) const {
    Memory = std::move(text);
    Why = why;
}

bool Registry::CreateKey(const std::wstring& key) {
    if (key.empty() || !FitsOnLine(key))
        return false;
    std::lock_guard<std::mutex> hold(Lock);
    if (!Find(SplitLines(CurrentText()), key, std::nullopt).KeyExists)
        CreatedKeys.push_back(key);
    return true;
}

bool Registry::KeyExists(const std::wstring& key) const {
    if (key.empty())
        return false;
    std::lock_guard<std::mutex> hold(Lock);
    for (const std::wstring& created : CreatedKeys) {
        if (IsKeyOrBelow(created, key))
            return true;
    }
    return Find(SplitLines(CurrentText()), key, std::nullopt).KeyExists;
}

namespace {

std::optional<ValueData> ValueIn(const std::string& text, const std::wstring& key, const std::wstring& name) {
    std::vector<std::string> lines = SplitLines(text);
    Lookup found = Find(lines, key, name);
    if (!found.ValueLine)
        return std::nullopt;
    return ReadData(ParseLine(lines[*found.ValueLine]).Data);
}

// The value `name` of `key` in `text` when it holds a T (a string or a dword).
template <typename T>
std::optional<T> ValueOfType(const std::string& text, const std::wstring& key, const std::wstring& name) {
    std::optional<ValueData> value = ValueIn(text, key, name);
    if (!value || !std::holds_alternative<T>(*value))
        return std::nullopt;
    return std::get<T>(*value);
}

} // namespace

std::optional<std::wstring> Registry::ReadString(const std::wstring& key, const std::wstring& name) const {
    std::lock_guard<std::mutex> hold(Lock);
    return ValueOfType<std::wstring>(CurrentText(), key, name);
}

std::optional<std::uint32_t> Registry::ReadDword(const std::wstring& key, const std::wstring& name) const {
    std::lock_guard<std::mutex> hold(Lock);
    return ValueOfType<std::uint32_t>(CurrentText(), key, name);
}

bool Registry::WriteString(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
    return FitsOnLine(value) && Store(key, name, Quote(name) + "=" + Quote(value));
}

bool Registry::WriteDword(const std::wstring& key, const std::wstring& name, std::uint32_t value) {
    char data[16];
    std::snprintf(data, sizeof data, "%08x", value);
    return Store(key, name, Quote(name) + "=" + std::string(DwordPrefix) + data);
}

std::string Registry::InMemoryReason() const {
    std::lock_guard<std::mutex> hold(Lock);
    if (!Why.Format)
        return {};
    // Made when asked, so that it follows the window's language pack, which is loaded after the first read.
    return WideToAnsi(
        FormatText(LocalText("kv::CoreTexts", Why.Format).c_str(), AnsiToWide(Why.Detail).c_str()));
}

std::string Registry::Warning() const {
    const std::string why = InMemoryReason();
    if (why.empty())
        return {};
    return WideToAnsi(FormatText(
        LocalText(
            "kv::CoreTexts",
            "the settings file %ls %ls: it is left as it is, and settings are kept in memory for this run")
            .c_str(),
        AnsiToWide(File.string()).c_str(), AnsiToWide(why).c_str()));
}

// Read-modify-write of the file under the folder's lock, which serialises writers of this file, also
// between processes; readers need no lock.
bool Registry::Store(const std::wstring& key, const std::wstring& name, const std::string& valueLine) {
    if (File.empty() || key.empty() || !FitsOnLine(key) || !FitsOnLine(name))
        return false;
    std::lock_guard<std::mutex> hold(Lock);
    if (Memory) {
        Memory = SetValue(*Memory, Encoding::Utf8, key, name, valueLine).value_or(*Memory);
        return true;
    }
    // From here on a file that cannot be saved keeps the settings in memory, changed: the run goes on
    // with them, and the warning says so once.
    const auto keep = [&](const std::string& text, const Problem& why) {
        KeepInMemory(SetValue(text, Encoding::Utf8, key, name, valueLine).value_or(text), why);
        return true;
    };
    const std::filesystem::path target = WriteTarget(File);
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    OsResult opened = MakeFolder(folder);
    UniqueFd folderFd(opened ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    if (opened && !folderFd.IsOpen())
        opened = OsResult::Failed("open");
    if (!opened)
        return keep(Load(target).Text, CannotBeWritten(opened.Error));
    while (::flock(folderFd.Get(), LOCK_EX) != 0 && errno == EINTR) {
    }

    Contents contents = Load(target);
    if (contents.Unusable.Format) // an existing file that cannot be read is never replaced
        return keep(contents.Text, contents.Unusable);
    std::optional<std::string> changed = SetValue(contents.Text, contents.Stored, key, name, valueLine);
    if (!changed)
        return true;
    if (OsResult written = WriteFileAtomically(target, Encode(*changed, contents.Stored), ModeOf(target));
        !written)
        return keep(contents.Text, CannotBeWritten(written.Error));
    return true;
}

} // namespace kv
