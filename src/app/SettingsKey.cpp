#include "app/SettingsKey.h"

#include "app/RegKey.h"
#include "platform/Text.h"

namespace kv {

std::wstring GetPortOfMonitor(Registry& registry) {
    std::wstring port;
    CRegKey key(registry);
    if (key.OpenOrCreate(SettingsParentKey, SettingsSubKey) == ErrorSuccess)
        key.ReadString(PortOfMonitorValue, port);
    return port;
}

namespace {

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

} // namespace kv
