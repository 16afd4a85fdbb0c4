#include "platform/PortMap.h"

#include "TempFolder.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// A fake /dev and /sys/class/tty: device names are plain files, by-id links are relative symlinks.
class PortMapTest : public ::testing::Test {
protected:
    void MakeFile(const fs::path& path, const std::string& text = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void MakeDevices(std::initializer_list<const char*> names) {
        for (const char* name : names)
            MakeFile(Dev / name);
    }
    // Points the by-id link at a device, as udev does when adapters are plugged in.
    void LinkById(const std::string& link, const std::string& device) {
        fs::create_directories(Dev / "serial" / "by-id");
        fs::remove(Dev / "serial" / "by-id" / link);
        fs::create_symlink(fs::path("../..") / device, Dev / "serial" / "by-id" / link);
    }
    std::string DevPath(const std::string& name) const { return (Dev / name).string(); }
    std::string ById(const std::string& link) const { return (Dev / "serial" / "by-id" / link).string(); }
    PortMap Map(const PortOverrides& overrides = {}) const {
        return PortMap(overrides, &Settings, {Dev, Sys, Sys / "console" / "active"});
    }

    test::TempFolder Folder{"kvportmap"};
    fs::path Dev = Folder.Path() / "dev";
    fs::path Sys = Folder.Path() / "sys";
    Registry Settings{Folder.Path() / "registry.reg"};
};

TEST_F(PortMapTest, AnOverrideComesBeforeTheRegistryWhichComesBeforeTheScan) {
    MakeDevices({"ttyUSB0"});
    ASSERT_TRUE(Settings.WriteString(PortsKey, L"COM4", L"/dev/serial/by-id/usb-Receiver-if00-port0"));
    ASSERT_TRUE(Settings.WriteString(PortsKey, L"COM7", L"/dev/ttyACM3"));
    PortMap map = Map({{7, "/dev/pts/42"}});
    EXPECT_EQ(map.DevicePath(4), "/dev/serial/by-id/usb-Receiver-if00-port0");
    EXPECT_EQ(map.DevicePath(7), "/dev/pts/42");
    EXPECT_EQ(map.DevicePath(1), DevPath("ttyUSB0"));
    EXPECT_FALSE(map.IsAutomatic(4));
    EXPECT_FALSE(map.IsAutomatic(7));
    EXPECT_TRUE(map.IsAutomatic(1));
    for (int outside : {0, 11})
        EXPECT_EQ(map.DevicePath(outside), "");
    EXPECT_EQ(PortMap().DevicePath(1), "") << "an empty map names nothing";
}

TEST_F(PortMapTest, TheEnvironmentGivesTheOverrides) {
    setenv("KVUPLOADER_COM10", "/dev/pts/9", 1);
    setenv("KVUPLOADER_COM2", "", 1);
    PortOverrides overrides = PortOverridesFromEnvironment();
    unsetenv("KVUPLOADER_COM10");
    unsetenv("KVUPLOADER_COM2");
    EXPECT_EQ(overrides[10], "/dev/pts/9");
    EXPECT_EQ(overrides.count(2), 0u);
}

TEST_F(PortMapTest, AdaptersAreFoundInAStableOrder) {
    MakeDevices({"ttyS1", "ttyUSB10", "ttyACM0", "ttyS0", "ttyUSB2", "ttyS2", "ttyUSBx", "tty5", "ttyACM1"});
    MakeFile(Sys / "ttyS0" / "type", "4\n"); // a 16550A
    MakeFile(Sys / "ttyS1" / "type", "0\n"); // no UART behind the name; ttyS2 has no entry and is no tty
    std::vector<std::string> expected;
    for (const char* name : {"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0"})
        expected.push_back(DevPath(name));
    EXPECT_EQ(FindSerialAdapters({Dev, Sys, Sys / "console" / "active"}), expected);
    EXPECT_TRUE(FindSerialAdapters({Folder.Path() / "missing", Sys, Sys / "console" / "active"}).empty());
}

TEST_F(PortMapTest, TheKernelConsoleGetsNoName) {
    MakeDevices({"ttyS0", "ttyS1"});
    MakeFile(Sys / "ttyS0" / "type", "4\n");
    MakeFile(Sys / "ttyS1" / "type", "4\n");
    MakeFile(Sys / "console" / "active", "tty0 ttyS0\n");
    PortMap map = Map();
    EXPECT_EQ(map.DevicePath(1), DevPath("ttyS1"));
    EXPECT_EQ(map.DevicePath(2), "");
}

TEST_F(PortMapTest, EveryAdapterGetsANameWhileNamesAreLeft) {
    // COM1 is overridden and COM2 stored (naming the first adapter): the other adapters take the next
    // free names in their order, the last one included, and no adapter is named twice.
    MakeDevices({"ttyUSB0", "ttyUSB1", "ttyUSB2"});
    ASSERT_TRUE(Settings.WriteString(PortsKey, L"COM2", AnsiToWide(DevPath("ttyUSB0"))));
    PortMap map = Map({{1, "/dev/pts/5"}});
    EXPECT_EQ(map.DevicePath(1), "/dev/pts/5");
    EXPECT_EQ(map.DevicePath(2), DevPath("ttyUSB0"));
    EXPECT_EQ(map.DevicePath(3), DevPath("ttyUSB1"));
    EXPECT_EQ(map.DevicePath(4), DevPath("ttyUSB2"));
    EXPECT_EQ(map.DevicePath(5), "");

    // Ten adapters, no other source: the tenth is COM10.
    for (int n = 3; n < 10; ++n)
        MakeFile(Dev / ("ttyUSB" + std::to_string(n)));
    Registry empty(Folder.Path() / "empty.reg");
    PortMap full({}, &empty, {Dev, Sys, Sys / "console" / "active"});
    EXPECT_EQ(full.DevicePath(10), DevPath("ttyUSB9"));
}

TEST_F(PortMapTest, APinnedNameFollowsItsAdapterAcrossARenumbering) {
    MakeDevices({"ttyUSB0", "ttyUSB1", "ttyUSB2"});
    LinkById("usb-Maker_A-if00-port0", "ttyUSB0");
    LinkById("usb-Maker_B-if00-port0", "ttyUSB1"); // ttyUSB2 has no by-id link
    {
        PortMap map = Map();
        ASSERT_EQ(map.DevicePath(2), DevPath("ttyUSB1"));
        EXPECT_TRUE(map.Pin(Settings, 2));
        EXPECT_TRUE(map.Pin(Settings, 3));
        EXPECT_EQ(map.Details(2).ById, ById("usb-Maker_B-if00-port0"));
    }
    EXPECT_EQ(Settings.ReadString(PortsKey, L"COM2"), AnsiToWide(ById("usb-Maker_B-if00-port0")));
    EXPECT_EQ(Settings.ReadString(PortsKey, L"COM3"), AnsiToWide(DevPath("ttyUSB2")));

    // Plugged in again the other way round: B is now ttyUSB0, A ttyUSB1.
    LinkById("usb-Maker_A-if00-port0", "ttyUSB1");
    LinkById("usb-Maker_B-if00-port0", "ttyUSB0");
    PortMap map = Map();
    EXPECT_EQ(map.Details(2).Device, fs::canonical(Dev / "ttyUSB0").string());
    EXPECT_EQ(map.DevicePath(1), DevPath("ttyUSB1"));
    EXPECT_EQ(map.ComForPath(DevPath("ttyUSB0")), 2);
    EXPECT_EQ(map.ComForPath(ById("usb-Maker_A-if00-port0")), 1);
    EXPECT_EQ(map.DevicePath(4), "");
}

TEST_F(PortMapTest, OnlyAutomaticNamesArePinned) {
    MakeDevices({"ttyUSB0"});
    PortMap map = Map({{2, "/dev/pts/3"}});
    map.MapForRun(1, DevPath("ttyUSB0"));
    EXPECT_FALSE(map.IsAutomatic(1));
    EXPECT_TRUE(map.Pin(Settings, 1));
    EXPECT_TRUE(map.Pin(Settings, 2));
    EXPECT_FALSE(fs::exists(Settings.Path())) << "nothing written";
    EXPECT_EQ(map.ComForPath("/dev/pts/3"), 2);
    EXPECT_EQ(map.ComForPath("/dev/pts/4"), std::nullopt);
}

} // namespace
} // namespace kv::test
