// The system's own setting: the COM port text "PortOfMonitor" under HKEY_CURRENT_USER\Software\Fennick
// Systems, which the main frame reads once at start-up. The system never writes it.
#pragma once

#include "platform/Registry.h"

#include <string>

namespace kv {

inline constexpr wchar_t SettingsParentKey[] = L"HKEY_CURRENT_USER";
inline constexpr wchar_t SettingsSubKey[] = L"Software\\Fennick Systems";
inline constexpr wchar_t PortOfMonitorValue[] = L"PortOfMonitor";
// The whole path of the settings key, which also roots the profile.
inline const std::wstring CompanyKey = std::wstring(SettingsParentKey) + L'\\' + SettingsSubKey;
// The window's firmware folder, a string under ProgramKey.
inline constexpr wchar_t FirmwareDirValue[] = L"FirmwareDir";
// The window's checksum list of released firmware, a string under ProgramKey.
inline constexpr wchar_t FirmwareSumsValue[] = L"FirmwareSums";
// The key (or folder of keys) the window's checksum list must be signed by, a string under ProgramKey.
inline constexpr wchar_t FirmwareSumsKeyValue[] = L"FirmwareSumsKey";

// Opens (creating when absent) the settings key and returns "PortOfMonitor", or the empty text when the
// key cannot be opened or the value is absent, too long or unreadable.
std::wstring GetPortOfMonitor(Registry& registry);

// The window's firmware folder: the value of KVUPLOADER_FIRMWARE_DIR when set (pass getenv's result),
// else the "FirmwareDir" string under HKEY_CURRENT_USER\Software\KvUploader; empty for the firmware
// built into the program.
std::string FirmwareFolderSetting(const Registry& registry, const char* environmentValue);

// The window's checksum list: the value of KVUPLOADER_FIRMWARE_SUMS when set, else the "FirmwareSums"
// string under the same key; empty for none (a firmware folder's SHA256SUMS then still applies).
std::string FirmwareSumsSetting(const Registry& registry, const char* environmentValue);

// The key the window's checksum list must be signed by: KVUPLOADER_FIRMWARE_SUMS_KEY when set, else the
// "FirmwareSumsKey" string under the same key; empty when the list need not be signed.
std::string FirmwareSumsKeySetting(const Registry& registry, const char* environmentValue);

} // namespace kv
