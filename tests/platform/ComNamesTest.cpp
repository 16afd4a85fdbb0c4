#include "platform/ComNames.h"

#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kv {
namespace {

namespace fs = std::filesystem;

// The key whose values, named COM<n>, hold the device path for port n.
const std::wstring PortsKey = L"HKEY_CURRENT_USER\\Software\\KvUploader\\Ports";

class ComNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX and creates the folder, so parallel runs each get their own.
        std::string pattern = (fs::temp_directory_path() / "kvcomnames-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
    }
    void TearDown() override {
        unsetenv("KVUPLOADER_COM4");
        unsetenv("KVUPLOADER_COM7");
        fs::remove_all(Folder);
    }
    void MakeFile(const fs::path& path, const std::string& text = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    fs::path Folder;
};

TEST_F(ComNamesTest, TheEnvironmentMapsAPort) {
    setenv("KVUPLOADER_COM7", "/dev/pts/42", 1);
    // No registry is given, so the environment alone supplies the path.
    EXPECT_EQ(ComDevicePath(7, nullptr), "/dev/pts/42");
}

TEST_F(ComNamesTest, TheRegistryMapsAPortUnlessTheEnvironmentDoes) {
    Registry registry(Folder / "registry.reg");
    ASSERT_TRUE(registry.WriteString(PortsKey, L"COM4", L"/dev/serial/by-id/usb-Receiver-if00-port0"));
    EXPECT_EQ(ComDevicePath(4, &registry), "/dev/serial/by-id/usb-Receiver-if00-port0");
    setenv("KVUPLOADER_COM4", "/dev/pts/7", 1);
    // Once the variable is set, it wins over the registry entry for the same port.
    EXPECT_EQ(ComDevicePath(4, &registry), "/dev/pts/7");
}

TEST_F(ComNamesTest, AdaptersAreFoundInAStableOrder) {
    fs::path dev = Folder / "dev", sys = Folder / "sys";
    // ttyUSBx has no number and tty5 is no adapter name, so neither is found.
    for (const char* name :
         {"ttyS1", "ttyUSB10", "ttyACM0", "ttyS0", "ttyUSB2", "ttyS2", "ttyUSBx", "tty5", "ttyACM1"})
        MakeFile(dev / name);
    MakeFile(sys / "ttyS0" / "type", "4\n"); // a 16550A
    // ttyS ports count only if their type entry is non-zero: ttyS0 is kept, while ttyS1 and ttyS2
    // are left out.
    MakeFile(sys / "ttyS1" / "type", "0\n"); // no UART behind the name; ttyS2 has no entry and is no tty
    std::vector<std::string> expected;
    // The expected order puts USB before ACM before ttyS, and sorts by number within each kind:
    // ttyUSB2 comes before ttyUSB10.
    for (const char* name : {"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0"})
        expected.push_back((dev / name).string());
    EXPECT_EQ(FindSerialAdapters(dev, sys), expected);
    // A missing dev folder gives an empty list, not an error.
    EXPECT_TRUE(FindSerialAdapters(Folder / "missing", sys).empty());
}

TEST(DescribeOpenError, NamesTheReasonInOneLine) {
    struct Case {
        ComOpenError Error;
        const char* Path;
        const char* OsText;
        const char* Line;
    };
    const Case cases[] = {
        {ComOpenError::None, "/dev/ttyUSB0", "", ""},
        {ComOpenError::Absent, "/dev/ttyUSB0", "No such file or directory",
         "/dev/ttyUSB0: no such device (No such file or directory)"},
        {ComOpenError::Absent, "", "",
         "no serial device found for this port (connect an adapter, or map the port with KVUPLOADER_COM<n> "
         "or "
         "in the registry file)"},
        {ComOpenError::Busy, "/dev/ttyACM0", "Device or resource busy",
         "/dev/ttyACM0: in use by another program (Device or resource busy)"},
        {ComOpenError::Permission, "/dev/ttyS0", "Permission denied",
         "/dev/ttyS0: no permission to open it; add your user to the dialout group (sudo usermod -aG dialout "
         "$USER) and log in again (Permission denied)"},
        {ComOpenError::NotSerial, "/dev/null", "Inappropriate ioctl for device",
         "/dev/null: not a serial device (Inappropriate ioctl for device)"},
        {ComOpenError::Other, "/dev/ttyUSB1", "", "/dev/ttyUSB1: cannot be opened"},
    };
    // Each row gives the error kind, the path and the system's text; the result must match Line
    // exactly.
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOpenError(c.Error, c.Path, c.OsText), c.Line);
}

} // namespace
} // namespace kv
