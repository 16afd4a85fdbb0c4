// A USB socket has one name, whichever of its by-path links udev made first and whether one or both
// exist yet: the record's socket and the station's attempts per socket depend on it.
#include "PtyPeer.h"
#include "StationRecorder.h"
#include "TempFolder.h"
#include "records/RecordOfRun.h"
#include "station/Station.h"

#include <gtest/gtest.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* UsbLink = "pci-0000:00:14.0-usb-0:1:1.0-port0";
constexpr const char* UsbV2Link = "pci-0000:00:14.0-usbv2-0:1:1.0-port0";

TEST(SocketName, TheSecondLinkNamesTheSocketAsTheFirst) {
    EXPECT_EQ(SocketName(UsbV2Link), UsbLink);
    EXPECT_EQ(SocketName(UsbLink), UsbLink);
    EXPECT_EQ(SocketName("platform-xhci-hcd.0-usbv2-0:1:1.0-port0"), "platform-xhci-hcd.0-usb-0:1:1.0-port0");
    EXPECT_EQ(SocketName("pci-0000:00:1f.3-platform-serial8250-port0"),
              "pci-0000:00:1f.3-platform-serial8250-port0");
}

// The links as udev makes them for one socket, in the order given.
TEST(SocketName, OneNameWhicheverLinksExistInWhateverOrder) {
    const std::vector<std::vector<const char*>> cases = {
        {UsbLink}, {UsbV2Link}, {UsbLink, UsbV2Link}, {UsbV2Link, UsbLink}};
    PtyPeer adapter;
    const std::string tty = fs::canonical(adapter.SlavePath()).string();
    for (const auto& links : cases) {
        TempFolder folder("kv-by-path");
        for (const char* link : links)
            fs::create_symlink(adapter.SlavePath(), folder.Path() / link);
        EXPECT_EQ(SocketOf(tty, folder.Path().string()), UsbLink) << links.front() << ", " << links.size();
    }
}

// A receiver plugged into the socket again, when udev made only the other link so far, is the socket's
// second attempt, not the first on a new socket.
TEST(SocketName, AReplugWithTheOtherLinkFirstCountsOnTheSameSocket) {
    for (const auto& [first, second] : {std::pair{UsbLink, UsbV2Link}, std::pair{UsbV2Link, UsbLink}}) {
        TempFolder folder("kv-by-path");
        StationSettings settings;
        settings.SocketFolder = folder.Path().string();
        StationRecorder observer;
        Station station(settings, FirmwareStore::Load(""), nullptr, observer);
        PtyPeer before, after;
        fs::create_symlink(before.SlavePath(), folder.Path() / first);
        station.Add(before.SlavePath());
        fs::remove(folder.Path() / first);
        fs::create_symlink(after.SlavePath(), folder.Path() / second);
        station.Add(after.SlavePath());
        ASSERT_EQ(observer.Started.size(), 2u);
        for (const UnitStatus& unit : observer.Started)
            EXPECT_EQ(unit.Socket, UsbLink) << first;
        EXPECT_EQ(observer.Started[1].Attempt, 2) << first;
    }
}

} // namespace
} // namespace kv::test
