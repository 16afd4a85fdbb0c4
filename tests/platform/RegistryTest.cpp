/*
 * Tests Registry, which keeps keys with string and dword values in a REGEDIT4 text file named
 * registry.reg in a settings folder. TempConfigHome points KVUPLOADER_CONFIG_HOME at a fresh
 * folder for each test, so Store() opens the file there, and the fixture reads and writes the
 * file's raw bytes to check exact layouts. Cases cover round trips, case-blind keys, damaged or
 * foreign files, refused values, permissions, symbolic links, UTF-16LE exports, and writers that
 * are killed or run at once. A file that cannot be kept is left untouched while settings live in
 * memory with a warning.
 */
#include "platform/Registry.h"

#include "TempFolder.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

// These tests read the store where the program finds it: KVUPLOADER_CONFIG_HOME points at a folder of
// their own, which is also how they test that reading.
class TempConfigHome : public TempFolder {
public:
    // setenv overwrites any earlier value, so Store() finds this folder; the destructor removes
    // the variable so no later test reads a folder that is gone.
    TempConfigHome() : TempFolder("kvconfig") { setenv("KVUPLOADER_CONFIG_HOME", Path().c_str(), 1); }
    ~TempConfigHome() { unsetenv("KVUPLOADER_CONFIG_HOME"); }
};

// ProfileKey lies below Key, which KeysExistWhenTheyOrKeysBelowThemDo relies on.
const std::wstring Key = L"HKEY_CURRENT_USER\\Software\\Fennick Systems";
const std::wstring ProfileKey =
    L"HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems";

// Each test gets its own settings folder through KVUPLOADER_CONFIG_HOME.
// What stands at path is the very file it was: the same inode, type, permission bits and size.
void ExpectSameFile(const std::filesystem::path& path, const struct stat& before) {
    // Uses lstat, not stat, so a link or FIFO is compared as itself; an unchanged inode shows the
    // file was not replaced by a rename.
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
}

class RegistryTest : public ::testing::Test {
protected:
    // DefaultPath reads the environment at each call, so a test that changes
    // KVUPLOADER_CONFIG_HOME gets a store in the new folder.
    static Registry Store() { return Registry(Registry::DefaultPath().Path); }
    std::filesystem::path File() const { return Home / "registry.reg"; }
    std::string FileText() const {
        std::ifstream in(File(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    void SetFileText(const std::string& text) const { std::ofstream(File(), std::ios::binary) << text; }
    // Returns 0 when the file is absent. A rewrite shows as a new inode, because the store
    // replaces the file instead of writing into it.
    ino_t FileInode() const {
        struct stat st {};
        return ::stat(File().c_str(), &st) == 0 ? st.st_ino : 0;
    }

    // Settings is declared before Home so the folder exists when the reference binds to its path.
    TempConfigHome Settings;
    const std::filesystem::path& Home = Settings.Path();
};

TEST_F(RegistryTest, WritesTheReadableLayout) {
    Registry reg = Store();
    // The store's path is registry.reg in the folder named by KVUPLOADER_CONFIG_HOME.
    EXPECT_EQ(reg.Path(), File());
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 1));
    // The layout is the header, a blank line, then each key in brackets followed by its values,
    // with a blank line between keys; a dword is written as eight lowercase hex digits.
    EXPECT_EQ(FileText(), "REGEDIT4\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n"
                          "\"PortOfMonitor\"=\"COM7\"\n"
                          "\n"
                          "[HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems]\n"
                          "\"UI\"=dword:00000001\n");
}

TEST_F(RegistryTest, StringsAndNumbersRoundTrip) {
    // Covers empty text, quotes, backslashes, brackets, an equals sign, non-ASCII text and a
    // character beyond U+FFFF. Each is stored under a name that itself holds a quote and a
    // backslash.
    const std::wstring strings[] = {L"",           L"COM7",           L"C:\\dir\\",      L"say \"hi\"",
                                    L"\\\"\\\\\"", L"错误",           L"端口 \\ \"七\"", L"  padded  ",
                                    L"=[x];@",     L"\U0001D11E clef"};
    const std::uint32_t numbers[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x12ABCDEF};
    {
        // This store goes out of scope before the second one reads, so the values are read back
        // from the file, not from memory.
        Registry reg = Store();
        for (std::size_t i = 0; i < std::size(strings); ++i)
            ASSERT_TRUE(reg.WriteString(L"HKEY_CURRENT_USER\\Software\\设置", L"名\"\\" + std::to_wstring(i),
                                        strings[i]));
        for (std::size_t i = 0; i < std::size(numbers); ++i)
            ASSERT_TRUE(reg.WriteDword(Key, L"N" + std::to_wstring(i), numbers[i]));
    }
    Registry reg = Store();
    for (std::size_t i = 0; i < std::size(strings); ++i) {
        std::wstring name = L"名\"\\" + std::to_wstring(i);
        EXPECT_EQ(reg.ReadString(L"HKEY_CURRENT_USER\\Software\\设置", name), strings[i]) << i;
        // A string value does not read as a dword, and the dword N0 below does not read as a
        // string.
        EXPECT_EQ(reg.ReadDword(L"HKEY_CURRENT_USER\\Software\\设置", name), std::nullopt) << i;
    }
    for (std::size_t i = 0; i < std::size(numbers); ++i)
        EXPECT_EQ(reg.ReadDword(Key, L"N" + std::to_wstring(i)), numbers[i]) << i;
    EXPECT_EQ(reg.ReadString(Key, L"N0"), std::nullopt);
}

TEST_F(RegistryTest, EscapesBackslashAndQuote) {
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"a\"b", L"C:\\x\"y"));
    // Each backslash and quote gets a backslash in front, in the name as in the value, and the
    // value line stands whole between two newlines.
    EXPECT_NE(FileText().find("\n\"a\\\"b\"=\"C:\\\\x\\\"y\"\n"), std::string::npos) << FileText();
}

TEST_F(RegistryTest, KeysAndNamesCompareWithoutCase) {
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    // A key and name in any case find the value.
    EXPECT_EQ(reg.ReadString(L"hkey_current_user\\SOFTWARE\\fennick systems", L"PORTOFMONITOR"), L"COM7");
    ASSERT_TRUE(reg.WriteString(L"HKEY_CURRENT_USER\\software\\FENNICK SYSTEMS", L"portofmonitor", L"COM3"));
    EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), L"COM3");
    // The write in another case changed the existing line: COM7 is gone, and no second key header
    // was added in the new spelling.
    std::string text = FileText();
    EXPECT_EQ(text.find("COM7"), std::string::npos) << text;
    EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\software"), std::string::npos) << "the key was added twice:\n"
                                                                            << text;
}

// Damaged files never crash: lines that cannot be read are ignored, values that cannot be read are
// absent, and a later write keeps every line and changes nothing that could be read before.
TEST_F(RegistryTest, DamagedFilesReadWhatCanBeRead) {
    const std::string key = "[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n";
    const std::string port = "\"PortOfMonitor\"=";
    const struct {
        const char* What;
        std::string Content;
        std::optional<std::wstring> Port;
    } cases[] = {
        {"empty file", "", std::nullopt},
        {"only the header", "REGEDIT4\n", std::nullopt},
        {"truncated in the value", "REGEDIT4\n\n" + key + port + "\"CO", std::nullopt},
        {"truncated in the key name", "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fenn", std::nullopt},
        {"damaged key name hides its values", key + "[HKEY_CURRENT_USER\\Soft\xff]\n" + port + "\"COM7\"\n",
         std::nullopt},
        {"key line without closing bracket", key + "[HKEY_CURRENT_USER\n" + port + "\"COM7\"\n",
         std::nullopt},
        {"invalid UTF-8 in the value", key + port + "\"CO\xffM7\"\n", std::nullopt},
        {"overlong UTF-8 in the value", key + port + "\"CO\xC0\xAF\"\n", std::nullopt},
        {"encoded surrogate in the value", key + port + "\"\xED\xA0\x80\"\n", std::nullopt},
        {"unknown escape", key + port + "\"C:\\temp\"\n", std::nullopt},
        {"escape at the end", key + port + "\"COM7\\\"\n", std::nullopt},
        {"junk after the value", key + port + "\"COM7\"x\n", std::nullopt},
        {"no equals sign", key + "\"PortOfMonitor\" \"COM7\"\n", std::nullopt},
        {"unquoted name", key + "PortOfMonitor=\"COM7\"\n", std::nullopt},
        {"binary value", key + port + "hex:43,4f,4d,37\n", std::nullopt},
        {"number value", key + port + "dword:00000007\n", std::nullopt},
        {"value before any key", port + "\"COM7\"\n" + key, std::nullopt},
        {"binary garbage", std::string("\0\x01\xfe\xff[\n\"\"=\"\0\n\x1b[2J", 16) + key + "\xff\xfe\n",
         std::nullopt},
        {"UTF-16BE file", std::string("\xfe\xff\0R\0E\0G\0\n\0[\0K\0]\0\n", 18), std::nullopt},
        {"garbage lines around",
         "REGEDIT4\n\x01\x02junk\n" + key + "not a value\n" + port + "\"COM7\"\n\"broken\n", L"COM7"},
        {"CRLF line ends",
         "REGEDIT4\r\n\r\n" + key.substr(0, key.size() - 1) + "\r\n" + port + "\"COM7\"\r\n", L"COM7"},
        {"byte order mark and no header", "\xEF\xBB\xBF" + key + port + "\"COM7\"", L"COM7"},
        {"spaces around lines", "  " + key.substr(0, key.size() - 1) + " \n\t" + port + "\"COM7\"  \n",
         L"COM7"},
        {"the last readable value counts", key + port + "\"COM1\"\n" + port + "\"COM7\"\n" + port + "\"CO",
         L"COM7"},
        {"key repeated",
         key + port +
             "\"COM1\"\n[HKEY_CURRENT_USER\\Other]\n[hkey_current_user\\software\\fennick systems]\n" +
             "\"portofmonitor\"=\"COM7\"\n",
         L"COM7"},
    };
    // Each case starts from its raw bytes, then checks that a write succeeds and that the earlier
    // read result survives it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        SetFileText(c.Content);
        Registry reg = Store();
        EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), c.Port);

        ASSERT_TRUE(reg.WriteString(Key, L"Probe", L"written"));
        EXPECT_EQ(reg.ReadString(Key, L"Probe"), L"written");
        EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), c.Port);
        std::string after = FileText();
        // A leading byte order mark is left out of the comparison, so a rewrite that drops it
        // still passes.
        std::string before = c.Content.starts_with("\xEF\xBB\xBF") ? c.Content.substr(3) : c.Content;
        // Every newline-ended line of the old text must appear whole in the new one. A last line
        // without a newline, such as the cut-off value in the truncated cases, is not checked.
        std::size_t from = 0;
        for (std::size_t end; (end = before.find('\n', from)) != std::string::npos; from = end + 1)
            EXPECT_NE(after.find(before.substr(from, end - from + 1)), std::string::npos) << "line lost";
    }
}

TEST_F(RegistryTest, NumbersNeedEightHexDigits) {
    const struct {
        const char* Data;
        std::optional<std::uint32_t> Value;
    } cases[] = {
        {"dword:0000000a", 10},
        {"DWORD:0000000A", 10},
        {"dword:00000", std::nullopt},
        {"dword:", std::nullopt},
        {"dword:000000001", std::nullopt},
        {"dword:0000000g", std::nullopt},
        {"dword:-0000001", std::nullopt},
        {"dword: 0000001", std::nullopt},
    };
    // Only a case-blind dword: prefix followed by exactly eight hex digits is a number, so
    // 0000000a gives 10. Seven or nine digits, a g, a sign or a space give nothing.
    for (const auto& c : cases) {
        SetFileText("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n\"UI\"=" +
                    std::string(c.Data) + "\n");
        EXPECT_EQ(Store().ReadDword(Key, L"UI"), c.Value) << c.Data;
    }
}

TEST_F(RegistryTest, RewritingKeepsUnknownContent) {
    // Up to the end of the key that gets a new value; the rest of the file follows it.
    const std::string kept = "REGEDIT4\n"
                             "\n"
                             "; written by hand\n"
                             "[HKEY_CURRENT_USER\\Software\\Other]\n"
                             "\"Binary\"=hex:01,02,03\n"
                             "@=\"default\"\n"
                             "\n"
                             "[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n"
                             "\"Unknown\"=\"kept\"\n"
                             "\"Expand\"=hex(2):41,00,00,00\n"
                             "junk line\n";
    // The new PortOfMonitor goes at the end of its key's block, after the junk line, and the Ports
    // value is changed in place. ProfileKey did not exist, so it is added at the end after a blank
    // line.
    SetFileText(kept + "\n"
                       "[HKEY_CURRENT_USER\\Software\\KvUploader\\Ports]\n"
                       "\"COM3\"=\"/dev/ttyUSB0\"\n");
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    ASSERT_TRUE(reg.WriteString(L"HKEY_CURRENT_USER\\Software\\KvUploader\\Ports", L"COM3", L"/dev/ttyACM0"));
    ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 0));
    EXPECT_EQ(FileText(),
              kept + "\"PortOfMonitor\"=\"COM7\"\n"
                     "\n"
                     "[HKEY_CURRENT_USER\\Software\\KvUploader\\Ports]\n"
                     "\"COM3\"=\"/dev/ttyACM0\"\n"
                     "\n"
                     "[HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems]\n"
                     "\"UI\"=dword:00000000\n");
}

TEST_F(RegistryTest, KeysExistWhenTheyOrKeysBelowThemDo) {
    Registry reg = Store();
    EXPECT_FALSE(reg.KeyExists(Key));
    // A created key exists for the store; the file gets it with its first value.
    ASSERT_TRUE(reg.CreateKey(ProfileKey));
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_TRUE(reg.KeyExists(ProfileKey));
    // A key exists when a key below it does, compared without case, and this already holds in
    // memory before any write.
    EXPECT_TRUE(reg.KeyExists(L"hkey_current_user\\software\\fennick systems\\korvalen loader"));
    ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 1));
    EXPECT_EQ(FileText(), "REGEDIT4\n\n[" + std::string(ProfileKey.begin(), ProfileKey.end()) +
                              "]\n\"UI\"=dword:00000001\n");
    // A fresh store reads the key from the file once it has a value.
    EXPECT_TRUE(Store().KeyExists(ProfileKey));
    EXPECT_TRUE(reg.KeyExists(Key));
    EXPECT_TRUE(reg.KeyExists(L"hkey_current_user"));
    // A prefix that does not end at a backslash is no key, so Soft does not match Software.
    EXPECT_FALSE(reg.KeyExists(L"HKEY_CURRENT_USER\\Soft"));
    EXPECT_FALSE(reg.KeyExists(L""));

    // Creating a key that exists writes nothing.
    ino_t inode = FileInode();
    ASSERT_TRUE(reg.CreateKey(Key));
    ASSERT_TRUE(reg.CreateKey(ProfileKey));
    EXPECT_EQ(FileInode(), inode);
}

TEST_F(RegistryTest, RefusesWhatALineCannotHold) {
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    const std::string before = FileText();
    // A newline or carriage return in a value, name or key, a NUL in a name, or an empty key would
    // break the one-entry-per-line layout. Each such write is refused, and the file keeps its
    // earlier bytes.
    EXPECT_FALSE(reg.WriteString(Key, L"PortOfMonitor", L"COM7\n[HKEY_CURRENT_USER\\Evil]"));
    EXPECT_FALSE(reg.WriteString(Key, L"Port\rOfMonitor", L"COM7"));
    EXPECT_FALSE(reg.WriteString(Key, std::wstring(L"Port\0", 5), L"COM7"));
    EXPECT_FALSE(reg.WriteDword(Key + L"\n", L"UI", 1));
    EXPECT_FALSE(reg.WriteDword(L"", L"UI", 1));
    EXPECT_FALSE(reg.CreateKey(L""));
    EXPECT_EQ(FileText(), before);
}

TEST_F(RegistryTest, CreatesAPrivateFolder) {
    ::setenv("KVUPLOADER_CONFIG_HOME", (Home / "a" / "b").c_str(), 1);
    // Neither a nor b exists yet. The write creates both with mode 0700 and the file with 0600,
    // and leaves no temporary file beside it.
    Registry reg = Store();
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    for (const auto& folder : {Home / "a", Home / "a" / "b"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    struct stat st {};
    ASSERT_EQ(::stat(reg.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Home / "a" / "b"))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"registry.reg"});
}

// Settings that cannot be saved (nothing read before the write) live in memory with a warning, and what
// stands at the settings path is left as it is: an existing file that cannot be read is never replaced.
TEST_F(RegistryTest, SettingsThatCannotBeSavedStayInMemoryAndTheFileAlone) {
    const struct {
        const char* What;
        std::function<void(const std::filesystem::path&)> Make;
        const char* Why;
    } cases[] = {
        {"the settings folder is a file",
         [](const std::filesystem::path& f) { std::ofstream(f) << "not a folder"; },
         "cannot be written (Not a directory)"},
        {"the settings file is a folder",
         [](const std::filesystem::path& f) { std::filesystem::create_directory(f); }, "is a folder"},
        {"a symbolic link loop",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink(f.filename(), f); },
         "cannot be read (Too many levels of symbolic links)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Make puts an obstacle at File(): a regular file, a folder or a link to itself.
        c.Make(File());
        struct stat before {};
        ASSERT_EQ(::lstat(File().c_str(), &before), 0);
        // The folder that is a file holds the settings file, for that row.
        const std::filesystem::path path = S_ISREG(before.st_mode) ? File() / "registry.reg" : File();

        // Registry is given the path directly, so each row can place the settings file below the
        // obstacle.
        Registry reg(path);
        ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
        EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), L"COM7");
        // The warning names the path and gives the row's reason.
        EXPECT_NE(reg.Warning().find("the settings file " + path.string() + " " + c.Why), std::string::npos)
            << reg.Warning();

        ExpectSameFile(File(), before);
        // Home holds only the obstacle, so no temporary or moved file is left.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Home), {}), 1) << "a stray file";
        // A new store reads nothing, which shows the write stayed in memory.
        EXPECT_EQ(Registry(path).ReadString(Key, L"PortOfMonitor"), std::nullopt);
        // remove deletes the link, the empty folder or the file itself, so the next row starts
        // clean.
        std::filesystem::remove(File());
    }
}

// A rewrite replaces the file by a new one with the old one's permission bits.
TEST_F(RegistryTest, ARewriteKeepsThePermissionBits) {
    // SetFileText creates the file with the default mode, so chmod sets the mode under test. A new
    // inode after the write shows the file was replaced, and the 07777 mask also compares the
    // setuid, setgid and sticky bits.
    for (mode_t mode : {mode_t(0644), mode_t(0600), mode_t(0640)}) {
        SCOPED_TRACE(mode);
        SetFileText("REGEDIT4\n");
        ASSERT_EQ(::chmod(File().c_str(), mode), 0);
        const ino_t inode = FileInode();
        ASSERT_TRUE(Store().WriteString(Key, L"PortOfMonitor", L"COM7"));
        struct stat after {};
        ASSERT_EQ(::stat(File().c_str(), &after), 0);
        EXPECT_NE(after.st_ino, inode) << "not rewritten";
        EXPECT_EQ(after.st_mode & 07777, mode);
        std::filesystem::remove(File());
    }
}

// Reading, creating keys and writing what a value already holds leave the file as it is, so a command
// that changes no setting writes nothing.
TEST_F(RegistryTest, OnlyAChangedValueWrites) {
    Registry reg = Store();
    EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), std::nullopt);
    ASSERT_TRUE(reg.CreateKey(Key));
    ASSERT_TRUE(reg.CreateKey(ProfileKey));
    // Reading and creating keys left Home empty, with no file or folder made.
    EXPECT_TRUE(std::filesystem::is_empty(Home));

    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
    ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 1));
    const ino_t inode = FileInode();
    // The same values again, with key and name in another case, count as no change; the inode
    // stays until COM8 differs.
    ASSERT_TRUE(reg.WriteString(L"hkey_current_user\\software\\fennick systems", L"portofmonitor", L"COM7"));
    ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 1));
    ASSERT_TRUE(reg.CreateKey(Key));
    EXPECT_EQ(FileInode(), inode);
    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM8"));
    EXPECT_NE(FileInode(), inode);
    // No warning appears, since the file could be written each time.
    EXPECT_EQ(reg.Warning(), "");
}

// A settings file that is a symbolic link (or a chain of them, or one naming a file not there yet) stays
// a link; the file it names gets the settings.
TEST_F(RegistryTest, WritesGoThroughASymbolicLink) {
    const struct {
        const char* What;
        std::vector<std::pair<std::string, std::string>> Links; // link in Home -> what it names
        std::string Target;                                     // the file written, under Home
    } cases[] = {
        {"relative link", {{"registry.reg", "kept/settings.reg"}}, "kept/settings.reg"},
        {"chain of links",
         {{"registry.reg", "middle.reg"}, {"middle.reg", (Home / "kept/a.reg").string()}},
         "kept/a.reg"},
        {"link to a file not there yet", {{"registry.reg", "new/settings.reg"}}, "new/settings.reg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Files are remade each round because the round ends by clearing Home. The chain's middle
        // link names an absolute path and the other links relative ones, and new/ does not exist
        // until the write creates it.
        std::filesystem::create_directories(Home / "kept");
        std::ofstream(Home / "kept/settings.reg") << "REGEDIT4\n";
        std::ofstream(Home / "kept/a.reg") << "REGEDIT4\n";
        for (const auto& [link, target] : c.Links)
            std::filesystem::create_symlink(target, Home / link);

        ASSERT_TRUE(Store().WriteString(Key, L"PortOfMonitor", L"COM7"));
        for (const auto& [link, target] : c.Links) {
            ASSERT_TRUE(std::filesystem::is_symlink(Home / link));
            // Each link keeps its target text, so it was not replaced by a regular file.
            EXPECT_EQ(std::filesystem::read_symlink(Home / link), target);
        }
        std::ifstream in(Home / c.Target);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("\"PortOfMonitor\"=\"COM7\""), std::string::npos) << text;
        // A fresh store reads the value back through the links.
        EXPECT_EQ(Store().ReadString(Key, L"PortOfMonitor"), L"COM7");
        for (const auto& entry : std::filesystem::directory_iterator(Home))
            std::filesystem::remove_all(entry.path());
    }
}

// A file that is no settings file of ours is never rewritten: reads take what they can, writes live in
// memory for the store's life, and the warning names the file and says why.
TEST_F(RegistryTest, FilesThatMustNotBeRewrittenAreLeftAlone) {
    const std::string section = "[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n";
    const struct {
        const char* What;
        std::function<void(const std::filesystem::path&)> Make;
        const char* Why;
        std::optional<std::wstring> Port; // what a read finds before the write
    } cases[] = {
        {"FIFO", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         "is not a regular file", std::nullopt},
        {"device", [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/null", f); },
         "is not a regular file", std::nullopt},
        {"larger than 1 MiB",
         [&](const std::filesystem::path& f) {
             // The filler alone is 1 MiB, so the header and value line push the file over the
             // limit.
             std::ofstream(f) << "REGEDIT4\n\n"
                              << section << "\"PortOfMonitor\"=\"COM1\"\n"
                              << std::string(1 << 20, ';') << "\n";
         },
         "is larger than 1 MiB", std::nullopt},
        {"binary",
         [&](const std::filesystem::path& f) {
             // The file starts with bytes that include a NUL, so it is no text, yet reads still
             // find COM1 further on.
             std::ofstream(f) << std::string("\x7f"
                                             "ELF\x02\x01\x01\0\0\n",
                                             10)
                              << section << "\"PortOfMonitor\"=\"COM1\"\n";
         },
         "is not text in an encoding this program reads", L"COM1"},
        {"Latin-1 text",
         [&](const std::filesystem::path& f) {
             // The single byte 0xfc is not valid UTF-8.
             std::ofstream(f) << "REGEDIT4\n\n" << section << "\"Owner\"=\"J\xfcrgen\"\n";
         },
         "is not text in an encoding this program reads", std::nullopt},
        {"UTF-32",
         [](const std::filesystem::path& f) {
             // The file begins with FF FE 00 00, the UTF-32LE mark, and is refused even though its
             // first two bytes match the UTF-16LE mark.
             std::ofstream(f) << std::string("\xff\xfe\0\0R\0\0\0\n\0\0\0", 12);
         },
         "is not text in an encoding this program reads", std::nullopt},
        {"folder", [](const std::filesystem::path& f) { std::filesystem::create_directory(f); },
         "is a folder", std::nullopt},
        {"symbolic link loop",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink(f.filename(), f); },
         "cannot be read (Too many levels of symbolic links)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Make(File());
        struct stat before {};
        ASSERT_EQ(::lstat(File().c_str(), &before), 0);
        // Content is taken only from a regular file, because opening the FIFO to read would wait
        // for a writer.
        const std::string content = S_ISREG(before.st_mode) ? FileText() : "";

        Registry reg = Store();
        // A read before any write finds what the row expects.
        EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), c.Port);
        ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM7"));
        ASSERT_TRUE(reg.WriteDword(ProfileKey, L"UI", 1));
        EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), L"COM7");
        EXPECT_EQ(reg.ReadDword(ProfileKey, L"UI"), 1u);
        EXPECT_NE(reg.Warning().find("the settings file " + File().string() + " " + c.Why), std::string::npos)
            << reg.Warning();
        EXPECT_TRUE(
            reg.Warning().ends_with(": it is left as it is, and settings are kept in memory for this run"))
            << reg.Warning();

        // The obstacle is still the same file after the writes, and a regular one keeps its bytes.
        ExpectSameFile(File(), before);
        if (S_ISREG(before.st_mode)) {
            EXPECT_EQ(FileText(), content);
        }
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Home), {}), 1) << "a stray file";
        // A new store reads what the first read found, so nothing reached the file.
        EXPECT_EQ(Store().ReadString(Key, L"PortOfMonitor"), c.Port);
        std::filesystem::remove(File());
    }
}

// Encodes text as UTF-16LE after the FF FE mark, with each unit written low byte first. wchar_t
// holds whole code points here, and one above U+FFFF becomes a surrogate pair: U+1D11E less
// 0x10000 is 0xD11E, whose top bits 0x34 give 0xD834 and whose low ten bits 0x11E give 0xDD1E.
std::string Utf16Le(const std::wstring& text) {
    std::string bytes = "\xff\xfe";
    for (wchar_t c : text) {
        std::vector<char32_t> units;
        if (c >= 0x10000)
            units = {char32_t(0xD800 + ((c - 0x10000) >> 10)), char32_t(0xDC00 + ((c - 0x10000) & 0x3FF))};
        else
            units = {char32_t(c)};
        for (char32_t unit : units) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    }
    return bytes;
}

// A UTF-16LE export of the Windows registry editor is read as it is, and a write keeps it UTF-16LE with
// its line ends; unknown content stays.
TEST_F(RegistryTest, ReadsAndKeepsAUtf16Export) {
    // Values the store does not know, a non-ASCII owner and a hex value, must pass through the
    // rewrite unchanged.
    const std::wstring exported =
        L"Windows Registry Editor Version 5.00\r\n"
        L"\r\n"
        L"[HKEY_CURRENT_USER\\Software\\Fennick Systems]\r\n"
        L"\"PortOfMonitor\"=\"COM7\"\r\n"
        L"\"Owner\"=\"端口 \U0001D11E\"\r\n"
        L"\"Binary\"=hex:01,02\r\n"
        L"\r\n"
        L"[HKEY_CURRENT_USER\\Software\\Fennick Systems\\Korvalen Loader\\Fennick Systems]\r\n"
        L"\"UI\"=dword:00000001\r\n";
    SetFileText(Utf16Le(exported));
    Registry reg = Store();
    EXPECT_EQ(reg.ReadString(Key, L"PortOfMonitor"), L"COM7");
    EXPECT_EQ(reg.ReadString(Key, L"Owner"), L"端口 \U0001D11E");
    EXPECT_EQ(reg.ReadDword(ProfileKey, L"UI"), 1u);

    ASSERT_TRUE(reg.WriteString(Key, L"PortOfMonitor", L"COM3"));
    ASSERT_TRUE(reg.WriteString(L"HKEY_CURRENT_USER\\Software\\KvUploader\\Ports", L"COM3", L"/dev/ttyUSB0"));
    EXPECT_EQ(reg.Warning(), "");
    std::wstring expected = exported;
    // The expected file changes COM7 to COM3 in place and appends the new Ports key after a blank
    // CRLF line, keeping CRLF line ends; it is compared byte for byte in UTF-16LE.
    expected.replace(expected.find(L"COM7"), 4, L"COM3");
    expected += L"\r\n[HKEY_CURRENT_USER\\Software\\KvUploader\\Ports]\r\n\"COM3\"=\"/dev/ttyUSB0\"\r\n";
    EXPECT_EQ(FileText(), Utf16Le(expected));
    EXPECT_EQ(Store().ReadString(L"HKEY_CURRENT_USER\\Software\\KvUploader\\Ports", L"COM3"),
              L"/dev/ttyUSB0");
}

TEST_F(RegistryTest, DefaultPathFollowsTheEnvironment) {
    // An empty own folder falls through to XDG_CONFIG_HOME, a relative XDG_CONFIG_HOME falls
    // through to HOME/.config, and an empty HOME counts as unset. When none is usable, Path is
    // empty and Problem says why.
    const struct {
        const char *Own, *Xdg, *Home, *Expected, *Problem;
    } cases[] = {
        {"/own", "/xdg", "/home/u", "/own/registry.reg", ""},
        {"", "/xdg", "/home/u", "/xdg/kvuploader/registry.reg", ""},
        {nullptr, "relative", "/home/u", "/home/u/.config/kvuploader/registry.reg", ""},
        {nullptr, nullptr, "/home/u", "/home/u/.config/kvuploader/registry.reg", ""},
        {"/own", nullptr, nullptr, "/own/registry.reg", ""},
        {nullptr, nullptr, nullptr, "", "neither XDG_CONFIG_HOME nor HOME is set to an absolute folder"},
        {"", "relative", "", "", "neither XDG_CONFIG_HOME nor HOME is set to an absolute folder"},
    };
    for (const auto& c : cases) {
        // The environment is passed in as a lookup, so each row sets the three variables without
        // touching the process environment; a null result means unset.
        const auto environment = [&c](const char* name) -> const char* {
            const std::string_view asked = name;
            return asked == "KVUPLOADER_CONFIG_HOME" ? c.Own
                   : asked == "XDG_CONFIG_HOME"      ? c.Xdg
                   : asked == "HOME"                 ? c.Home
                                                     : nullptr;
        };
        const UserPath found = Registry::DefaultPath(environment);
        EXPECT_EQ(found.Path, c.Expected);
        EXPECT_EQ(found.Problem, c.Problem);
    }
}

// A writer killed at any point leaves either the old or the new file, whole. The child runs one write
// under ptrace and is killed at its n-th system-call stop, for every n until the write completes, so
// every step of the write is a kill point.
TEST_F(RegistryTest, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile) {
    // Twenty filler values sit before the blob and twenty after, so a torn or partly copied file
    // would lose a filler or cut the blob. The old and new blobs have the same length, so only a
    // whole file passes both checks.
    constexpr int Fillers = 20;
    constexpr std::size_t BlobLength = 4096;
    std::string old = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fennick Systems]\n";
    for (int i = 0; i < 2 * Fillers; ++i) {
        old += "\"Filler" + std::to_string(i) + "\"=\"" + std::string(100, 'f') + "\"\n";
        if (i == Fillers - 1)
            old += "\"Blob\"=\"" + std::string(BlobLength, 'o') + "\"\n";
    }

    std::set<wchar_t> outcomes;
    // stops grows by one each round until the child finishes within that many system-call stops;
    // each round starts again from the old file.
    for (int stops = 0;; ++stops) {
        SCOPED_TRACE(stops);
        SetFileText(old);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child asks to be traced and stops itself, so the parent holds it before the store is
        // opened and every system call of the write is counted. It exits with 2 if tracing is
        // refused.
        if (child == 0) {
            if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
                ::_exit(2);
            ::raise(SIGSTOP);
            Registry reg = Store();
            ::_exit(reg.WriteString(Key, L"Blob", std::wstring(BlobLength, L'n')) ? 0 : 1);
        }
        int status = 0;
        // The first wait catches the SIGSTOP; a child that exited instead shows that tracing was
        // not possible.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "ptrace is not available";
        // Each PTRACE_SYSCALL runs the child to its next system-call entry or exit; the loop ends
        // early once the child has exited.
        for (int i = 0; i < stops && WIFSTOPPED(status); ++i) {
            ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr), 0);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        const bool finished = WIFEXITED(status);
        // SIGKILL at this stop cannot be caught, and the wait reaps the child before the file is
        // checked.
        if (!finished) {
            ::kill(child, SIGKILL);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        }

        // Whatever the kill point, the blob reads whole and all of one letter, and every filler is
        // intact.
        Registry reg = Store();
        std::optional<std::wstring> blob = reg.ReadString(Key, L"Blob");
        ASSERT_TRUE(blob.has_value());
        ASSERT_EQ(blob->size(), BlobLength);
        EXPECT_EQ(blob->find_first_not_of(blob->front()), std::wstring::npos);
        for (int i = 0; i < 2 * Fillers; ++i)
            EXPECT_EQ(reg.ReadString(Key, L"Filler" + std::to_wstring(i)), std::wstring(100, L'f')) << i;
        // The round in which the write completes ends the loop, with the new blob in place.
        if (finished) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(blob->front(), L'n');
            break;
        }
        // Each killed round records whether the old or the new file survived.
        outcomes.insert(blob->front());
    }
    // Kills landed both before and after the moment the new file took the old one's place.
    EXPECT_EQ(outcomes, (std::set<wchar_t>{L'n', L'o'}));
    // A write after the crashes still works, whatever they left behind.
    Registry reg = Store();
    // Whatever the killed writers left in the folder must not block this write.
    ASSERT_TRUE(reg.WriteString(Key, L"Blob", L"small"));
    EXPECT_EQ(reg.ReadString(Key, L"Blob"), L"small");
}

// Two processes writing different values at the same time lose neither.
TEST_F(RegistryTest, ConcurrentWritersLoseNoValue) {
    // Each process writes its own value forty times through its own store. Both values reading 40
    // at the end shows that neither process's last write was lost to the other's rewrite.
    constexpr std::uint32_t Writes = 40;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Registry reg = Store();
        for (std::uint32_t i = 1; i <= Writes; ++i) {
            if (!reg.WriteDword(Key, L"Child", i))
                ::_exit(1);
        }
        ::_exit(0);
    }
    Registry reg = Store();
    for (std::uint32_t i = 1; i <= Writes; ++i)
        ASSERT_TRUE(reg.WriteDword(Key, L"Parent", i));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent's store reads the child's value, so reads follow the file as it stands, not only
    // what this store wrote.
    EXPECT_EQ(reg.ReadDword(Key, L"Parent"), Writes);
    EXPECT_EQ(reg.ReadDword(Key, L"Child"), Writes);
}

} // namespace
} // namespace kv::test
