// The update run driven through the main frame and the update view, against a receiver played by the
// test on a real pseudo-terminal. The handshake timer follows a manual clock, so no test waits for it.
#include "FakeBoxes.h"
#include "PtyPeer.h"
#include "frame/MainFrame.h"
#include "platform/StdMessageLoop.h"
#include "protocol/Handshake.h"
#include "update/ImageStore.h"
#include "view/UpdateView.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kv {
namespace {

// Counts what the view shows, so the test can wait until a reply had its effect.
struct ViewEvents final : UpdateViewObserver {
    void OnLineAdded(const std::wstring&, bool) override { ++Count; }
    void OnProgressChanged(std::uint32_t, std::uint32_t) override { ++Count; }
    int Count = 0;
};

const std::wstring OpeningDashes = L"----------------------------------------- ";
const std::wstring ClosingDashes = L"-----------------------------------------";

class UpdateRun : public ::testing::Test {
protected:
    UpdateRun() {
        peer.MapAs(3);
        frame.SetActiveView(&view);
        view.SetObserver(&events);
        frame.OnCreate();
    }

    // One handshake tick: the frame the receiver gets.
    test::PeerFrame Tick() {
        clock.Advance(300ms);
        EXPECT_TRUE(loop.PumpOneMessage());
        auto sent = peer.ReadFrame();
        EXPECT_TRUE(sent.has_value());
        return sent.value_or(test::PeerFrame{});
    }

    // Sends a reply and lets the uploader handle it; true when it showed something.
    bool Reply(const std::string& id, std::vector<std::uint8_t> payload) {
        int before = events.Count;
        std::size_t boxCount = boxes.Boxes.size();
        peer.WriteFrame(id, 0, payload);
        return loop.RunUntil([&] { return events.Count != before || boxes.Boxes.size() != boxCount; }, 2s);
    }

    bool Identify(const std::string& partNumber) {
        return Reply("SS", std::vector<std::uint8_t>(partNumber.begin(), partNumber.end()));
    }

    // Acknowledges every block until the uploader stops sending; returns the blocks it sent.
    std::vector<test::PeerFrame> AcknowledgeAll() {
        std::vector<test::PeerFrame> blocks;
        while (auto block = peer.ReadFrame(blocks.empty() ? 2000ms : 200ms)) {
            blocks.push_back(*block);
            Reply("SX", {0});
        }
        return blocks;
    }

    test::ManualClock clock;
    StdMessageLoop loop{clock};
    test::RecordingBoxes boxes;
    test::PtyPeer peer;
    CMainFrame frame{loop, boxes, nullptr, L"COM3"};
    CUpdateView view{frame, boxes};
    ViewEvents events;
};

// The data bytes of a record image, without its segment bytes.
std::vector<std::uint8_t> RecordData(ImageId id) {
    FirmwareImage image = GetImage(id);
    std::vector<std::uint8_t> data;
    for (std::uint32_t at = 0; at < image.Length; at += 129)
        data.insert(data.end(), image.Bytes + at + 1, image.Bytes + std::min(at + 129, image.Length));
    return data;
}

std::vector<std::uint8_t> Concatenated(const std::vector<test::PeerFrame>& blocks) {
    std::vector<std::uint8_t> data;
    for (const auto& block : blocks)
        data.insert(data.end(), block.Payload.begin() + 5, block.Payload.end());
    return data;
}

TEST_F(UpdateRun, UpdateWritesItsLinesAndHandshakesEveryTick) {
    ASSERT_TRUE(frame.IsConnected());
    EXPECT_TRUE(view.OnUpdateFirmwareUpdate());
    view.OnFirmwareUpdate();
    EXPECT_EQ(view.GetLines(),
              (std::vector<std::wstring>{OpeningDashes, L"Your serial port is COM3",
                                         L"Begin update, please open the receiver again ..."}));
    EXPECT_EQ(peer.Baud(), 9600u);
    // 24 24 53 53 18 02 31 36 1D 0D 0A on the wire.
    for (int tick = 0; tick < 2; ++tick) {
        test::PeerFrame handshake = Tick();
        EXPECT_EQ(handshake.Id, "SS");
        EXPECT_EQ(handshake.SubId, 24);
        EXPECT_EQ(handshake.Payload, (std::vector<std::uint8_t>{0x31, 0x36}));
    }
}

TEST_F(UpdateRun, UpdateTwiceAddsTheLinesTwiceAndKeepsOneTimer) {
    view.OnFirmwareUpdate();
    clock.Advance(200ms);
    view.OnFirmwareUpdate();
    EXPECT_EQ(view.LineCount(), 6);
    // The second Update restarted the period: 200 ms later nothing is due yet.
    clock.Advance(200ms);
    EXPECT_FALSE(loop.PumpOneMessage());
    clock.Advance(100ms);
    EXPECT_TRUE(loop.PumpOneMessage());
    EXPECT_FALSE(loop.PumpOneMessage());
}

TEST_F(UpdateRun, StopDuringTheHandshakeSendsNothingUntilConnectAgain) {
    view.OnFirmwareUpdate();
    frame.OnStop();
    EXPECT_EQ(frame.GetCaption(), L"没有连接");
    EXPECT_FALSE(view.OnUpdateFirmwareUpdate());
    clock.Advance(300ms);
    EXPECT_TRUE(loop.PumpOneMessage());
    EXPECT_TRUE(peer.Drain(100ms).empty());
    frame.OnConnect();
    EXPECT_EQ(frame.GetCaption(), L"COM");
    EXPECT_EQ(Tick().Id, "SS");
}

TEST_F(UpdateRun, AnAliasSwitchesTo115200BeforeTheFirstBlock) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("41S6"));
    EXPECT_EQ(view.GetPartNumber(), L"4166");
    EXPECT_EQ(peer.Baud(), 115200u);
    EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
    auto first = peer.ReadFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, "SX");
    EXPECT_EQ(first->SubId, 24);
    ASSERT_EQ(first->Payload.size(), 133u);
    EXPECT_EQ(std::vector<std::uint8_t>(first->Payload.begin(), first->Payload.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
    auto lines = view.GetLines();
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 3, lines.end()),
              (std::vector<std::wstring>{L"Begin update 4166...", L"P/N: 4166", L"Address: 0"}));
}

TEST_F(UpdateRun, APlainCodeKeepsTheHandshakeSpeed) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("4166"));
    EXPECT_EQ(peer.Baud(), 9600u);
}

TEST_F(UpdateRun, AnUnknownOrEmptyPartNumberShowsTheErrorBoxAndSendsNothing) {
    for (std::string code : {"ABCD", ""}) {
        view.OnFirmwareUpdate();
        Tick();
        auto lines = view.GetLines();
        auto upper = view.GetProgressUpper();
        boxes.Boxes.clear();
        ASSERT_TRUE(Identify(code));
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        std::wstring wide(code.begin(), code.end());
        EXPECT_EQ(boxes.Boxes[0].Text, L"Can't find the version of " + wide + L", please comfirm again!");
        EXPECT_EQ(boxes.Boxes[0].Caption, L"错误");
        EXPECT_EQ(boxes.Boxes[0].Icon, BoxIcon::Error);
        EXPECT_EQ(view.GetLines(), lines);
        EXPECT_EQ(view.GetProgressUpper(), upper);
        EXPECT_EQ(peer.Baud(), 9600u);
        EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
        EXPECT_TRUE(peer.Drain(100ms).empty());
    }
}

TEST_F(UpdateRun, AVersionReplyStopsTheHandshake) {
    view.OnFirmwareUpdate();
    Tick();
    peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{0x31, 0x36});
    ASSERT_TRUE(loop.RunUntil([&] { return !loop.IsTimerRunning(&frame, HandshakeTimerId); }, 2s));
    EXPECT_EQ(frame.GetFormat().ReceiverVersion(), (std::array<std::uint8_t, 2>{0x31, 0x36}));
}

TEST_F(UpdateRun, RepliesOutOfTurnChangeNothing) {
    // An acknowledgement before any run and a completion reply with nothing pending.
    peer.WriteFrame("SX", 0, std::vector<std::uint8_t>{0});
    peer.WriteFrame("SC", 0, {});
    loop.RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(peer.Drain(100ms).empty());
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_TRUE(view.GetLines().empty());
}

TEST_F(UpdateRun, NoticesForOtherPortNumbersLeaveTheBytesInTheRing) {
    view.OnFirmwareUpdate();
    Tick();
    peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{0x31, 0x36});
    // Take the read thread's own notice first, then check what stray port numbers do.
    loop.RunUntil([&] { return !loop.IsTimerRunning(&frame, HandshakeTimerId); }, 2s);
    view.OnFirmwareUpdate();
    peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{0x31, 0x36});
    EXPECT_EQ(frame.OnCommRxChar(0, 0), 0);
    EXPECT_EQ(frame.OnCommRxChar(0, 11), 0);
    EXPECT_TRUE(loop.IsTimerRunning(&frame, HandshakeTimerId));
    loop.RunUntil([&] { return !loop.IsTimerRunning(&frame, HandshakeTimerId); }, 2s);
    EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
}

TEST_F(UpdateRun, ASingleImageRunSendsEveryRecordAndCompletes) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("QT"));
    auto blocks = AcknowledgeAll();
    FirmwareImage image = GetImage(ImageId::ImageQT);
    ASSERT_EQ(blocks.size(), 434u);
    EXPECT_EQ(Concatenated(blocks), RecordData(ImageId::ImageQT));
    // 105 records of segment 25, then 329 of segment 24 whose addresses restart at 0.
    EXPECT_EQ(blocks[0].SubId, 25);
    EXPECT_EQ(blocks[104].SubId, 25);
    EXPECT_EQ(blocks[105].SubId, 24);
    EXPECT_EQ(std::vector<std::uint8_t>(blocks[105].Payload.begin(), blocks[105].Payload.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 105 * 128 >> 8, 0, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(blocks[106].Payload.begin(), blocks[106].Payload.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 0, 0, 128}));
    auto lines = view.GetLines();
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 3, lines.end()),
              (std::vector<std::wstring>{L"Address: A400", L"Completed!", ClosingDashes}));
    EXPECT_EQ(view.GetProgressPos(), image.Length);
    EXPECT_EQ(view.GetProgressUpper(), image.Length);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, L"Completed!");
    EXPECT_EQ(boxes.Boxes[0].Caption, L"Korvalen Loader");

    // An acknowledgement after the end repeats the closing step.
    ASSERT_TRUE(Reply("SX", {0}));
    EXPECT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(view.GetLines().back(), ClosingDashes);
}

TEST_F(UpdateRun, ATwoStageRunWaitsForCompletionAndTheNextRunStartsItsOwnSegment) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("q87r"));
    EXPECT_EQ(peer.Baud(), 115200u);
    auto blocks = AcknowledgeAll();
    ASSERT_EQ(blocks.size(), 3388u + 8006u);
    EXPECT_EQ(blocks[3387].SubId, 21);
    EXPECT_EQ(blocks[3387].Payload.size(), 5u + 112u);
    EXPECT_EQ(blocks[3388].SubId, 20);
    EXPECT_EQ(std::vector<std::uint8_t>(blocks[3388].Payload.begin(), blocks[3388].Payload.begin() + 5),
              (std::vector<std::uint8_t>{0, 0, 157, 0, 0}));
    EXPECT_EQ(blocks.back().Payload.size(), 5u + 20u);
    EXPECT_EQ(view.GetLines().back(), L"Updating Firmware! please wait.............");
    EXPECT_EQ(view.GetProgressPos(), 1458308u);
    EXPECT_EQ(view.GetProgressUpper(), 1458308u);
    EXPECT_TRUE(boxes.Boxes.empty());

    ASSERT_TRUE(Reply("SC", {}));
    auto lines = view.GetLines();
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 2, lines.end()),
              (std::vector<std::wstring>{L"Completed!", ClosingDashes}));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, L"Completed!");
    EXPECT_FALSE(frame.IsCompletionPending());

    // The next run's handshakes carry the SubId the last block left; its first record sets its own.
    view.OnFirmwareUpdate();
    EXPECT_EQ(Tick().SubId, 20);
    ASSERT_TRUE(Identify("Q31C"));
    auto first = peer.ReadFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->SubId, 24);
}

TEST_F(UpdateRun, UpdateDuringATransferRestartsTheHandshakeAt9600) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("27S9"));
    ASSERT_TRUE(peer.ReadFrame());
    ASSERT_TRUE(Reply("SX", {0}));
    ASSERT_TRUE(peer.ReadFrame());
    EXPECT_EQ(peer.Baud(), 115200u);
    std::uint32_t address = view.GetAddress();
    view.OnFirmwareUpdate();
    EXPECT_EQ(peer.Baud(), 9600u);
    EXPECT_EQ(Tick().Id, "SS");
    EXPECT_EQ(view.GetAddress(), address);
    // The next acknowledgement continues the transfer where it was.
    ASSERT_TRUE(Reply("SX", {0}));
    auto next = peer.ReadFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Payload[4], address % 256);
}

} // namespace
} // namespace kv
