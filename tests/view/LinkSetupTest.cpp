// The link setup dialog's logic: preselection, OK and Cancel.
#include "FakeBoxes.h"
#include "PtyPeer.h"
#include "frame/LinkSetupDlg.h"
#include "frame/MainFrame.h"
#include "platform/StdMessageLoop.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// The table fixes the rule: a name starting with COM followed by 1 to 10 gives that number, and a
// space after COM is allowed ("COM 3" gives 3). Anything else gives port 1, including COM0, COM12,
// a bare "COM" and an empty name.
TEST(PortNumberFromText, ReadsTheNumberAfterCom) {
    struct Case {
        const wchar_t* Stored;
        int Port;
    } cases[] = {{L"", 1},      {L"COM7", 7},   {L"COM12", 1}, {L"COM0", 1}, {L"ttyUSB0", 1},
                 {L"XCOM5", 1}, {L"COM10", 10}, {L"COM", 1},   {L"COM 3", 3}};
    for (const Case& c : cases)
        EXPECT_EQ(PortNumberFromText(c.Stored), c.Port) << c.Stored;
}

// COM1, COM3 and COM4 exist; every other COM name points nowhere.
class LinkSetup : public ::testing::Test {
protected:
    // Every name from COM1 to COM10 is first pointed at a path that does not exist. Then the three
    // pseudo-terminals are mapped, so only ports 1, 3 and 4 are expected to open.
    LinkSetup() {
        for (int port = 1; port <= 10; ++port)
            setenv(("KVUPLOADER_COM" + std::to_string(port)).c_str(), "/nonexistent/tty", 1);
        com1.MapAs(1);
        com3.MapAs(3);
        com4.MapAs(4);
    }

    test::PtyPeer com1, com3, com4;
    test::ManualClock clock;
    StdMessageLoop loop{clock};
    test::RecordingBoxes boxes;
};

// The entries are COM1, COM3 and COM4. Port 3 preselects index 1, port 1 index 0 and port 4 index
// 2. Port 2, which has no entry, also gives index 2, and port 7 gives -1.
TEST_F(LinkSetup, OffersTheFoundPortsAndPreselectsTheCurrentOne) {
    struct Case {
        int Selected;
        int Preselected;
    } cases[] = {{3, 1}, {1, 0}, {4, 2}, {2, 2}, {7, -1}};
    for (const Case& c : cases) {
        CMainFrame frame(loop, boxes, nullptr, L"COM" + std::to_wstring(c.Selected));
        CLinkSetupDlg dialog(frame);
        dialog.PortIndex = frame.GetSelectedPort();
        dialog.OnInitDialog();
        EXPECT_EQ(dialog.Entries(), (std::vector<std::wstring>{L"COM1:", L"COM3:", L"COM4:"}));
        EXPECT_EQ(dialog.Selection(), c.Preselected) << "selected port " << c.Selected;
    }
}

TEST_F(LinkSetup, OkStoresTheChosenPortAndConnectOpensIt) {
    CMainFrame frame(loop, boxes, nullptr, L"COM3");
    CLinkSetupDlg dialog(frame);
    dialog.PortIndex = frame.GetSelectedPort();
    dialog.OnInitDialog();
    // Index 0 is COM1, so OK should store port 1, and the command must then reach com1's peer.
    dialog.OnSelchangePort(0);
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 1);
    frame.OnConnect();
    EXPECT_TRUE(frame.IsConnected());
    frame.SendCommand(L"SS, B49,B54,", 0);
    EXPECT_TRUE(com1.ReadFrame());
}

TEST_F(LinkSetup, WithoutASelectionOkKeepsThePort) {
    CMainFrame frame(loop, boxes, nullptr, L"COM7");
    CLinkSetupDlg dialog(frame);
    dialog.PortIndex = frame.GetSelectedPort();
    dialog.OnInitDialog();
    ASSERT_EQ(dialog.Selection(), -1);
    // Port 7 is not in the list, so nothing is preselected, and OK must leave the stored port at
    // 7.
    dialog.OnOK();
    EXPECT_EQ(frame.GetSelectedPort(), 7);
}

TEST_F(LinkSetup, AnAbsentPortLeavesTheFrameDisconnectedWithoutABox) {
    // COM2 points at the missing path. The failure is kept in GetConnectError, and no box is
    // shown.
    CMainFrame frame(loop, boxes, nullptr, L"COM2");
    frame.OnCreate();
    EXPECT_FALSE(frame.IsConnected());
    EXPECT_TRUE(frame.OnUpdateConnect());
    EXPECT_FALSE(frame.OnUpdateStop());
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_FALSE(frame.GetConnectError().empty());
    EXPECT_FALSE(frame.SendCommand(L"SS, B49,B54,", 100));
    // A fresh ManualClock reads the starting time, so equality shows SendCommand's 100 delay never
    // advanced the clock.
    EXPECT_EQ(clock.Now(), test::ManualClock().Now()) << "no delay without a port";
}

} // namespace
} // namespace kv
