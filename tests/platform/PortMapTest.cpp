/*
 * Tests PortMap, which gives the names COM1 to COM10 to serial device paths, against a fake /dev
 * and /sys/class/tty tree built in a temporary folder, with a Registry file beside them for stored
 * names. A name comes from an override (given by the caller or read from KVUPLOADER_COM<n>
 * variables) before a value stored under PortsKey. Both come before adapters found by a scan,
 * which take the free names in scan order. Pin stores an automatic name: a by-id link only for an
 * adapter with a serial number of its own, otherwise its by-path socket link.
 */
#include "platform/PortMap.h"

#include "TempFolder.h"
#include "platform/OpenErrorText.h"
#include "platform/Registry.h"
#include "platform/Text.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// A fake /dev and /sys/class/tty: device names are plain files, by-id links are relative symlinks.
class PortMapTest : public ::testing::Test {
protected:
    // Creates the missing parent folders first, so a nested path can be made in one call; an
    // existing file is truncated and gets the new text.
    void MakeFile(const fs::path& path, const std::string& text = "") {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    // Each name becomes an empty regular file directly in Dev, which is all the scan needs to list
    // a ttyUSB or ttyACM name.
    void MakeDevices(std::initializer_list<const char*> names) {
        for (const char* name : names)
            MakeFile(Dev / name);
    }
    // Points the by-id link at a device, as udev does when adapters are plugged in.
    void LinkById(const std::string& link, const std::string& device) {
        // The old link is removed first because create_symlink throws when the name exists, so a
        // test can point a link elsewhere as adapters move. The target ../../<device> is relative
        // to Dev/serial/by-id, so it resolves to Dev/<device>.
        fs::create_directories(Dev / "serial" / "by-id");
        fs::remove(Dev / "serial" / "by-id" / link);
        fs::create_symlink(fs::path("../..") / device, Dev / "serial" / "by-id" / link);
    }
    // Points the by-path link of a USB socket at a device.
    void LinkByPath(const std::string& socket, const std::string& device) {
        // Works like LinkById, under by-path and with the link's name built from the socket.
        fs::create_directories(Dev / "serial" / "by-path");
        fs::remove(Dev / "serial" / "by-path" / ByPathName(socket));
        fs::create_symlink(fs::path("../..") / device, Dev / "serial" / "by-path" / ByPathName(socket));
    }
    // Only the socket number varies: socket "2" gives pci-0000:00:14.0-usb-0:2:1.0-port0, so two
    // sockets' links differ only in that part.
    static std::string ByPathName(const std::string& socket) {
        return "pci-0000:00:14.0-usb-0:" + socket + ":1.0-port0";
    }
    // Plugs a USB adapter into a socket as sysfs shows it: the USB device with its identities, its
    // interface, the port (with an FTDI latency timer when given) and the tty's class entry leading to
    // it; and the by-path link udev makes. A tty plugged in before on another socket moves.
    struct Usb {
        // Each non-empty string becomes one attribute file of the USB device; an empty one leaves
        // its file out, as for an adapter without a serial number.
        std::string Vendor, Product, Maker, Model, Serial;
        // When empty, the port gets no latency_timer file.
        std::optional<int> LatencyMs;
    };
    // Builds devices/1-<socket>/1-<socket>:1.0/<tty>, that is USB device, interface and port. The
    // port's parent is the interface, and its grandparent is the device that holds the identity
    // files.
    void Plug(const std::string& tty, const std::string& socket, const Usb& usb) {
        const fs::path device = Folder.Path() / "devices" / ("1-" + socket);
        const fs::path port = device / ("1-" + socket + ":1.0") / tty;
        // Removing the whole socket folder first lets a socket be plugged again with another tty,
        // with no port folder of the earlier tty left inside.
        fs::remove_all(device);
        fs::create_directories(port);
        const std::pair<const char*, const std::string*> attributes[] = {{"idVendor", &usb.Vendor},
                                                                         {"idProduct", &usb.Product},
                                                                         {"manufacturer", &usb.Maker},
                                                                         {"product", &usb.Model},
                                                                         {"serial", &usb.Serial}};
        // Each value ends in a newline, as sysfs attribute files do.
        for (const auto& [name, value] : attributes)
            if (!value->empty())
                MakeFile(device / name, *value + "\n");
        MakeFile(port.parent_path() / "bInterfaceNumber", "00\n");
        if (usb.LatencyMs)
            MakeFile(port / "latency_timer", std::to_string(*usb.LatencyMs) + "\n");
        // The class entry is rebuilt because its device link may still point at the socket this
        // tty used before, and create_symlink would throw on the existing link.
        fs::remove_all(Sys / tty);
        fs::create_directories(Sys / tty);
        fs::create_symlink(port, Sys / tty / "device");
        MakeDevices({tty.c_str()});
        // The by-path link is replaced as well, so after a replug the socket's link names the new
        // tty.
        LinkByPath(socket, tty);
    }
    std::string ByPath(const std::string& socket) const {
        return (Dev / "serial" / "by-path" / ByPathName(socket)).string();
    }
    std::string DevPath(const std::string& name) const { return (Dev / name).string(); }
    std::string ById(const std::string& link) const { return (Dev / "serial" / "by-id" / link).string(); }
    // The third path is the file listing active consoles. Most tests never write it, and then no
    // tty is left out for being a console.
    PortMap Map(const PortOverrides& overrides = {}) const {
        return PortMap(overrides, &Settings, {Dev, Sys, Sys / "console" / "active"});
    }

    // Declaration order matters: Folder is built first because Dev, Sys and Settings are
    // initialized from its path.
    test::TempFolder Folder{"kvportmap"};
    fs::path Dev = Folder.Path() / "dev";
    fs::path Sys = Folder.Path() / "sys";
    // The registry file is only named here; a test that writes nothing leaves no file, which
    // OnlyAutomaticNamesArePinned checks.
    Registry Settings{Folder.Path() / "registry.reg"};
};

// COM7 is both stored and overridden, and the override wins. COM4 keeps its stored by-id path as
// written, though no such link exists in the fake /dev. The one scanned adapter takes COM1, the
// first free name.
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
    // 0 and 11 lie outside the names, so nothing is returned for them.
    for (int outside : {0, 11})
        EXPECT_EQ(map.DevicePath(outside), "");
    EXPECT_EQ(PortMap().DevicePath(1), "") << "an empty map names nothing";
}

// The variables are removed right after reading, before any expectation can fail, so they cannot
// leak into later tests. COM10 checks a two-digit number, and the empty COM2 value counts as no
// override.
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
    // Expected order is ttyUSB, then ttyACM, then ttyS, with numbers compared as numbers (2 before
    // 10). ttyUSBx and tty5 are dropped by their names, and ttyS1 by its type 0.
    std::vector<std::string> expected;
    for (const char* name : {"ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0"})
        expected.push_back(DevPath(name));
    EXPECT_EQ(FindSerialAdapters({Dev, Sys, Sys / "console" / "active"}), expected);
    // A missing /dev folder gives an empty list, not an error.
    EXPECT_TRUE(FindSerialAdapters({Folder.Path() / "missing", Sys, Sys / "console" / "active"}).empty());
}

// ttyS0 is listed as an active console, so only ttyS1 gets a name and COM2 stays empty.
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
    // COM2 is stored for ttyUSB0, so the scan must not name ttyUSB0 again. ttyUSB1 and ttyUSB2
    // take COM3 and COM4, passing over the taken COM1 and COM2.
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
    // A separate empty registry keeps the stored COM2 out, so ten adapters fill COM1 to COM10 in
    // order.
    Registry empty(Folder.Path() / "empty.reg");
    PortMap full({}, &empty, {Dev, Sys, Sys / "console" / "active"});
    EXPECT_EQ(full.DevicePath(10), DevPath("ttyUSB9"));
}

// Only ttyUSB1 is plugged in sysfs, with serial B1; ttyUSB0 and ttyUSB2 are bare device files. The
// scan names the three COM1 to COM3 in order.
TEST_F(PortMapTest, APinnedNameFollowsItsAdapterAcrossARenumbering) {
    MakeDevices({"ttyUSB0", "ttyUSB1", "ttyUSB2"});
    Plug("ttyUSB1", "2", {"0403", "6001", "Maker", "B", "B1", 16});
    LinkById("usb-Maker_A-if00-port0", "ttyUSB0");
    LinkById("usb-Maker_B-if00-port0", "ttyUSB1"); // ttyUSB2 has no by-id link
    {
        PortMap map = Map();
        ASSERT_EQ(map.DevicePath(2), DevPath("ttyUSB1"));
        // Pinning COM2 stores its by-id link, since the serial is its own. COM3 has no link and
        // stores its device path; the reads below check both after the map is gone.
        EXPECT_TRUE(map.Pin(Settings, 2).Written);
        EXPECT_TRUE(map.Pin(Settings, 3).Written);
        EXPECT_EQ(map.Details(2).ById, ById("usb-Maker_B-if00-port0"));
    }
    EXPECT_EQ(Settings.ReadString(PortsKey, L"COM2"), AnsiToWide(ById("usb-Maker_B-if00-port0")));
    EXPECT_EQ(Settings.ReadString(PortsKey, L"COM3"), AnsiToWide(DevPath("ttyUSB2")));

    // Plugged in again the other way round: B is now ttyUSB0, A ttyUSB1.
    LinkById("usb-Maker_A-if00-port0", "ttyUSB1");
    LinkById("usb-Maker_B-if00-port0", "ttyUSB0");
    // After the links swap, stored COM2 resolves through its by-id link to ttyUSB0, stored COM3
    // still names ttyUSB2, and the unpinned ttyUSB1 takes the free COM1.
    PortMap map = Map();
    // Device is the path the stored link resolves to, hence the comparison with fs::canonical.
    EXPECT_EQ(map.Details(2).Device, fs::canonical(Dev / "ttyUSB0").string());
    EXPECT_EQ(map.DevicePath(1), DevPath("ttyUSB1"));
    EXPECT_EQ(map.ComForPath(DevPath("ttyUSB0")), 2);
    EXPECT_EQ(map.ComForPath(ById("usb-Maker_A-if00-port0")), 1);
    // Three adapters fill three names, so COM4 is empty. ComForPath above finds a name from A's
    // by-id link as well as from a device path.
    EXPECT_EQ(map.DevicePath(4), "");
}

// MapForRun makes COM1 a name given for this run, not automatic, so Pin stores nothing for it.
// COM2 is an override and Pin gives no notice for it. Neither call creates the settings file.
TEST_F(PortMapTest, OnlyAutomaticNamesArePinned) {
    MakeDevices({"ttyUSB0"});
    PortMap map = Map({{2, "/dev/pts/3"}});
    map.MapForRun(1, DevPath("ttyUSB0"));
    EXPECT_FALSE(map.IsAutomatic(1));
    EXPECT_EQ(map.Pin(Settings, 1).Stored, "");
    EXPECT_EQ(map.Pin(Settings, 2).Notice, "");
    EXPECT_FALSE(fs::exists(Settings.Path())) << "nothing written";
    // ComForPath finds an override's path; a path that no name holds gives nullopt.
    EXPECT_EQ(map.ComForPath("/dev/pts/3"), 2);
    EXPECT_EQ(map.ComForPath("/dev/pts/4"), std::nullopt);
}

TEST_F(PortMapTest, SerialLessAdaptersArePinnedToTheirSocketsAndStayThereAfterARenumbering) {
    // Two adapters of one type without serial numbers: udev gives both one by-id name and keeps the link
    // of the one plugged in last.
    const Usb serialLess{"1a86", "7523", "", "USB Serial", "", std::nullopt};
    // Both adapters have one by-id name, and its single link names ttyUSB1, so COM1 (ttyUSB0) can
    // only be pinned by its socket.
    Plug("ttyUSB0", "1", serialLess);
    Plug("ttyUSB1", "2", serialLess);
    LinkById("usb-1a86_USB_Serial-if00-port0", "ttyUSB1");
    {
        PortMap map = Map();
        PortDetails details = map.Details(1);
        EXPECT_EQ(details.ByPath, ByPath("1"));
        EXPECT_NE(ByIdWarning(details).find("no serial number"), std::string::npos);
        // Pin chooses socket 1's by-path link, and its notice names the socket and gives the
        // missing serial number as the reason.
        PinResult pinned = map.Pin(Settings, 1);
        EXPECT_TRUE(pinned.Written);
        EXPECT_EQ(pinned.Stored, ByPath("1"));
        EXPECT_NE(pinned.Notice.find("COM1 now stands for the USB socket " + ByPath("1")), std::string::npos)
            << pinned.Notice;
        EXPECT_NE(pinned.Notice.find("no serial number"), std::string::npos) << pinned.Notice;
    }
    EXPECT_EQ(Settings.ReadString(PortsKey, L"COM1"), AnsiToWide(ByPath("1")));

    // Plugged in again and numbered the other way round: socket 1 is now ttyUSB1, socket 2 ttyUSB0, and
    // the by-id link leads to whichever came last.
    Plug("ttyUSB1", "1", serialLess);
    Plug("ttyUSB0", "2", serialLess);
    LinkById("usb-1a86_USB_Serial-if00-port0", "ttyUSB0");
    // The stored by-path link of socket 1 now leads to ttyUSB1, which keeps COM1; ttyUSB0, now on
    // socket 2, takes the free COM2.
    PortMap map = Map();
    EXPECT_EQ(map.ComForPath(DevPath("ttyUSB1")), 1);
    EXPECT_EQ(map.Details(1).ByPath, ByPath("1"));
    EXPECT_EQ(map.ComForPath(DevPath("ttyUSB0")), 2);
    EXPECT_EQ(map.Details(2).ByPath, ByPath("2"));
}

TEST_F(PortMapTest, ByIdIsTakenOnlyForASerialNumberOfTheAdaptersOwn) {
    // Two clones that report the same serial number share a by-id name; the third adapter's is its own.
    const Usb clone{"0403", "6001", "FTDI", "FT232R USB UART", "A5XK3RJT", 16};
    // ttyUSB0 and ttyUSB1 carry the same serial in their sysfs entries, and the one by-id link for
    // it names ttyUSB1, which is COM2.
    Plug("ttyUSB0", "1", clone);
    Plug("ttyUSB1", "2", clone);
    Plug("ttyUSB2", "3", {"0403", "6001", "FTDI", "FT232R USB UART", "B77", 1});
    LinkById("usb-FTDI_FT232R_USB_UART_A5XK3RJT-if00-port0", "ttyUSB1");
    LinkById("usb-FTDI_FT232R_USB_UART_B77-if00-port0", "ttyUSB2");
    PortMap map = Map();

    PortDetails shared = map.Details(2);
    // Although the link leads to this very adapter, its serial is also another adapter's, so the
    // by-id name is marked shared and the pin falls back to the socket.
    EXPECT_TRUE(shared.ByIdShared);
    EXPECT_NE(ByIdWarning(shared).find("shared with another adapter"), std::string::npos);
    // The latency is the value Plug wrote into the port's latency_timer file.
    EXPECT_EQ(shared.LatencyMs, 16);
    PinResult bySocket = map.Pin(Settings, 2);
    EXPECT_EQ(bySocket.Stored, ByPath("2"));
    EXPECT_NE(bySocket.Notice.find("its by-id name is shared with another adapter"), std::string::npos)
        << bySocket.Notice;

    PortDetails own = map.Details(3);
    EXPECT_FALSE(own.ByIdShared);
    EXPECT_EQ(ByIdWarning(own), "");
    EXPECT_EQ(own.LatencyMs, 1);
    // UsbText joins vendor:product, maker, model and serial, in that order.
    EXPECT_EQ(UsbText(own), "0403:6001, maker FTDI, model FT232R USB UART, serial B77");
    PinResult byId = map.Pin(Settings, 3);
    EXPECT_EQ(byId.Stored, ById("usb-FTDI_FT232R_USB_UART_B77-if00-port0"));
    EXPECT_NE(byId.Notice.find("its own serial number"), std::string::npos) << byId.Notice;

    // A device without sysfs entry or links (a pseudo-terminal given by hand) keeps its path.
    map.MapForRun(4, DevPath("ttyUSB9"));
    // ttyUSB9 has no device file, class entry or link; it exists only as a name given for this
    // run.
    EXPECT_EQ(map.Details(4).LatencyMs, std::nullopt);
    EXPECT_EQ(ByIdWarning(map.Details(4)), "");
}

// plain is a regular file, so no settings file can be created below it; Pin then reports Written
// as false with a notice that starts with the reason.
TEST_F(PortMapTest, APinThatCannotBeWrittenSaysWhy) {
    MakeDevices({"ttyUSB0"});
    MakeFile(Folder.Path() / "plain");
    Registry unwritable(Folder.Path() / "plain" / "registry.reg");
    PinResult pinned = Map().Pin(unwritable, 1);
    EXPECT_FALSE(pinned.Written);
    // rfind from position 0 returns 0 only when the notice starts with this text.
    EXPECT_EQ(pinned.Notice.rfind("could not keep COM1 for this adapter in the settings file " +
                                      (Folder.Path() / "plain" / "registry.reg").string(),
                                  0),
              0u)
        << pinned.Notice;
}

// ParseComName takes COM<n> in any case, leading zeros allowed, for n from 1 to 10;
// ParsePortNumber also takes the bare number. Both refuse a leading space or sign, trailing text
// and device paths.
TEST(ComNames, AreParsedFromNamesAndNumbers) {
    struct Case {
        const char* Text;
        std::optional<int> Name;   // ParseComName
        std::optional<int> Number; // ParsePortNumber
    } cases[] = {{"COM3", 3, 3},           {"com10", 10, 10}, {"Com1", 1, 1},    {"3", {}, 3},
                 {"10", {}, 10},           {"COM0", {}, {}},  {"COM11", {}, {}}, {"11", {}, {}},
                 {"COM03", 3, 3},          {"COM", {}, {}},   {"COM3x", {}, {}}, {"", {}, {}},
                 {"/dev/ttyUSB0", {}, {}}, {"ttyS3", {}, {}}, {" 3", {}, {}},    {"+3", {}, {}}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseComName(c.Text), c.Name) << c.Text;
        EXPECT_EQ(ParsePortNumber(c.Text), c.Number) << c.Text;
    }
    EXPECT_EQ(ComName(7), "COM7");
}

// Each case works on a copy, so a name given in one case is not taken in the next. /dev/pts/99
// gets COM3, the first name free after COM1 (ttyUSB0) and COM2, and becomes a name given for the
// run.
TEST_F(PortMapTest, PathsAndNamesGivenForARunFindTheirComName) {
    MakeDevices({"ttyUSB0"});
    PortMap map = Map({{10, "/dev/pts/7"}, {2, "/dev/pts/8"}});
    // ttyUSB0 is COM1 (automatic); COM2 and COM10 are given.
    struct Case {
        const char* Path;
        std::optional<int> Com;
    } cases[] = {{"/dev/pts/7", 10}, {"/dev/pts/8", 2}, {"/dev/pts/99", 3}};
    for (const Case& c : cases) {
        PortMap run = map;
        EXPECT_EQ(run.NameForPath(c.Path), c.Com) << c.Path;
        EXPECT_EQ(run.DevicePath(*c.Com), c.Path);
        EXPECT_FALSE(run.IsAutomatic(*c.Com));
    }
    // A path that already has a name keeps it.
    EXPECT_EQ(map.NameForPath(DevPath("ttyUSB0")), 1);

    PortMap full;
    // Filling every name by hand leaves no free name for a new path.
    for (int com = FirstComPort; com <= LastComPort; ++com)
        full.MapForRun(com, "/dev/pts/" + std::to_string(com));
    EXPECT_EQ(full.NameForPath("/dev/pts/99"), std::nullopt) << "every name is taken";

    // DeviceOf turns a COM name into its device and any other text into itself as a path. An
    // unmapped COM name, a bare number and empty text give nothing.
    struct Given {
        const char* Text;
        std::optional<std::string> Device;
    } given[] = {{"COM10", "/dev/pts/7"}, {"com2", "/dev/pts/8"},     {"COM4", std::nullopt},
                 {"2", std::nullopt},     {"/dev/ttyX", "/dev/ttyX"}, {"", std::nullopt}};
    for (const Given& g : given)
        EXPECT_EQ(map.DeviceOf(g.Text), g.Device) << g.Text;
}

TEST_F(PortMapTest, OnlyKeepsOneNameAsItWas) {
    MakeDevices({"ttyUSB0", "ttyUSB1"});
    PortMap map = Map({{5, "/dev/pts/3"}});
    // Only keeps one name with its device and its automatic flag; every other name is empty.
    PortMap only = map.Only(2);
    for (int com = FirstComPort; com <= LastComPort; ++com)
        EXPECT_EQ(only.DevicePath(com), com == 2 ? DevPath("ttyUSB1") : "") << com;
    EXPECT_TRUE(only.IsAutomatic(2));
    // An override kept by Only stays non-automatic.
    EXPECT_EQ(map.Only(5).DevicePath(5), "/dev/pts/3");
    EXPECT_FALSE(map.Only(5).IsAutomatic(5));
}

TEST_F(PortMapTest, ProbingTellsAbsentAndNonPortDevicesWithoutOpeningThem) {
    // Character devices that are no serial port, through names in the fake /dev: /dev/null behind each.
    fs::create_directories(Dev);
    // Each name is a link to /dev/null, so probing meets a real character device instead of the
    // plain files MakeDevices makes.
    for (const char* name : {"ttyS0", "ttyS1", "ttyS2"})
        fs::create_symlink("/dev/null", Dev / name);
    MakeFile(Sys / "ttyS0" / "type", "0\n"); // a name without a UART
    fs::create_symlink("/dev/null", Sys / "ttyS0" / "device");
    MakeFile(Sys / "ttyS1" / "type", "4\n"); // an entry without a device: no port
    // plain is a regular file, and gone does not exist at all.
    MakeFile(Dev / "plain");
    PortMap map;
    const struct {
        std::string Path;
        ComOpenError Error;
    } cases[] = {{DevPath("ttyS0"), ComOpenError::Absent},
                 {DevPath("ttyS1"), ComOpenError::NotSerial},
                 {DevPath("ttyS2"), ComOpenError::NotSerial},
                 {DevPath("plain"), ComOpenError::NotSerial},
                 {DevPath("gone"), ComOpenError::Absent}};
    std::vector<std::string> paths;
    for (const auto& c : cases)
        paths.push_back(c.Path);
    // ProbePorts returns one result per path in the given order, so results are matched to cases
    // by index.
    std::vector<ProbeResult> probes = ProbePorts(paths, Sys, Sys / "console" / "active");
    ASSERT_EQ(probes.size(), std::size(cases));
    for (std::size_t i = 0; i < probes.size(); ++i)
        EXPECT_EQ(probes[i].Error, cases[i].Error) << cases[i].Path << ": " << probes[i].Detail;
    // The reason joins a fixed wording for Absent with the detail in brackets.
    EXPECT_EQ(OpenErrorReason(probes[4].Error, probes[4].Detail),
              "no such device (No such file or directory)");

    // Through the map: names without a device are absent.
    map = PortMap({{1, DevPath("ttyS0")}}, nullptr, {Dev, Sys, Sys / "console" / "active"});
    // Probe returns one result per COM name, starting at COM1. COM1's override leads to ttyS0,
    // which is absent with a detail; COM2 has no device and is absent with none.
    std::vector<ProbeResult> all = map.Probe();
    ASSERT_EQ(all.size(), std::size_t(LastComPort - FirstComPort + 1));
    EXPECT_EQ(all[0].Error, ComOpenError::Absent);
    EXPECT_EQ(all[0].Detail, "No such device");
    EXPECT_EQ(all[1].Error, ComOpenError::Absent);
    EXPECT_EQ(all[1].Detail, "");
}

TEST_F(PortMapTest, ASocketWithBothByPathLinksIsNamedByItsUsbLinkWhicheverCameFirst) {
    // systemd 254 and later make a "-usbv2-" link beside the "-usb-" one, in either order.
    const Usb serialLess{"1a86", "7523", "", "USB Serial", "", std::nullopt};
    const fs::path second = Dev / "serial" / "by-path" / "pci-0000:00:14.0-usbv2-0:1:1.0-port0";
    for (bool secondFirst : {true, false}) {
        // The by-path folder is cleared each round so both orders start alike; secondFirst puts
        // the usbv2 link in place before Plug makes the usb link.
        fs::remove_all(Dev / "serial" / "by-path");
        fs::create_directories(Dev / "serial" / "by-path");
        if (secondFirst)
            fs::create_symlink(fs::path("../..") / "ttyUSB0", second);
        Plug("ttyUSB0", "1", serialLess);
        if (!secondFirst)
            fs::create_symlink(fs::path("../..") / "ttyUSB0", second);
        EXPECT_EQ(Map().Details(1).ByPath, ByPath("1")) << secondFirst;
        // SocketName maps a usbv2 link name to the usb link name of the same socket.
        EXPECT_EQ(SocketName(second.filename().string()), ByPathName("1"));
    }
}

} // namespace
} // namespace kv::test
