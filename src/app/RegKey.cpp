/*
 * Implements CRegKey over the settings store. OpenOrCreate joins parent and sub-key, creates that
 * key, and keeps its full path as the handle. ReadString reads through that path and refuses any
 * value that would not fit the fixed buffer, measured in UTF-16 units.
 */
#include "app/RegKey.h"

namespace kv {

namespace {

// The length of the text in UTF-16 code units: characters beyond the basic plane take two.
std::size_t Utf16Length(const std::wstring& text) {
    std::size_t units = 0;
    for (wchar_t c : text)
        units += static_cast<std::uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}

} // namespace

RegResult CRegKey::OpenOrCreate(const std::wstring& parentKeyName, const std::wstring& subKeyName) {
    // Closing first means a failed create leaves the key closed, so later reads report
    // InvalidHandle.
    Close();
    SubKeyName = subKeyName;
    std::wstring path = subKeyName.empty() ? parentKeyName : parentKeyName + L'\\' + subKeyName;
    if (!Store.CreateKey(path))
        return RegResult::AccessDenied;
    Handle = std::move(path);
    return RegResult::Success;
}

RegResult CRegKey::ReadString(const std::wstring& valueName, std::wstring& out) const {
    out.clear();
    if (!Handle)
        return RegResult::InvalidHandle;
    std::optional<std::wstring> value = Store.ReadString(*Handle, valueName);
    if (!value)
        return RegResult::FileNotFound;
    // With its null, the value must fit BufferBytes: 99 units need (99+1)*2 = 200 bytes and pass,
    // while 100 units need 202 and give MoreData.
    if ((Utf16Length(*value) + 1) * 2 > BufferBytes)
        return RegResult::MoreData;
    out = value->substr(0, value->find(L'\0'));
    return RegResult::Success;
}

} // namespace kv
