// The application object's logic: the per-user profile under the company key, the language flag that
// decides whether the Chinese text pack is loaded, the language commands, and the recent-file list.
#pragma once

#include "app/SettingsKey.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"

#include <string>
#include <vector>

namespace kv {

// Command identifiers of the application object and the platform's standard commands it offers.
inline constexpr int ID_LANGUAGE_ENGLISH = 32820;
inline constexpr int ID_LANGUAGE_CHINESE = 32821;
inline constexpr int ID_FILE_NEW = 57600;
inline constexpr int ID_FILE_OPEN = 57601;
inline constexpr int ID_FILE_SAVE = 57603;
inline constexpr int ID_APP_ABOUT = 57664;
inline constexpr int ID_HELP_FINDER = 57667;
inline constexpr int ID_CONTEXT_HELP = 57669;

// The bare name of the Chinese text pack.
inline constexpr const char* LanguagePackName = "KvUpdateChs";

// The profile lives under the company key, in the application title's sub-key; this section of it holds
// the language flag "UI".
inline const std::wstring ProfileRoot = CompanyKey + L"\\Korvalen Loader";
inline const std::wstring ProfileSettingsKey = ProfileRoot + L"\\Fennick Systems";
// The language flag under ProfileSettingsKey: 1 English, anything else Chinese.
inline const std::wstring LanguageEntry = L"UI";

class CTavelApp {
public:
    static constexpr int RecentFileCount = 4;

    explicit CTavelApp(Registry& registry) : Profile(registry) {}

    // Start-up: creates the profile keys it reads, loads the recent-file list and the language flag.
    void InitProfile();
    // Exit: writes the recent-file list back to the profile.
    void ExitInstance();

    int GetLanguageFlag() const { return LanguageFlag; }
    // Any flag but 1 asks for the Chinese text pack.
    bool WantsLanguagePack() const { return LanguageFlag != 1; }

    // The language commands store the choice for the next start and say so; the flag in memory, and with
    // it the check marks, stays as it was until then.
    void OnLanguageEnglish(MessageBoxService& boxes);
    void OnLanguageChinese(MessageBoxService& boxes);
    bool IsEnglishChecked() const { return LanguageFlag == 1; }
    bool IsChineseChecked() const { return LanguageFlag == 0; }

    std::wstring GetPortOfMonitor() const;

    // Most recent first, at most RecentFileCount entries.
    const std::vector<std::wstring>& GetRecentFiles() const { return RecentFiles; }
    void AddToRecentFileList(const std::wstring& path);

private:
    Registry& Profile;
    int LanguageFlag = 0;
    std::vector<std::wstring> RecentFiles;
};

} // namespace kv
