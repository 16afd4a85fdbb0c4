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

std::string FirmwareFolderSetting(const Registry& registry, const char* environmentValue) {
    if (environmentValue && *environmentValue)
        return environmentValue;
    return WideToAnsi(registry.ReadString(ProgramKey, FirmwareDirValue).value_or(L""));
}

} // namespace kv
