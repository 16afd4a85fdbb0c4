#include "FrameTestSupport.h"
#include "Repeated.h"
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/Handshake.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kv {
// Found by the test framework next to the type, for readable failures.
static void PrintTo(const EncodeNote& n, std::ostream* os) {
    *os << "kind " << int(n.What) << " at " << n.Position << " \"" << n.Item << "\"";
}
} // namespace kv

namespace kv::test {
namespace {

Bytes FrameBytes(const Frame& frame) {
    return Bytes(frame.data(), frame.data() + frame.size());
}

// Every frame the encoder gives: '$' '$', a consistent length byte, the right checksum, CR LF.
void ExpectWellFormed(const Frame& frame) {
    ASSERT_GE(frame.size(), 9u);
    ASSERT_LE(frame.size(), frame.Bytes.size());
    EXPECT_EQ(frame.Bytes[0], '$');
    EXPECT_EQ(frame.Bytes[1], '$');
    EXPECT_EQ(frame.Bytes[5], frame.size() - 9);
    std::uint8_t checksum = 0;
    for (std::size_t k = 2; k < frame.size() - 3; ++k)
        checksum ^= frame.Bytes[k];
    EXPECT_EQ(frame.Bytes[frame.size() - 3], checksum);
    EXPECT_EQ(frame.Bytes[frame.size() - 2], 0x0D);
    EXPECT_EQ(frame.Bytes[frame.size() - 1], 0x0A);
}

// The payload of the frame for a text, with SubId 24.
Bytes PayloadOf(const std::wstring& text) {
    const Frame frame = EncodeCommand(text, 24);
    ExpectWellFormed(frame);
    return Bytes(frame.data() + 6, frame.data() + frame.size() - 3);
}

TEST(EncodeCommand, GivesTheExampleFrames) {
    EXPECT_EQ(FrameBytes(EncodeCommand(L"AB, B1,B2,", 24)),
              (Bytes{0x24, 0x24, 0x41, 0x42, 0x18, 0x02, 0x01, 0x02, 0x1A, 0x0D, 0x0A}));
    EXPECT_EQ(
        FrameBytes(EncodeCommand(L"XY, W4660, L1", 24)),
        (Bytes{0x24, 0x24, 0x58, 0x59, 0x18, 0x06, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x38, 0x0D, 0x0A}));
    EXPECT_EQ(FrameBytes(EncodeCommand(L"AB", 7)),
              (Bytes{0x24, 0x24, 0x41, 0x42, 0x07, 0x00, 0x41 ^ 0x42 ^ 0x07, 0x0D, 0x0A}));
}

TEST(EncodeCommand, HeaderTakesTheFirstTwoLettersKeepingTheirCase) {
    struct Case {
        std::wstring Text;
        std::uint8_t First, Second;
    } cases[] = {
        {L"SX, B1", 'S', 'X'},
        {L"sx, b1", 's', 'x'},
        {L"12 -S#x, B1", 'S', 'x'},
        {L"\u00C4Ab", 'A', 'b'}, // letters outside ASCII are no identifier letters
        {L"A, B5", 'A', 'B'},    // the second letter completes the header, wherever it stands
        // Fewer than two letters: zero identifier bytes and an empty payload, still a whole frame.
        {L"", 0, 0},
        {L"7, 5", 0, 0},
        {L"x", 'x', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToAnsi(c.Text));
        const Frame frame = EncodeCommand(c.Text, 24);
        ExpectWellFormed(frame);
        EXPECT_EQ(frame.Bytes[2], c.First);
        EXPECT_EQ(frame.Bytes[3], c.Second);
        EXPECT_EQ(frame.Bytes[4], 24);
    }
    EXPECT_EQ(EncodeCommand(L"x", 24).size(), 9u);
}

TEST(EncodeCommand, ItemsGiveTheirPayloadBytes) {
    struct Case {
        std::wstring Text;
        Bytes Payload;
    } cases[] = {
        {L"AB, B255", {0xFF}},
        {L"AB, B-1", {0xFF}},
        {L"AB, B511", {0xFF}},
        {L"AB, B  +7", {0x07}}, // leading blanks and a sign
        {L"AB,B-2", {0xFE}},
        {L"AB, W4660", {0x34, 0x12}},
        {L"AB, W-1", {0xFF, 0xFF}},
        {L"AB, W70000", {0x70, 0x11}}, // only the low bytes
        {L"AB, L1", {0x01, 0x00, 0x00, 0x00}},
        {L"AB, L-2", {0xFE, 0xFF, 0xFF, 0xFF}},
        {L"AB, L4294967297", {0x01, 0x00, 0x00, 0x00}},
        {L"ab, b1, w2, l3", {0x01, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}},
        // Separators: an item needs one since the header or the previous item.
        {L"AB,B1", {0x01}},
        {L"ABB1", {}},
        {L"AB, B1B2", {0x01}},
        {L"AB, B1 B2,B3", {0x01, 0x02, 0x03}},
        {L"AB, xB7", {0x07}}, // a stray letter doesn't cancel the separator
        {L"AB, 9B7", {0x07}},
        {L"AB, B12 34, B5", {0x0C, 0x05}}, // digits after an item are passed over
        // S: the rest of the text, unchanged and never read as items.
        {L"AB, Shello, world", ToBytes("hello, world")},
        {L"AB, B1, S B2", {0x01, ' ', 'B', '2'}},
        {L"AB, s\u00E9", {0xC3, 0xA9}},
        {L"AB S", {}},
        // A type letter without a number adds nothing.
        {L"AB, B", {}},
        {L"AB, W   ", {}},
        {L"AB, B1, L", {0x01}},
        {L"AB, B,B5", {0x05}},
        {L"AB, B-, B5", {0x05}},
        {L"AB, Bx5, B6", {0x06}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToAnsi(c.Text));
        EXPECT_EQ(PayloadOf(c.Text), c.Payload);
    }
}

std::wstring BlockText(int dataBytes) {
    std::wstring text = L"SX, B0, B0, B0, B0, B0";
    for (int k = 0; k < dataBytes; ++k)
        text += FormatText(L",B%d", k);
    return text;
}

TEST(EncodeCommand, BlockOf128DataBytesGivesA142ByteFrame) {
    const Frame frame = EncodeCommand(BlockText(128), 25);
    ExpectWellFormed(frame);
    EXPECT_EQ(frame.size(), 142u);
    EXPECT_EQ(frame.Bytes[5], 133);
    EXPECT_EQ(frame.Bytes[4], 25);
    EXPECT_EQ(frame.Bytes[6 + 5 + 127], 127);
}

TEST(EncodeCommand, ItemsStopAtTheFrameLimit) {
    struct Case {
        std::wstring Text;
        std::size_t PayloadLength;
    } cases[] = {
        {L"AB" + Repeated(L",B1", 300), 250},
        {L"AB" + Repeated(L",W1", 200), 250},
        {L"AB" + Repeated(L",L1", 100), 252},
        {L"AB" + Repeated(L",B1", 249) + L",L1,B1", 253}, // the largest numeric payload
        {L"AB, S" + std::wstring(1000, L'x'), 250},       // an S item stops at the same limit
        {L"AB, B1, S" + std::wstring(600, L'\u4E2D'), 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToAnsi(c.Text.substr(0, 40)));
        const Frame frame = EncodeCommand(c.Text, 24);
        ExpectWellFormed(frame);
        EXPECT_EQ(frame.size(), c.PayloadLength + 9);
    }
}

TEST(EncodeCommand, ReadsAtMost1022Characters) {
    const std::wstring fits = L"AB" + std::wstring(1018, L' ') + L"B7";
    ASSERT_EQ(fits.size(), 1022u);
    EXPECT_EQ(PayloadOf(fits), Bytes{0x07});
    const std::wstring tooLong = L"AB" + std::wstring(1019, L' ') + L"B7";
    EXPECT_EQ(PayloadOf(tooLong), Bytes{}); // the 7 is cut off, the B alone adds nothing
}

// What the encoder dropped, cut or changed is listed; the frame is the one given without the list.
TEST(EncodeCommand, ListsWhatItDropsOrChanges) {
    using enum EncodeNote::Kind;
    struct Case {
        std::wstring Text;
        std::vector<EncodeNote> Notes;
    } cases[] = {
        {L"SX, B0, B255, B-1, B-128, W65535, W-32768, L4294967295, L-2147483648, Sok", {}},
        {L"SS, B49,B54,", {}},
        {L"AB, B999", {{NumberWraps, 4, "B999"}}},
        {L"AB, B256, W65536, L4294967296",
         {{NumberWraps, 4, "B256"}, {NumberWraps, 10, "W65536"}, {NumberWraps, 18, "L4294967296"}}},
        {L"AB, B-129, W-32769, L-2147483649",
         {{NumberWraps, 4, "B-129"}, {NumberWraps, 11, "W-32769"}, {NumberWraps, 20, "L-2147483649"}}},
        {L"AB, b  +300", {{NumberWraps, 4, "b  +300"}}},
        {L"AB, Bxyz, B1", {{NoNumber, 4, "B"}}},
        {L"AB, B, W", {{NoNumber, 4, "B"}, {NoNumber, 7, "W"}}},
        {L"AB, B1B2, B3", {{NoSeparator, 6, "B"}}},
        {L"ABL1", {{NoSeparator, 2, "L"}}},
        {L"AB, B1 s", {}},
        {L"", {{MissingLetter, 0, ""}}},
        {L"7, 5", {{MissingLetter, 4, ""}}},
        {L"AB" + Repeated(L",B1", 251), {{FrameFull, 752, ",B1"}}},
        {L"AB" + Repeated(L",B1", 250) + L", ,", {}},
        {L"AB, S" + std::wstring(252, L'x'), {{FrameFull, 255, "xx"}}},
        {L"AB, S" + std::wstring(250, L'x') + L", ", {{FrameFull, 255, ", "}}},
        {L"AB" + std::wstring(1019, L' ') + L"B7", {{TextCut, 1022, "7"}, {NoNumber, 1021, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToAnsi(c.Text.substr(0, 60)));
        std::vector<EncodeNote> notes;
        const Frame listed = EncodeCommand(c.Text, 24, &notes);
        EXPECT_EQ(notes, c.Notes);
        EXPECT_EQ(FrameBytes(listed), FrameBytes(EncodeCommand(c.Text, 24)));
    }
}

TEST(Handshake, TextAndFrame) {
    EXPECT_EQ(HandshakeText(), L"SS, B49,B54,");
    EXPECT_EQ(FrameBytes(EncodeCommand(HandshakeText(), 24)),
              (Bytes{0x24, 0x24, 'S', 'S', 24, 2, 0x31, 0x36, 'S' ^ 'S' ^ 24 ^ 2 ^ 0x31 ^ 0x36, 0x0D, 0x0A}));
}

} // namespace
} // namespace kv::test
