/*
 * Reads the program's settings from the store. The port text goes through a CRegKey on the company
 * key. Each firmware setting prefers a non-empty environment value over a string under ProgramKey.
 */
#include "app/SettingsKey.h"

#include "app/RegKey.h"
#include "platform/Text.h"

namespace kv {

std::wstring GetPortOfMonitor(Registry& registry) {
    std::wstring port;
    CRegKey key(registry);
    // A value that cannot be read leaves the text empty, which is all the caller needs to know.
    if (key.OpenOrCreate(SettingsParentKey, SettingsSubKey) == RegResult::Success)
        static_cast<void>(key.ReadString(PortOfMonitorValue, port));
    return port;
}

namespace {

// A null or empty environment value counts as unset, so the store decides. A value absent from the
// store gives the empty string.
std::string ProgramSetting(const Registry& registry, const wchar_t* value, const char* environmentValue) {
    if (environmentValue && *environmentValue)
        return environmentValue;
    return WideToAnsi(registry.ReadString(ProgramKey, value).value_or(L""));
}

} // namespace

std::string FirmwareFolderSetting(const Registry& registry, const char* environmentValue) {
    return ProgramSetting(registry, FirmwareDirValue, environmentValue);
}

std::string FirmwareSumsSetting(const Registry& registry, const char* environmentValue) {
    return ProgramSetting(registry, FirmwareSumsValue, environmentValue);
}

std::string FirmwareSumsKeySetting(const Registry& registry, const char* environmentValue) {
    return ProgramSetting(registry, FirmwareSumsKeyValue, environmentValue);
}

} // namespace kv
