/*
 * Checks how CKorvalenFormat routes decoded reply frames to a ReplyHandler, and how
 * ParseIdentityReply reads an identity reply. Deliver feeds raw frames from FrameTestSupport one
 * byte at a time and calls OnReplyFrame after each completed frame. The decoder's joining state
 * therefore carries across frames within one test. RecordingHandler logs each callback as a string
 * in call order and copies the reply bytes, so tests compare the exact sequence of calls and the
 * joined payload.
 */
#include "FrameTestSupport.h"
#include "protocol/IdentityReply.h"
#include "protocol/KorvalenFormat.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Records what reply routing asks of the main frame, in order.
class RecordingHandler : public ReplyHandler {
public:
    // Keeps a copy of the bytes so the test can compare them after delivery ends.
    bool OnIdentityReply(const std::uint8_t* reply, std::size_t length) override {
        Calls.push_back("identity " + std::to_string(length));
        Reply.assign(reply, reply + length);
        return true;
    }
    bool OnAckReply(const std::uint8_t* reply, std::size_t length) override {
        Calls.push_back("ack " + std::to_string(length));
        Reply.assign(reply, reply + length);
        return true;
    }
    bool OnCompleteReply() override {
        Calls.push_back("complete");
        return true;
    }
    void StopHandshakeTimer() override { Calls.push_back("stop timer"); }
    bool IsCompletionPending() const override { return CompletionPending; }
    void SetCompletionPending(bool pending) override {
        Calls.push_back(pending ? "pending 1" : "pending 0");
        CompletionPending = pending;
    }
    void ShowCompletedBox() override { Calls.push_back("Completed! box"); }

    std::vector<std::string> Calls;
    Bytes Reply;
    bool CompletionPending = false;
};

class ReplyTest : public ::testing::Test {
protected:
    // Feeds the bytes as the main frame's receive handler does: every reported frame is routed
    // before the next byte is fed.
    void Deliver(const Bytes& bytes) {
        // Routing happens between bytes: a piece held for joining waits in the decoder until a
        // shorter piece or another id arrives.
        for (std::uint8_t c : bytes) {
            if (Format->InputByte(c))
                Format->OnReplyFrame(Handler);
        }
    }
    std::string LastReplyId() const {
        const auto id = Format->LastReplyId();
        return {char(id[0]), char(id[1])};
    }

    std::unique_ptr<CKorvalenFormat> Format = std::make_unique<CKorvalenFormat>();
    RecordingHandler Handler;
};

using Calls = std::vector<std::string>;

// A payload of 55 bytes or more is held for joining, and the first shorter piece completes it: 55
// + 3 = 58. In the second delivery, the empty SX frame ends the join, giving 56 + 55 = 111.
TEST_F(ReplyTest, PiecesOf55BytesOrMoreAreJoined) {
    Deliver(Join({RawFrame("SS", 0, Filled(55)), RawFrame("SS", 0, ToBytes("abc"))}));
    EXPECT_EQ(Handler.Calls, Calls{"identity 58"});
    EXPECT_EQ(Handler.Reply, Join({Filled(55), ToBytes("abc")}));

    Handler.Calls.clear();
    Deliver(Join({RawFrame("SX", 0, Filled(56)), RawFrame("SX", 0, Filled(55, 'a')), RawFrame("SX", 0, {})}));
    EXPECT_EQ(Handler.Calls, (Calls{"stop timer", "ack 111"}));
    EXPECT_EQ(Handler.Reply, Join({Filled(56), Filled(55, 'a')}));
}

// The held SS piece is dropped with no identity call once an SX frame arrives, so only the SX
// reply is routed.
TEST_F(ReplyTest, PieceFollowedByAnotherIdIsDiscarded) {
    Deliver(Join({RawFrame("SS", 0, Filled(55)), RawFrame("SX", 0, ToBytes("ok"))}));
    EXPECT_EQ(Handler.Calls, (Calls{"stop timer", "ack 2"}));
    EXPECT_EQ(Handler.Reply, ToBytes("ok"));
}

// The joined buffer keeps 30000 of the 30030 bytes and drops the tail. Byte 29999 is 545 × 55 +
// 24, which is offset 24 of piece 545; its value 569 wraps to 57 as a uint8.
TEST_F(ReplyTest, JoinedReplyIsCutAtTheBuffersEnd) {
    Bytes stream;
    for (int k = 0; k < 546; ++k) { // 546 x 55 = 30030 bytes
        const Bytes piece = RawFrame("SS", 0, Filled(55, static_cast<std::uint8_t>(k)));
        stream.insert(stream.end(), piece.begin(), piece.end());
    }
    Deliver(Join({stream, RawFrame("SS", 0, ToBytes("tail"))}));
    ASSERT_EQ(Handler.Calls, Calls{"identity 30000"});
    EXPECT_EQ(Handler.Reply[0], 0);
    EXPECT_EQ(Handler.Reply[29999],
              static_cast<std::uint8_t>(545 + 24)); // byte 24 of the last piece that fits

    // A later short frame starts from an empty buffer, so the cut leaves nothing joined behind.
    Handler.Calls.clear();
    Deliver(RawFrame("SS", 0, ToBytes("4166")));
    EXPECT_EQ(Handler.Calls, Calls{"identity 4"});
}

// The SubId plays no part in routing, and each SX frame stops the timer before its ack.
TEST_F(ReplyTest, AcknowledgementsStopTheTimerFirst) {
    Deliver(Join({RawFrame("SX", 0, {}), RawFrame("SX", 24 - 8, ToBytes("x"))}));
    EXPECT_EQ(Handler.Calls, (Calls{"stop timer", "ack 0", "stop timer", "ack 1"}));
}

TEST_F(ReplyTest, VersionReplyStoresItsFirstTwoBytes) {
    Deliver(RawFrame("SV", 0, {0x31, 0x36}));
    EXPECT_EQ(Handler.Calls, Calls{"stop timer"});
    EXPECT_EQ(Format->ReceiverVersion(), (std::array<std::uint8_t, 2>{0x31, 0x36}));
    EXPECT_EQ(LastReplyId(), "SV");
}

// Without a pending completion, an SC frame makes no call. With one, it reports completion, clears
// the flag and then shows the box, in that order.
TEST_F(ReplyTest, CompletionActsOnlyWhilePending) {
    Deliver(RawFrame("SC", 0, {}));
    EXPECT_TRUE(Handler.Calls.empty());

    Handler.CompletionPending = true;
    Deliver(RawFrame("SC", 0, {}));
    EXPECT_EQ(Handler.Calls, (Calls{"complete", "pending 0", "Completed! box"}));
    EXPECT_FALSE(Handler.CompletionPending);
}

// Ids are compared with their case, so lower-case ss and sx are not routed and the version stays
// zero.
TEST_F(ReplyTest, OtherIdsOnlyChangeLastReplyId) {
    for (const char* id : {"ST", "QZ", "ss", "sx"}) {
        Deliver(RawFrame(id, 0, ToBytes("41S6")));
        EXPECT_EQ(LastReplyId(), id);
    }
    EXPECT_TRUE(Handler.Calls.empty());
    EXPECT_EQ(Format->ReceiverVersion(), (std::array<std::uint8_t, 2>{0, 0}));
}

TEST_F(ReplyTest, AliasMatchedIsKeptForTheMainFrame) {
    EXPECT_FALSE(Format->AliasMatched());
    Format->SetAliasMatched(true);
    EXPECT_TRUE(Format->AliasMatched());
}

// The first word after leading blanks is taken, ending at whitespace, NUL or CR LF. Each listed
// alias has its S or s replaced by 6 and sets AliasMatched, while words such as 41S7 or 41S6X pass
// unchanged. The last case shows a word cut to 31 characters.
TEST(ParseIdentityReply, TakesTheFirstWordAndReplacesAliases) {
    struct Case {
        Bytes Reply;
        std::string PartNumber;
        bool AliasMatched;
    } cases[] = {
        {ToBytes("41S6"), "4166", true},
        {ToBytes("41s6"), "4166", true},
        {ToBytes("41S5"), "4165", true},
        {ToBytes("41S0"), "4160", true},
        {ToBytes("48S6"), "4866", true},
        {ToBytes("48s5"), "4865", true},
        {ToBytes("45S6"), "4566", true},
        {ToBytes("45S5"), "4565", true},
        {ToBytes("4166"), "4166", false},
        {ToBytes("41S7"), "41S7", false},
        {ToBytes("41S6X"), "41S6X", false},
        {ToBytes("  \t41S6 v2.1 build 7"), "4166", true},
        {ToBytes("N14A\r\n"), "N14A", false},
        {Join({ToBytes("45S5"), {0}, ToBytes("junk")}), "4565", true},
        {ToBytes(""), "", false},
        {ToBytes("   "), "", false},
        {ToBytes("0123456789012345678901234567890123456789 x"), "0123456789012345678901234567890", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Reply.begin(), c.Reply.end()));
        const Identity identity = ParseIdentityReply(c.Reply.data(), c.Reply.size());
        EXPECT_EQ(identity.PartNumber, c.PartNumber);
        EXPECT_EQ(identity.AliasMatched, c.AliasMatched);
    }
    // Reported keeps the word as received, before any alias is replaced.
    const Bytes alias = ToBytes("  41s6 v2.1");
    EXPECT_EQ(ParseIdentityReply(alias.data(), alias.size()).Reported, "41s6");
}

} // namespace
} // namespace kv::test
