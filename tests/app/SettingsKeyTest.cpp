/*
 * Tests the settings readers against a registry-format file in a temporary folder. Each test
 * writes the file's text with SetFileText, builds a Registry on it and checks what
 * GetPortOfMonitor, CRegKey or the firmware settings return. Where a read may create a key, the
 * test also checks that the file on disk is left as it was.
 */
#include "app/SettingsKey.h"

#include "TempFolder.h"
#include "app/RegKey.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

// The full path of the key that GetPortOfMonitor creates when it is absent, and that CRegKey opens
// from its root and subkey in the RegKey test.
const std::wstring Key = L"HKEY_CURRENT_USER\\Software\\Fennick Systems";

// Each test gets its own settings folder through KVUPLOADER_CONFIG_HOME.
class SettingsKeyTest : public ::testing::Test {
protected:
    Registry Store() const { return Registry(Home / "registry.reg"); }
    void SetFileText(const std::string& text) const {
        std::ofstream(Home / "registry.reg", std::ios::binary) << text;
    }
    // Gives 0 when the file does not exist; a file replaced by a new one shows a new inode.
    ino_t FileInode() const {
        struct stat st {};
        return ::stat((Home / "registry.reg").c_str(), &st) == 0 ? st.st_ino : 0;
    }

    test::TempFolder Settings{"kvconfig"};
    const std::filesystem::path& Home = Settings.Path();
};

TEST_F(SettingsKeyTest, ReadsThePortText) {
    const std::string key = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n";
    const std::string port = "\"PortOfMonitor\"=";
    // 99 UTF-16 units with the terminator make 200 bytes, which fit; 100 units do not.
    const std::wstring clefs49(49, L'\U0001D11E');
    // The value reads as empty text when it is missing, too long, not a string or damaged, and
    // only the named key's own value counts; a null character cuts the value, so "CO\0M7" gives
    // "CO".
    const struct {
        const char* What;
        std::string Content;
        std::wstring Expected;
    } cases[] = {
        {"key without the value", key, L""},
        {"COM7", key + port + "\"COM7\"\n", L"COM7"},
        {"names in another case",
         "[hkey_current_user\\software\\FENNICK SYSTEMS]\n\"portofmonitor\"=\"COM7\"\n", L"COM7"},
        {"99 characters", key + port + "\"" + std::string(99, 'x') + "\"\n", std::wstring(99, L'x')},
        {"100 characters", key + port + "\"" + std::string(100, 'x') + "\"\n", L""},
        {"150 characters", key + port + "\"" + std::string(150, 'x') + "\"\n", L""},
        {"49 characters of two UTF-16 units", key + port + "\"" + WideToAnsi(clefs49) + "\"\n", clefs49},
        {"50 characters of two UTF-16 units",
         key + port + "\"" + WideToAnsi(clefs49 + L'\U0001D11E') + "\"\n", L""},
        {"Chinese text", key + port + "\"端口七\"\n", L"端口七"},
        {"null character", key + port + std::string("\"CO\0M7\"\n", 8), L"CO"},
        {"number value", key + port + "dword:00000007\n", L""},
        {"damaged value", key + port + "\"COM\xff\"\n", L""},
        {"value in the profile key only",
         "[HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems]\n" + port +
             "\"COM7\"\n",
         L""},
    };
    for (const auto& c : cases) {
        // The file is rewritten for each case and read through a fresh Registry, so no case sees
        // another's contents.
        SetFileText(c.Content);
        Registry reg = Store();
        EXPECT_EQ(GetPortOfMonitor(reg), c.Expected) << c.What;
    }
}

// The key is created for the store only: reading the setting writes no file.
TEST_F(SettingsKeyTest, FirstCallCreatesTheKeyWithoutAWrite) {
    Registry reg = Store();
    EXPECT_EQ(GetPortOfMonitor(reg), L"");
    EXPECT_TRUE(reg.KeyExists(Key));
    EXPECT_EQ(GetPortOfMonitor(reg), L"");
    // The key exists after the first read, yet the folder is still empty, so no settings file was
    // written.
    EXPECT_TRUE(std::filesystem::is_empty(Home));
}

TEST_F(SettingsKeyTest, AKeyBelowMakesTheKeyExistWithoutAWrite) {
    SetFileText(
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems]\n"
        "\"UI\"=dword:00000001\n");
    // The subkey in the file already makes the key exist, so the read changes nothing and the file
    // keeps its inode.
    ino_t inode = FileInode();
    Registry reg = Store();
    EXPECT_EQ(GetPortOfMonitor(reg), L"");
    EXPECT_EQ(FileInode(), inode);
}

TEST_F(SettingsKeyTest, AKeyThatCannotBeCreatedReadsAsEmpty) {
    // A plain file stands where the store's folder would be, so the key cannot be created; the
    // read still gives empty text.
    SetFileText("not a folder");
    Registry reg(Home / "registry.reg" / "registry.reg");
    EXPECT_EQ(GetPortOfMonitor(reg), L"");
}

TEST_F(SettingsKeyTest, RegKeyReportsEveryFailureWithAnEmptyText) {
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    CRegKey key(reg);
    // The text starts as "stale" so each failing read is seen to clear it: with no open key the
    // handle is invalid, an absent value is FileNotFound and a 100-character value is MoreData.
    std::wstring text = L"stale";
    EXPECT_EQ(key.ReadString(L"PortOfMonitor", text), RegResult::InvalidHandle);
    EXPECT_EQ(text, L"");

    ASSERT_EQ(key.OpenOrCreate(L"HKEY_CURRENT_USER", L"Software\\Fennick Systems"), RegResult::Success);
    EXPECT_EQ(key.ReadString(L"PortOfMonitor", text), RegResult::Success);
    EXPECT_EQ(text, L"COM7");
    EXPECT_EQ(key.ReadString(L"Absent", text), RegResult::FileNotFound);
    EXPECT_EQ(text, L"");

    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", std::wstring(100, L'x')));
    text = L"stale";
    EXPECT_EQ(key.ReadString(L"PortOfMonitor", text), RegResult::MoreData);
    EXPECT_EQ(text, L"");

    key.Close();
    EXPECT_EQ(key.ReadString(L"PortOfMonitor", text), RegResult::InvalidHandle);
}

TEST_F(SettingsKeyTest, TheFirmwareFolderComesFromTheEnvironmentElseTheSettings) {
    const std::string stored =
        "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\KvUploader]\n\"FirmwareDir\"=\"/srv/fw\"\n";
    // An environment value wins when it is set and not empty; a null or empty one falls back to
    // the stored FirmwareDir, which is empty when the file has none.
    const struct {
        const char* Environment;
        std::string Content;
        std::string Expected;
    } cases[] = {
        {nullptr, "", ""},
        {"", "", ""},
        {nullptr, stored, "/srv/fw"},
        {"", stored, "/srv/fw"},
        {"/opt/firmware", stored, "/opt/firmware"},
    };
    for (const auto& c : cases) {
        SetFileText(c.Content);
        EXPECT_EQ(FirmwareFolderSetting(Store(), c.Environment), c.Expected) << c.Content;
    }
}

TEST_F(SettingsKeyTest, TheChecksumListAndItsKeyComeFromTheEnvironmentElseTheSettings) {
    SetFileText("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\KvUploader]\n\"FirmwareSums\"=\"/srv/SUMS\"\n"
                "\"FirmwareSumsKey\"=\"/srv/release.pem\"\n");
    EXPECT_EQ(FirmwareSumsSetting(Store(), nullptr), "/srv/SUMS");
    EXPECT_EQ(FirmwareSumsSetting(Store(), "/opt/SUMS"), "/opt/SUMS");
    EXPECT_EQ(FirmwareSumsKeySetting(Store(), nullptr), "/srv/release.pem");
    EXPECT_EQ(FirmwareSumsKeySetting(Store(), "/opt/keys"), "/opt/keys");
    // The file holds no FirmwareDir, so the folder setting stays empty beside the two checksum
    // settings.
    EXPECT_EQ(FirmwareFolderSetting(Store(), nullptr), "");
}

} // namespace
} // namespace kv::test
