// The update run driven through the main frame and the update view, against a receiver played by the
// test on a real pseudo-terminal. The handshake timer follows a manual clock, so no test waits for it.
#include "FakeBoxes.h"
#include "ManualClock.h"
#include "PtyPeer.h"
#include "TempFolder.h"
#include "frame/MainFrame.h"
#include "platform/StdMessageLoop.h"
#include "platform/Text.h"
#include "protocol/Handshake.h"
#include "update/ImageStore.h"
#include "update/Sha256.h"
#include "view/UpdateView.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kv::test {
namespace {

// Counts what the view shows, so the test can wait until a reply had its effect, and notes how runs end.
struct RunEvents final : UpdateViewObserver {
    void OnLineAdded(const std::wstring&, bool) override { ++Count; }
    void OnProgressChanged(std::uint32_t, std::uint32_t) override { ++Count; }
    void OnRunCompleted() override { ++Completions; }
    void OnRunRejected(const std::wstring& partNumber) override { Rejections.push_back(partNumber); }
    void OnPortLost(int port, std::optional<std::uint32_t> address) override {
        LostPorts.push_back(port);
        LostAt.push_back(address);
    }
    void OnRunStalled(std::uint32_t address, int seconds) override { Stalls.push_back({address, seconds}); }
    void OnRunRefused(const std::wstring& reason) override { Refusals.push_back(reason); }
    FirstBlockVerdict BeforeFirstBlock() override {
        ++Asked;
        return Hold;
    }
    FirstBlockVerdict Hold; // what the run hears before its first block
    int Asked = 0;
    int Count = 0;
    int Completions = 0;
    std::vector<std::wstring> Rejections;
    std::vector<int> LostPorts;
    std::vector<std::optional<std::uint32_t>> LostAt;
    std::vector<std::pair<std::uint32_t, int>> Stalls;
    std::vector<std::wstring> Refusals;
};

const std::wstring OpeningDashes = L"----------------------------------------- ";
const std::wstring ClosingDashes = L"-----------------------------------------";

class UpdateRun : public ::testing::Test {
protected:
    UpdateRun() {
        frame.SetActiveView(&view);
        view.SetObserver(&events);
        frame.OnCreate();
    }

    // One handshake tick: the frame the receiver gets.
    test::PeerFrame Tick() {
        clock.Advance(300ms);
        // Notices still queued are dispatched first; the tick comes once none waits, and only once.
        while (loop.PumpOneMessage()) {
        }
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

    // Sends a reply that should change nothing, followed by a version reply as a marker, and dispatches
    // until the marker was decoded: bytes are decoded in order, so the reply before it was handled.
    bool ReplyAndSettle(const std::string& id, std::vector<std::uint8_t> payload) {
        const std::uint8_t marker = ++Markers;
        peer.WriteFrame(id, 0, payload);
        peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{marker, marker});
        return loop.RunUntil([&] { return frame.GetFormat().ReceiverVersion()[0] == marker; }, 5s);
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
    PortMap ports = peer.AsPort(3);
    CMainFrame frame{loop, boxes, ports, L"COM3"};
    CUpdateView view{frame, boxes, FirmwareStore::BuiltIn()};
    RunEvents events;
    std::uint8_t Markers = 0x40;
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
        events.Rejections.clear();
        ASSERT_TRUE(Identify(code));
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        std::wstring wide(code.begin(), code.end());
        EXPECT_EQ(events.Rejections, std::vector<std::wstring>{wide});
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
    ASSERT_TRUE(ReplyAndSettle("SC", {}));
    EXPECT_TRUE(peer.Drain(100ms).empty());
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_TRUE(view.GetLines().empty());
}

TEST_F(UpdateRun, NoticesForOtherPortNumbersLeaveTheBytesInTheRing) {
    view.OnFirmwareUpdate();
    Tick();
    peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{0x31, 0x36});
    // Take the read thread's own notice first, then check what stray port numbers do.
    ASSERT_TRUE(loop.RunUntil([&] { return !loop.IsTimerRunning(&frame, HandshakeTimerId); }, 2s));
    view.OnFirmwareUpdate();
    peer.WriteFrame("SV", 0, std::vector<std::uint8_t>{0x31, 0x36});
    EXPECT_EQ(frame.OnCommRxChar(0, 0), 0);
    EXPECT_EQ(frame.OnCommRxChar(0, 11), 0);
    EXPECT_TRUE(loop.IsTimerRunning(&frame, HandshakeTimerId));
    EXPECT_TRUE(loop.RunUntil([&] { return !loop.IsTimerRunning(&frame, HandshakeTimerId); }, 2s));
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
    EXPECT_FALSE(loop.IsTimerRunning(&frame, StallTimerId));
    EXPECT_FALSE(view.GetBlockAddress());
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, L"Completed!");
    EXPECT_EQ(boxes.Boxes[0].Caption, L"Korvalen Loader");
    EXPECT_EQ(events.Completions, 1);

    // An acknowledgement after the end repeats the closing step.
    ASSERT_TRUE(Reply("SX", {0}));
    EXPECT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(events.Completions, 2);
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
    // The receiver writing its firmware is no stall, however long it takes.
    clock.Advance(1h);
    EXPECT_FALSE(loop.PumpOneMessage());
    EXPECT_TRUE(events.Stalls.empty());
    EXPECT_EQ(events.Completions, 0);

    ASSERT_TRUE(Reply("SC", {}));
    auto lines = view.GetLines();
    EXPECT_EQ(std::vector<std::wstring>(lines.end() - 2, lines.end()),
              (std::vector<std::wstring>{L"Completed!", ClosingDashes}));
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, L"Completed!");
    EXPECT_EQ(events.Completions, 1);
    EXPECT_FALSE(frame.IsCompletionPending());
    const RunRecord& record = view.GetRunRecord();
    EXPECT_EQ(record.Image, "PXA271+FPGA");
    EXPECT_EQ(record.Firmware, "test");
    EXPECT_EQ(record.Sha256(), Sha256Hex({FirmwareStore::BuiltIn().Find("PXA271")->Bytes,
                                          FirmwareStore::BuiltIn().Find("FPGA")->Bytes}));
    EXPECT_EQ(record.Bytes, 1458308u);
    EXPECT_EQ(record.Blocks, 3388u + 8006u);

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
    EXPECT_TRUE(loop.IsTimerRunning(&frame, StallTimerId));
    view.OnFirmwareUpdate();
    // Handshaking again: no block is waiting for its acknowledgement.
    EXPECT_FALSE(loop.IsTimerRunning(&frame, StallTimerId));
    EXPECT_EQ(peer.Baud(), 9600u);
    EXPECT_EQ(Tick().Id, "SS");
    EXPECT_EQ(view.GetAddress(), address);
    // The next acknowledgement continues the transfer where it was.
    ASSERT_TRUE(Reply("SX", {0}));
    auto next = peer.ReadFrame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Payload[4], address % 256);
    EXPECT_TRUE(loop.IsTimerRunning(&frame, StallTimerId));
    // A stopped line is no stall.
    frame.OnStop();
    EXPECT_FALSE(loop.IsTimerRunning(&frame, StallTimerId));
}

TEST_F(UpdateRun, AnUnansweredBlockStallsTheRunAndTheNextUpdateStartsAfresh) {
    // Stall time, blocks acknowledged, the address of the block left unanswered (after 105 blocks of
    // segment 25 the addresses start again at 0).
    const struct {
        int StallSeconds;
        int Acknowledged;
        const wchar_t* Address;
    } cases[] = {{DefaultStallSeconds, 30, L"F00"}, {3, 106, L"80"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Acknowledged);
        frame.SetStallSeconds(c.StallSeconds);
        view.OnFirmwareUpdate();
        Tick();
        ASSERT_TRUE(Identify("QT"));
        auto first = peer.ReadFrame();
        ASSERT_TRUE(first);
        // Every run starts afresh: its first block has the first record's SubId and address 0.
        EXPECT_EQ(first->SubId, 25);
        EXPECT_EQ(std::vector<std::uint8_t>(first->Payload.begin(), first->Payload.begin() + 5),
                  (std::vector<std::uint8_t>{0, 0, 0, 0, 0}));
        for (int i = 0; i < c.Acknowledged; ++i) {
            ASSERT_TRUE(Reply("SX", {0}));
            ASSERT_TRUE(peer.ReadFrame());
        }
        const std::wstring addressLine = std::wstring(L"Address: ") + c.Address;
        ASSERT_EQ(view.GetLines().back(), addressLine);
        ASSERT_TRUE(view.GetBlockAddress());
        EXPECT_EQ(FormatText(L"Address: %X", *view.GetBlockAddress()), addressLine);

        clock.Advance(std::chrono::seconds(c.StallSeconds) - 1ms);
        EXPECT_FALSE(loop.PumpOneMessage());
        clock.Advance(1ms);
        ASSERT_TRUE(loop.PumpOneMessage());
        const std::wstring stalled = L"stalled: no answer from the receiver for " +
                                     std::to_wstring(c.StallSeconds) + L" s at block address " + c.Address;
        auto lines = view.GetLines();
        EXPECT_EQ(std::vector<std::wstring>(lines.end() - 2, lines.end()),
                  (std::vector<std::wstring>{addressLine, stalled}));
        ASSERT_EQ(events.Stalls.size(), 1u);
        EXPECT_EQ(StalledText(events.Stalls[0].first, events.Stalls[0].second), stalled);
        events.Stalls.clear();
        EXPECT_FALSE(view.GetBlockAddress());
        EXPECT_FALSE(loop.IsTimerRunning(&frame, StallTimerId));
        EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
        EXPECT_TRUE(frame.IsConnected());
        EXPECT_TRUE(boxes.Boxes.empty());

        // A late acknowledgement finds the run stopped.
        ASSERT_TRUE(ReplyAndSettle("SX", {0}));
        EXPECT_TRUE(peer.Drain(100ms).empty());
        EXPECT_EQ(view.GetLines().back(), stalled);
    }
}

TEST_F(UpdateRun, ALostPortReportsTheAddressTheAddressLineShows) {
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("QT"));
    for (int i = 0; i < 25; ++i) {
        ASSERT_TRUE(peer.ReadFrame());
        ASSERT_TRUE(Reply("SX", {0}));
    }
    ASSERT_TRUE(peer.ReadFrame());
    peer.HangUp();
    ASSERT_TRUE(loop.RunUntil([&] { return !events.LostPorts.empty(); }, 5s));
    EXPECT_EQ(events.LostPorts, std::vector<int>{3});
    EXPECT_EQ(events.LostAt, std::vector<std::optional<std::uint32_t>>{0xC80});
    // The address line is followed by the lost-port line naming the same address; the run has stopped.
    const auto& lines = view.GetLines();
    EXPECT_EQ(lines[lines.size() - 2], L"Address: C80");
    EXPECT_EQ(lines.back(), L"port lost: COM3 went away at block address C80");
    EXPECT_FALSE(view.GetBlockAddress().has_value());
    EXPECT_EQ(PortLostText(3, std::nullopt), L"port lost: COM3 went away");
}

// Built-in test images go only to a pseudo-terminal: on any other device the run ends before its first
// block, with a box and the refusal reported to the front end.
TEST_F(UpdateRun, TestImagesGoOnlyToAPseudoTerminal) {
    ASSERT_EQ(view.GetFirmware().Source(), FirmwareSource::TestImages);
    view.SetPseudoTerminalCheck([] { return false; });
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("Q31A"));
    const std::wstring refusal =
        L"This program carries test images, not firmware for a receiver, and sends them only to a simulated "
        L"receiver (a pseudo-terminal). Nothing was sent. Give a folder of real firmware to update this "
        L"receiver.";
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].Text, refusal);
    EXPECT_EQ(boxes.Boxes[0].Caption, L"Korvalen Loader");
    EXPECT_EQ(boxes.Boxes[0].Icon, BoxIcon::Error);
    EXPECT_EQ(events.Refusals, std::vector<std::wstring>{refusal});
    EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
    EXPECT_EQ(peer.Baud(), 9600u);
    EXPECT_EQ(view.GetRunRecord().Image, "ImageQ31A");
    EXPECT_EQ(view.GetRunRecord().Firmware, "test");
    EXPECT_EQ(view.GetRunRecord().Blocks, 0u);
    // Nor does a late acknowledgement send anything.
    ASSERT_TRUE(ReplyAndSettle("SX", {0}));
    EXPECT_TRUE(peer.Drain(100ms).empty());

    // Asked through the open port, the test's pseudo-terminal takes them.
    view.SetPseudoTerminalCheck(nullptr);
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("Q31A"));
    auto first = peer.ReadFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, "SX");
    EXPECT_EQ(events.Refusals.size(), 1u);
}

// Once the firmware is chosen and checked, the observer may hold the run (the line's route check): held,
// no block goes out, the line stays at the handshake's speed and a late acknowledgement sends nothing;
// refused, the box and the refusal say why; stopped, nothing is said. Let go on, the run goes as it would.
TEST_F(UpdateRun, AnObserverMayHoldTheRunBeforeItsFirstBlock) {
    const std::wstring refused = L"the line refused the unit: WO-4711 is closed; nothing was sent";
    const struct {
        FirstBlockVerdict Verdict;
        std::vector<std::wstring> Refusals;
    } cases[] = {
        {{FirstBlockVerdict::Kind::Refused, refused}, {refused}},
        {{FirstBlockVerdict::Kind::Stopped, {}}, {}},
    };
    for (const auto& c : cases) {
        events = RunEvents{};
        events.Hold = c.Verdict;
        boxes.Boxes.clear();
        view.OnFirmwareUpdate();
        Tick();
        // An alias, whose blocks would go at 115200.
        ASSERT_TRUE(ReplyAndSettle("SS", {'4', '1', 'S', '6'}));
        EXPECT_EQ(events.Asked, 1);
        EXPECT_EQ(events.Refusals, c.Refusals);
        ASSERT_EQ(boxes.Boxes.size(), c.Refusals.size());
        if (!c.Refusals.empty()) {
            EXPECT_EQ(boxes.Boxes[0].Text, refused);
        }
        EXPECT_EQ(peer.Baud(), 9600u);
        EXPECT_FALSE(loop.IsTimerRunning(&frame, HandshakeTimerId));
        EXPECT_EQ(view.GetRunRecord().Blocks, 0u);
        EXPECT_FALSE(view.GetRunRecord().TransferStarted);
        EXPECT_TRUE(view.GetRunRecord().Identified);
        ASSERT_TRUE(ReplyAndSettle("SX", {0}));
        EXPECT_TRUE(peer.Drain(100ms).empty());
    }
    events = RunEvents{};
    view.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("41S6"));
    EXPECT_EQ(events.Asked, 1);
    EXPECT_EQ(peer.Baud(), 115200u);
    const auto first = peer.ReadFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Id, "SX");
}

std::vector<std::uint8_t> BytesOf(std::span<const std::uint8_t> bytes) {
    return {bytes.begin(), bytes.end()};
}

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Firmware from a folder goes to any device; the run sends the folder's bytes and records what it sent.
TEST_F(UpdateRun, AFolderRunSendsTheFolderFileAndRecordsIt) {
    test::TempFolder folder("kvfirmware");
    std::vector<std::uint8_t> image = BytesOf(FirmwareStore::BuiltIn().Find("ImageQ31A")->Bytes);
    for (std::size_t at = 0; at < image.size(); ++at) {
        if (at % 129 != 0)
            image[at] ^= 0x5A; // other data than the built-in image's, same records
    }
    WriteFile(folder.Path() / "ImageQ31A.bin", image);
    CUpdateView folderView{frame, boxes, FirmwareStore::FromFolder(folder.Path())};
    folderView.SetPseudoTerminalCheck([] { return false; });
    frame.SetActiveView(&folderView);
    folderView.SetObserver(&events);

    folderView.OnFirmwareUpdate();
    Tick();
    ASSERT_TRUE(Identify("Q31A"));
    auto blocks = AcknowledgeAll();
    std::vector<std::uint8_t> data;
    for (std::size_t at = 0; at < image.size(); ++at) {
        if (at % 129 != 0)
            data.push_back(image[at]);
    }
    ASSERT_EQ(blocks.size(), 448u);
    EXPECT_EQ(Concatenated(blocks), data);
    EXPECT_TRUE(events.Refusals.empty());
    const RunRecord& record = folderView.GetRunRecord();
    EXPECT_EQ(record.Image, "ImageQ31A");
    EXPECT_EQ(record.Firmware, folder.Path().string());
    EXPECT_EQ(record.Sha256(), Sha256Hex({image}));
    EXPECT_EQ(record.Bytes, 57792u);
    EXPECT_EQ(record.Blocks, 448u);
}

// A run whose file is missing or does not fit ends before any block, naming the file and what is wrong.
TEST_F(UpdateRun, AFolderRunWithoutAFittingFileSendsNothing) {
    test::TempFolder folder("kvfirmware");
    const FirmwareStore builtIn = FirmwareStore::BuiltIn();
    std::vector<std::uint8_t> shortImage = BytesOf(builtIn.Find("ImageQT4B")->Bytes);
    shortImage.resize(shortImage.size() - 129);
    WriteFile(folder.Path() / "ImageQT4B.bin", shortImage);
    std::vector<std::uint8_t> misplaced = BytesOf(builtIn.Find("ImageQ31B")->Bytes);
    misplaced[0] = 24;
    WriteFile(folder.Path() / "ImageQ31B.bin", misplaced);
    WriteFile(folder.Path() / "PXA271.bin", BytesOf(builtIn.Find("PXA271")->Bytes));
    CUpdateView folderView{frame, boxes, FirmwareStore::FromFolder(folder.Path())};
    frame.SetActiveView(&folderView);
    folderView.SetObserver(&events);

    const std::string path = folder.Path().string() + "/";
    const struct {
        const char* Code;
        std::string Problem;
    } cases[] = {
        {"QT", path + "ImageQT.bin: the file is missing"},
        {"QT4B", path + "ImageQT4B.bin: length 73659 bytes, expected 73788"},
        {"Q31B", path +
                     "ImageQ31B.bin: record 0 (byte 0) has segment byte 24, expected 25 (119 records of 25, "
                     "then 449 of 24)"},
        {"q87r", path + "FPGA.bin: the file is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Code);
        boxes.Boxes.clear();
        events.Refusals.clear();
        folderView.OnFirmwareUpdate();
        Tick();
        ASSERT_TRUE(Identify(c.Code));
        const std::wstring refusal =
            L"The firmware cannot be used: " + AnsiToWide(c.Problem) + L". Nothing was sent.";
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].Text, refusal);
        EXPECT_EQ(events.Refusals, std::vector<std::wstring>{refusal});
        EXPECT_EQ(peer.Baud(), 9600u);
        EXPECT_TRUE(peer.Drain(100ms).empty());
        EXPECT_EQ(folderView.GetRunRecord().Blocks, 0u);
        EXPECT_EQ(folderView.GetRunRecord().Sha256(), "");
    }
}

} // namespace
} // namespace kv::test
