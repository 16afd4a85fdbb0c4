// CRegKey: one open key of the per-user settings store, with the result codes of the platform's registry
// calls (0 for success). The settings key (GetPortOfMonitor) reads its value through it.
#pragma once

#include "platform/Registry.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kv {

// Result codes, numbered as the platform's registry calls number them (Success is 0).
enum class RegResult : long {
    Success = 0,
    FileNotFound = 2,
    AccessDenied = 5,
    InvalidHandle = 6,
    MoreData = 234
};

class CRegKey {
public:
    // The largest value ReadString takes, in bytes of UTF-16 text with its terminating null.
    static constexpr std::size_t BufferBytes = 200;

    explicit CRegKey(Registry& registry) : Store(registry) {}
    virtual ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    // Opens parentKeyName\subKeyName (e.g. L"HKEY_CURRENT_USER", L"Software\\Fennick Systems"),
    // creating it when absent (in the store; the file gets the key with its first value).
    [[nodiscard]] RegResult OpenOrCreate(const std::wstring& parentKeyName, const std::wstring& subKeyName);
    void Close() { Handle.reset(); }
    // On success the text read, up to its first null character; on any failure the empty text.
    [[nodiscard]] RegResult ReadString(const std::wstring& valueName, std::wstring& out) const;

private:
    Registry& Store;
    std::wstring SubKeyName;
    std::optional<std::wstring> Handle; // the full path of the open key; empty when closed
};

} // namespace kv
