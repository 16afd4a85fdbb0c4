// The per-user settings store: keys holding string and 32-bit number values, kept in a REGEDIT4-style
// text file that people can read and edit. Every write rewrites the file atomically (temporary file,
// then rename), so a crash never leaves it half written; a damaged file reads as empty values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kv {

class Registry {
public:
    // The file: $KVUPLOADER_CONFIG_HOME/registry.reg, else $XDG_CONFIG_HOME/kvuploader/registry.reg,
    // else ~/.config/kvuploader/registry.reg.
    static std::filesystem::path DefaultPath();

    explicit Registry(std::filesystem::path file) : File(std::move(file)) {}

    // Key paths are written as in the file, e.g. L"HKEY_CURRENT_USER\\Software\\Fennick Systems".
    // Key names compare without regard to case, as value names do.
    bool CreateKey(const std::wstring& key);
    bool KeyExists(const std::wstring& key) const;
    std::optional<std::wstring> ReadString(const std::wstring& key, const std::wstring& name) const;
    std::optional<std::uint32_t> ReadDword(const std::wstring& key, const std::wstring& name) const;
    bool WriteString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
    bool WriteDword(const std::wstring& key, const std::wstring& name, std::uint32_t value);

    const std::filesystem::path& Path() const { return File; }

private:
    std::filesystem::path File;
};

} // namespace kv
