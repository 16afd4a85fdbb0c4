/*
 * Keeps the application's profile in the store. InitProfile must run first: it creates the keys
 * and fills the recent-file list and language flag in memory. The commands and AddToRecentFileList
 * then work on that memory, and ExitInstance writes the list back.
 */
#include "app/TavelApp.h"

#include "app/SettingsKey.h"

#include <algorithm>

namespace kv {

namespace {

const std::wstring RecentSection = ProfileRoot + L"\\Recent File List";

std::wstring RecentEntry(int number) {
    return L"File" + std::to_wstring(number);
}

} // namespace

// The profile's writes may fail (a file that cannot be written, a malformed name): the program then runs
// with the values in memory, and the store's Warning says why, so the results are dropped on purpose.

void CTavelApp::InitProfile() {
    static_cast<void>(Profile.CreateKey(RecentSection));
    RecentFiles.clear();
    for (int number = 1; number <= RecentFileCount; ++number) {
        // Entries File1 to File4 are read in order, and empty or absent ones are skipped, so gaps
        // close up.
        auto path = Profile.ReadString(RecentSection, RecentEntry(number));
        if (path && !path->empty())
            RecentFiles.push_back(*path);
    }
    static_cast<void>(Profile.CreateKey(ProfileSettingsKey));
    // A missing flag reads as 0, so the program starts in Chinese.
    LanguageFlag = static_cast<int>(Profile.ReadDword(ProfileSettingsKey, LanguageEntry).value_or(0));
}

void CTavelApp::ExitInstance() {
    for (int number = 1; number <= RecentFileCount; ++number) {
        std::size_t index = static_cast<std::size_t>(number - 1);
        // Every slot is written, empty past the list's end, so entries left from a longer earlier
        // list are blanked.
        static_cast<void>(Profile.WriteString(RecentSection, RecentEntry(number),
                                              index < RecentFiles.size() ? RecentFiles[index] : L""));
    }
}

void CTavelApp::OnLanguageEnglish(MessageBoxService& boxes) {
    if (LanguageFlag == 1)
        return;
    static_cast<void>(Profile.WriteDword(ProfileSettingsKey, LanguageEntry, 1));
    boxes.Show(L"This application must re-start, and enable your modify!", L"", BoxIcon::Information);
}

void CTavelApp::OnLanguageChinese(MessageBoxService& boxes) {
    if (LanguageFlag == 0)
        return;
    static_cast<void>(Profile.WriteDword(ProfileSettingsKey, LanguageEntry, 0));
    boxes.Show(L"请重启应用程序，使设置生效!", L"", BoxIcon::Information);
}

std::wstring CTavelApp::GetPortOfMonitor() const {
    return kv::GetPortOfMonitor(Profile);
}

void CTavelApp::AddToRecentFileList(const std::wstring& path) {
    // Removing the path before inserting it moves a listed path to the front instead of listing it
    // twice. For example, adding E to C,A,B,D gives E,C,A,B,D, which is cut to E,C,A,B.
    std::erase(RecentFiles, path);
    RecentFiles.insert(RecentFiles.begin(), path);
    if (RecentFiles.size() > static_cast<std::size_t>(RecentFileCount))
        RecentFiles.resize(RecentFileCount);
}

} // namespace kv
