// The per-user settings store: keys holding string and 32-bit number values, kept in a REGEDIT4-style
// text file that people can read and edit (UTF-8, or a UTF-16LE "Windows Registry Editor Version 5.00"
// export, which stays UTF-16LE). Every write rewrites the file atomically (temporary file, then rename;
// through a symbolic link to the file it names), so a crash never leaves it half written; a damaged file
// reads as empty values. Only a changed value writes: creating a key, or writing the value a key
// already holds, leaves the file as it is.
//
// A file that must not be rewritten (not a regular file, larger than 1 MiB, not text in an encoding we
// read, or one that cannot be read at all: a folder, an unreadable file, a symbolic link loop) is never
// touched, and neither is one that cannot be written: the settings then live in memory for the rest of
// this object's life, and Warning() says why. One object may be used from several threads.
//
// The operations keep the registry's yes/no results (CRegKey turns them into its result codes).
#pragma once

#include "platform/UserFolders.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The key that holds this program's own settings.
inline constexpr wchar_t ProgramKey[] = L"HKEY_CURRENT_USER\\Software\\KvUploader";

class Registry {
public:
    // The file: $KVUPLOADER_CONFIG_HOME/registry.reg, else kvuploader/registry.reg in the user's
    // configuration home (UserFolders.h), or why there is none.
    static UserPath DefaultPath(const EnvironmentLookup& environment = ProcessEnvironment);

    explicit Registry(std::filesystem::path file) : File(std::move(file)) {}

    // Key paths are written as in the file, e.g. L"HKEY_CURRENT_USER\\Software\\Fennick Systems".
    // Key names compare without regard to case, as value names do. A created key exists for this object
    // and reaches the file with its first value.
    [[nodiscard]] bool CreateKey(const std::wstring& key);
    [[nodiscard]] bool KeyExists(const std::wstring& key) const;
    [[nodiscard]] std::optional<std::wstring> ReadString(const std::wstring& key,
                                                         const std::wstring& name) const;
    [[nodiscard]] std::optional<std::uint32_t> ReadDword(const std::wstring& key,
                                                         const std::wstring& name) const;
    [[nodiscard]] bool WriteString(const std::wstring& key, const std::wstring& name,
                                   const std::wstring& value);
    [[nodiscard]] bool WriteDword(const std::wstring& key, const std::wstring& name, std::uint32_t value);

    const std::filesystem::path& Path() const { return File; }
    // Why the settings live in memory and the file is left alone, in one line naming the file; empty
    // while the file is used. Once set, it stays the same for this object's life.
    std::string Warning() const;
    // Only why the file is left alone ("cannot be written (Permission denied)"); empty while it is used.
    std::string InMemoryReason() const;

    // Why the file is left alone: a text of the window's language pack ("cannot be read (%ls)") and the
    // system's reason that fills it, if any.
    struct Problem {
        const char* Format = nullptr;
        std::string Detail;
    };

private:
    // The settings' text (UTF-8) with Lock held: from memory, or read from the file (which moves the
    // settings into memory when the file cannot be used).
    std::string CurrentText() const;
    // From now on the settings live in memory, starting from this text, and the file is left alone.
    void KeepInMemory(std::string text, const Problem& why) const;
    [[nodiscard]] bool Store(const std::wstring& key, const std::wstring& name, const std::string& valueLine);

    std::filesystem::path File;
    mutable std::mutex Lock;
    mutable std::optional<std::string> Memory; // guarded by Lock: set once the file must not be rewritten
    mutable Problem Why;                       // guarded by Lock
    std::vector<std::wstring> CreatedKeys;     // guarded by Lock: keys created but not in the file
};

} // namespace kv
