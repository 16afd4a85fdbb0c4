#include "app/SettingsKey.h"

#include "app/RegKey.h"

namespace kv {

std::wstring GetPortOfMonitor(Registry& registry) {
    std::wstring port;
    CRegKey key(registry);
    if (key.OpenOrCreate(SettingsParentKey, SettingsSubKey) == ErrorSuccess)
        key.ReadString(PortOfMonitorValue, port);
    return port;
}

} // namespace kv
