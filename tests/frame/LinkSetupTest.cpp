// The link setup dialog's logic: preselection, OK and Cancel, pinning the chosen name; and the main
// frame's use of the port map: probing, restoring the line, COM10.
#include "FakeBoxes.h"
#include "ManualClock.h"
#include "PtyPeer.h"
#include "TempFolder.h"
#include "frame/LinkSetupDlg.h"
#include "frame/MainFrame.h"
#include "platform/Registry.h"
#include "platform/StdMessageLoop.h"
#include "platform/Text.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The cases fix the reading: COM followed by its number gives that number (a space after COM is
// accepted, as in "COM 3"), while COM12, COM0, a bare COM, an empty text or any other name, even
// one that only contains COM, falls back to port 1.
TEST(PortNumberFromText, ReadsTheNumberAfterCom) {
    struct Case {
        const wchar_t* Stored;
        int Port;
    } cases[] = {{L"", 1},      {L"COM7", 7},   {L"COM12", 1}, {L"COM0", 1}, {L"ttyUSB0", 1},
                 {L"XCOM5", 1}, {L"COM10", 10}, {L"COM", 1},   {L"COM 3", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(PortNumberFromText(c.Stored), c.Port) << c.Stored;
}

// COM1, COM3 and COM4 exist; no other COM name has a device.
class LinkSetup : public ::testing::Test {
protected:
    test::PtyPeer com1, com3, com4;
    // The calls nest so that one map ends up carrying all three peers under the numbers 1, 3 and
    // 4.
    PortMap ports = com4.AsPort(4, com3.AsPort(3, com1.AsPort(1)));
    test::ManualClock clock;
    StdMessageLoop loop{clock};
    test::RecordingBoxes boxes;
};

TEST_F(LinkSetup, OffersTheFoundPortsAndPreselectsTheCurrentOne) {
    struct Case {
        int Selected;
        int Preselected;
    } cases[] = {{3, 1}, {1, 0}, {4, 2}, {2, 2}, {7, -1}};
    for (const Case& c : cases) {
        CMainFrame frame(loop, boxes, ports, L"COM" + std::to_wstring(c.Selected));
        CLinkSetupDlg dialog(frame);
        // PortIndex is set before OnInitDialog, because the preselection checked below is built
        // from it.
        dialog.PortIndex = frame.GetSelectedPort();
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.Entries(), (std::vector<std::wstring>{L"COM1:", L"COM3:", L"COM4:"}));
        EXPECT_EQ(dialog.Selection(), c.Preselected) << "selected port " << c.Selected;
    }
}

TEST_F(LinkSetup, OkStoresTheChosenPortAndConnectOpensIt) {
    CMainFrame frame(loop, boxes, ports, L"COM3");
    CLinkSetupDlg dialog(frame);
    dialog.PortIndex = frame.GetSelectedPort();
    dialog.OnInitDialog();
    // Entry 0 is COM1; OK stores the port number 1, not the list index, as the check below shows.
    dialog.OnSelchangePort(0);
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 1);
    frame.OnConnect();
    EXPECT_TRUE(frame.IsConnected());
    // Only when Connect has really opened COM1 does the framed command reach the com1 peer.
    frame.SendCommand(L"SS, B49,B54,", 0);
    EXPECT_TRUE(com1.ReadFrame());
}

TEST_F(LinkSetup, WithoutASelectionOkKeepsThePort) {
    CMainFrame frame(loop, boxes, ports, L"COM7");
    CLinkSetupDlg dialog(frame);
    dialog.PortIndex = frame.GetSelectedPort();
    dialog.OnInitDialog();
    // COM7 is not among the entries, so OK has no selection to store and the frame keeps 7.
    ASSERT_EQ(dialog.Selection(), -1);
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 7);
}

TEST_F(LinkSetup, AnAbsentPortLeavesTheFrameDisconnectedWithoutABox) {
    CMainFrame frame(loop, boxes, ports, L"COM2");
    // OnCreate tries the stored COM2, which has no device; the failure is kept as text and raises
    // no message box.
    frame.OnCreate();
    EXPECT_FALSE(frame.IsConnected());
    EXPECT_TRUE(frame.OnUpdateConnect());
    EXPECT_FALSE(frame.OnUpdateStop());
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_FALSE(frame.GetConnectError().empty());
    // The second argument is a delay; with no port the send fails at once, so the clock, compared
    // with a fresh ManualClock, has not moved.
    EXPECT_FALSE(frame.SendCommand(L"SS, B49,B54,", 100));
    EXPECT_EQ(clock.Now(), test::ManualClock().Now()) << "no delay without a port";
}

TEST_F(LinkSetup, StopGivesTheLineBackAsTheConnectionFoundIt) {
    unsigned found = com3.Baud();
    // The peer must start at some other speed, or restoring it after Stop could not be told apart
    // from leaving it at 9600.
    ASSERT_NE(found, 9600u);
    CMainFrame frame(loop, boxes, ports, L"COM3");
    frame.OnCreate();
    ASSERT_TRUE(frame.IsConnected());
    EXPECT_EQ(com3.Baud(), 9600u);
    frame.OnStop();
    EXPECT_EQ(com3.Baud(), found);
}

// Notes the part numbers the frame routes to its view.
struct PartNumbers final : ActiveView {
    // Each part number the frame routes is appended to Seen; the other view calls are not needed
    // here and do nothing.
    void SetPartNumber(const std::wstring& partNumber) override { Seen.push_back(partNumber); }
    void StartFirmware() override {}
    void SendNextBlock() override {}
    void OnUpdateFinished() override {}
    void OnStalled() override {}
    void OnPortLost(int) override {}
    std::vector<std::wstring> Seen;
};

TEST_F(LinkSetup, RepliesOnEveryPortNumberAreDecoded) {
    // Port 10 is checked beside port 1 because its name, COM10, has two digits.
    for (int port : {1, 10}) {
        SCOPED_TRACE(port);
        test::PtyPeer peer;
        PortMap only = peer.AsPort(port);
        CMainFrame frame(loop, boxes, only, L"COM" + std::to_wstring(port));
        PartNumbers view;
        frame.SetActiveView(&view);
        frame.OnCreate();
        ASSERT_TRUE(frame.IsConnected());
        const std::string part = "4166";
        // The peer answers with an SS frame carrying the part number's bytes; the loop then runs
        // until the view has seen it or ten seconds pass.
        peer.WriteFrame("SS", 0, std::vector<std::uint8_t>(part.begin(), part.end()));
        EXPECT_TRUE(loop.RunUntil([&] { return !view.Seen.empty(); }, 10s));
        EXPECT_EQ(view.Seen, std::vector<std::wstring>{L"4166"});
    }
}

// Adapters found by the scan, in a fake /dev whose names lead to the pseudo-terminals, each on a USB
// socket of its own (a by-path link); in the fake sysfs the second has a serial number and a by-id link,
// the first has none.
class PinnedSetup : public LinkSetup {
protected:
    PinnedSetup() {
        fs::create_directories(Dev / "serial" / "by-id");
        fs::create_directories(Dev / "serial" / "by-path");
        fs::create_symlink(com1.SlavePath(), Dev / "ttyUSB0");
        fs::create_symlink(com3.SlavePath(), Dev / "ttyUSB1");
        // The target is relative, as a udev link's is: from dev/serial/by-id, ../../ttyUSB1 leads
        // to dev/ttyUSB1.
        fs::create_symlink("../../ttyUSB1", Dev / "serial" / "by-id" / ById);
        fs::create_symlink("../../ttyUSB0", Dev / "serial" / "by-path" / ByPath);
        UsbDevice("ttyUSB0", "1-1", "");
        // Only the second adapter has a serial number; the first gets an empty one, so no serial
        // file is written for it.
        UsbDevice("ttyUSB1", "1-2", "B123");
        // Settings must exist before Scanned, which is given its address and reads the stored
        // names through it.
        Settings.emplace(Folder.Path() / "registry.reg");
        Scanned = PortMap({}, &*Settings, {Dev, Sys, Folder.Path() / "console"});
    }
    // The USB device in sysfs with the tty's class entry leading to its port.
    void UsbDevice(const std::string& tty, const std::string& socket, const std::string& serial) {
        const fs::path device = Folder.Path() / "devices" / socket;
        // The tty sits below the interface folder <socket>:1.0 inside the USB device folder, which
        // holds the vendor, product and serial files.
        const fs::path port = device / (socket + ":1.0") / tty;
        fs::create_directories(port);
        std::ofstream(device / "idVendor") << "1a86\n";
        std::ofstream(device / "idProduct") << "7523\n";
        if (!serial.empty())
            std::ofstream(device / "serial") << serial << "\n";
        fs::create_directories(Sys / tty);
        // The class entry's device link is how the scan walks from a tty name to its USB device
        // folder.
        fs::create_symlink(port, Sys / tty / "device");
    }
    std::wstring ByPathLink() const { return AnsiToWide((Dev / "serial" / "by-path" / ByPath).string()); }

    test::TempFolder Folder{"kvpinned"};
    fs::path Dev = Folder.Path() / "dev";
    fs::path Sys = Folder.Path() / "sys";
    const std::string ById = "usb-Maker_Adapter_B-if00-port0";
    const std::string ByPath = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    std::optional<Registry> Settings;
    PortMap Scanned;
};

TEST_F(PinnedSetup, OkPinsTheChosenNameToItsAdapter) {
    CMainFrame frame(loop, boxes, Scanned, L"COM1");
    frame.SetPortStore(&*Settings);
    CLinkSetupDlg dialog(frame);
    dialog.PortIndex = frame.GetSelectedPort();
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.Entries(), (std::vector<std::wstring>{L"COM1:", L"COM2:"}));
    std::wstring details = dialog.EntryDetails(1);
    // The details of entry 1 name both the terminal the adapter leads to and its by-id link.
    EXPECT_NE(details.find(AnsiToWide(com3.SlavePath())), std::wstring::npos) << details;
    EXPECT_NE(details.find(AnsiToWide(ById)), std::wstring::npos) << details;
    dialog.OnSelchangePort(1);
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 2);
    // The stored value is the adapter's by-id link, not the terminal path, so COM2 goes with the
    // adapter wherever it is plugged in.
    EXPECT_EQ(Settings->ReadString(PortsKey, L"COM2"),
              AnsiToWide((Dev / "serial" / "by-id" / ById).string()));
    // Only the chosen name is pinned; COM1 gets no entry.
    EXPECT_EQ(Settings->ReadString(PortsKey, L"COM1"), std::nullopt);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, BoxIcon::Information);
    EXPECT_NE(boxes.Boxes[0].Text.find(L"its own serial number"), std::wstring::npos) << boxes.Boxes[0].Text;
}

TEST_F(PinnedSetup, AnAdapterWithoutSerialNumberIsPinnedToItsSocketAndSaysSo) {
    CMainFrame frame(loop, boxes, Scanned, L"COM1");
    frame.SetPortStore(&*Settings);
    CLinkSetupDlg dialog(frame);
    dialog.OnInitDialog();
    std::wstring details = dialog.EntryDetails(0);
    // With no by-id link, the details show the socket's by-path link and say that the adapter
    // lacks a serial number.
    EXPECT_NE(details.find(ByPathLink()), std::wstring::npos) << details;
    EXPECT_NE(details.find(L"no serial number"), std::wstring::npos) << details;
    dialog.OnSelchangePort(0);
    dialog.OnOK();
    // Without a serial number, the name is pinned to the socket's by-path link instead.
    EXPECT_EQ(Settings->ReadString(PortsKey, L"COM1"), ByPathLink());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, BoxIcon::Information);
    EXPECT_EQ(boxes.Boxes[0].Text, L"COM1 now stands for the USB socket " + ByPathLink() +
                                       L", whichever adapter is plugged into it (the adapter has no serial "
                                       L"number of its own)");
}

TEST_F(PinnedSetup, APinThatCannotBeKeptIsToldWithItsReason) {
    // The settings file's folder is a plain file: nothing can be written there.
    std::ofstream(Folder.Path() / "plain") << "";
    // Creating the Registry succeeds; only the write made by OK fails, since its folder is a plain
    // file.
    Registry unwritable(Folder.Path() / "plain" / "registry.reg");
    CMainFrame frame(loop, boxes, Scanned, L"COM1");
    frame.SetPortStore(&unwritable);
    CLinkSetupDlg dialog(frame);
    dialog.OnInitDialog();
    dialog.OnSelchangePort(1);
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 2) << "the choice holds for this session";
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Icon, BoxIcon::Error);
    const std::wstring& text = boxes.Boxes[0].Text;
    // rfind with position 0 can match only at the start, so comparing its result with 0 checks
    // that the text begins with this phrase; the reason that follows the bracket is left open.
    EXPECT_EQ(text.rfind(L"could not keep COM2 for this adapter in the settings file " +
                             AnsiToWide((Folder.Path() / "plain" / "registry.reg").string()) + L" (",
                         0),
              0u)
        << text;
}

} // namespace
} // namespace kv::test
