/*
 * Feeds byte streams to a CKorvalenFormat decoder and compares what it reports: whole frames,
 * frames split up by junk and boot banners, malformed frames, and the drop reasons given to an
 * observer. A last test feeds it randomly chosen encoded commands in random pieces. Each test
 * builds its own decoder, so no state carries over from one test to the next.
 */
#include "FrameTestSupport.h"
#include "platform/Text.h"
#include "protocol/Frame.h"
#include "protocol/KorvalenFormat.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kv::test {
namespace {

// Many cases append this frame after bad input. Seeing it reported shows that the decoder has
// found its way back to the next frame.
const Bytes IdentityFrame = RawFrame("SS", 0x10, ToBytes("4166"));
const Reported IdentityReported{"SS", 0x10, ToBytes("4166")};
// The payload is a single zero byte, so this acknowledgement is 10 bytes long.
const Bytes Ack = RawFrame("SX", 0, {0x00});
const Reported AckReported{"SX", 0, {0x00}};

// The first count bytes of a frame with length byte 255 whose payload is all '$'.
Bytes CutOverlongFrame(std::size_t count) {
    // The byte indexes used below give this layout: '$' '$', two id letters, SubId, length,
    // payload, checksum, CR, LF, which is 9 bytes plus the payload. CutOverlongFrame(65) keeps the
    // 6 header bytes plus 59 '$'.
    Bytes frame = RawFrame("SX", 2, Bytes(255, '$'));
    frame.resize(count);
    return frame;
}

// The frame is taken by value, so the caller's copy stays unchanged. The index must lie inside the
// frame.
Bytes WithByte(Bytes frame, std::size_t index, std::uint8_t value) {
    frame[index] = value;
    return frame;
}

// Any number of bytes that are neither '$' nor 'B'.
Bytes Junk(std::size_t count) {
    Bytes junk;
    // The byte values go 0, 37, 74 and on, modulo 256. Because 37 is odd, every 256 steps cover
    // every byte value once, so each round adds 254 kept bytes and the loop ends.
    for (std::size_t k = 0; junk.size() < count; ++k) {
        const auto c = static_cast<std::uint8_t>(k * 37);
        if (c != '$' && c != 'B')
            junk.push_back(c);
    }
    return junk;
}

// A byte stream and what the decoder's listener hears of it.
template <typename Heard> struct StreamCase {
    const char* Name;
    Bytes Stream;
    std::vector<Heard> Expected;
};

// The SubId cases show which values are reserved: 8, 24 and 255 all have bit 0x08 set and are
// dropped, while 247 has that bit clear and is reported. A payload of 56 bytes is the largest one
// reported.
TEST(InputByte, ReportsExactlyTheAcceptableFrames) {
    const Bytes badChecksum = RawFrame("SX", 1, Filled(4));
    // In the case cut off after its header, the count is 6 header bytes plus the 10-byte Ack plus
    // 49 junk bytes, which makes 65. The second Ack therefore starts just after the frame is given
    // up.
    const StreamCase<Reported> cases[] = {
        {"empty payload", RawFrame("SX", 1, {}), {{"SX", 1, {}}}},
        {"56-byte payload", RawFrame("SS", 2, Filled(56)), {{"SS", 2, Filled(56)}}},
        {"57-byte payload", Join({RawFrame("SS", 2, Filled(57)), IdentityFrame}), {IdentityReported}},
        {"58-byte payload", Join({RawFrame("SS", 2, Filled(58)), IdentityFrame}), {IdentityReported}},
        {"59-byte payload", Join({RawFrame("SS", 2, Filled(59)), IdentityFrame}), {IdentityReported}},
        // Length bytes of 60 and more: the frame is given up when its 65th byte fills the places, '$'
        // bytes up to there included; the decoder is idle from then on.
        {"length byte 60", Join({RawFrame("SS", 2, Junk(60)), IdentityFrame}), {IdentityReported}},
        {"length byte 128", Join({RawFrame("SX", 2, Junk(128)), IdentityFrame}), {IdentityReported}},
        {"length byte 255", Join({RawFrame("SX", 2, Junk(255)), IdentityFrame}), {IdentityReported}},
        {"length byte 255 cut off after 59 '$'", Join({CutOverlongFrame(65), Ack}), {AckReported}},
        // Cut off after its header: the acknowledgement among the next 59 bytes is lost, the one after
        // them is reported.
        {"length byte 255 cut off after its header",
         Join({CutOverlongFrame(6), Ack, Junk(49), Ack}),
         {AckReported}},
        {"bad checksum",
         Join({WithByte(badChecksum, 10, badChecksum[10] ^ 1), IdentityFrame}),
         {IdentityReported}},
        {"SubId 24", Join({RawFrame("SX", 24, {}), IdentityFrame}), {IdentityReported}},
        {"SubId 8", Join({RawFrame("SX", 8, {}), IdentityFrame}), {IdentityReported}},
        {"SubId 255", Join({RawFrame("SX", 255, {}), IdentityFrame}), {IdentityReported}},
        {"SubId 247", RawFrame("SX", 247, {}), {{"SX", 247, {}}}},
        {"missing CR", Join({WithByte(RawFrame("SX", 1, {}), 7, 0x0A), IdentityFrame}), {IdentityReported}},
        {"wrong LF", Join({WithByte(RawFrame("SX", 1, {}), 8, 0x0D), IdentityFrame}), {IdentityReported}},
        {"$x$$", Join({ToBytes("$x"), IdentityFrame}), {IdentityReported}},
        {"B before the first $", Join({ToBytes("B"), IdentityFrame, IdentityFrame}), {IdentityReported}},
        {"BootVer: 1.2", Join({ToBytes("BootVer: 1.2"), IdentityFrame}), {IdentityReported}},
        {"BootVer: 1.3 twice",
         Join({ToBytes("BootVer: 1.3\r\nBootVer: 1.3"), IdentityFrame}),
         {IdentityReported}},
        {"broken banner", Join({ToBytes("BootVersion"), IdentityFrame}), {IdentityReported}},
        {"junk between frames",
         Join({Junk(5000), IdentityFrame, Junk(1), IdentityFrame, Junk(777)}),
         {IdentityReported, IdentityReported}},
        {"payload holding $$ and CR LF",
         RawFrame("SX", 1, ToBytes("$$SS\r\n")),
         {{"SX", 1, ToBytes("$$SS\r\n")}}},
    };
    for (const StreamCase<Reported>& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh decoder for each case keeps one case's partial frame from leaking into the next.
        auto decoder = std::make_unique<CKorvalenFormat>();
        EXPECT_EQ(Feed(*decoder, c.Stream), c.Expected);
    }
}

struct Dropped {
    FrameDrop Why;
    std::size_t FrameBytes;
    bool operator==(const Dropped&) const = default;
};

// Google Test finds this through the type's namespace and uses it to print Dropped values in
// failure messages.
void PrintTo(const Dropped& d, std::ostream* os) {
    *os << "reason " << int(d.Why) << ", " << d.FrameBytes << " bytes";
}

class DropRecorder : public FrameDropObserver {
public:
    void OnFrameDropped(FrameDrop why, std::size_t frameBytes) override {
        Drops.push_back({why, frameBytes});
    }
    std::vector<Dropped> Drops;
};

// The observer hears why each begun frame was dropped and how many of its bytes had arrived; the frames
// reported are the same as without it.
TEST(InputByte, TellsTheDropObserverWhyAFrameWasDropped) {
    const Bytes badChecksum = RawFrame("SX", 1, Filled(4));
    // Byte counts as traced: a bad checksum on a 4-byte payload drops the whole 13-byte frame. A
    // wrong byte where CR belongs stops the frame at 8 bytes, and a wrong byte where LF belongs
    // stops it at 9. A 57-byte payload is read in full, 66 bytes, before it is dropped. Length
    // byte 255 stops at 65 bytes.
    const StreamCase<Dropped> cases[] = {
        {"good frames, junk, banner and a lone $",
         Join({IdentityFrame, Junk(100), ToBytes("BootVer: 1.3$x"), Ack}),
         {}},
        {"bad checksum", WithByte(badChecksum, 10, badChecksum[10] ^ 1), {{FrameDrop::BadChecksum, 13}}},
        {"missing CR", WithByte(RawFrame("SX", 1, {}), 7, 0x0A), {{FrameDrop::BadEnd, 8}}},
        {"wrong LF", WithByte(RawFrame("SX", 1, {}), 8, 0x0D), {{FrameDrop::BadEnd, 9}}},
        {"SubId 24", RawFrame("SX", 24, {}), {{FrameDrop::ReservedSubId, 9}}},
        {"57-byte payload", RawFrame("SS", 2, Filled(57)), {{FrameDrop::Overlong, 66}}},
        {"59-byte payload", RawFrame("SS", 2, Filled(59)), {{FrameDrop::Overlong, 68}}},
        {"length byte 255", RawFrame("SX", 2, Junk(255)), {{FrameDrop::Overlong, 65}}},
        {"two in a row",
         Join({RawFrame("SX", 8, {}), CutOverlongFrame(65), Ack}),
         {{FrameDrop::ReservedSubId, 9}, {FrameDrop::Overlong, 65}}},
    };
    for (const StreamCase<Dropped>& c : cases) {
        SCOPED_TRACE(c.Name);
        auto plain = std::make_unique<CKorvalenFormat>();
        auto observed = std::make_unique<CKorvalenFormat>();
        DropRecorder recorder;
        observed->SetDropObserver(&recorder);
        // Comparing against a decoder without an observer shows that observing does not change
        // which frames are reported.
        EXPECT_EQ(Feed(*observed, c.Stream), Feed(*plain, c.Stream));
        EXPECT_EQ(recorder.Drops, c.Expected);
    }
}

TEST(InputByte, ThirdDollarIsTakenAsTheFirstLetter) {
    auto decoder = std::make_unique<CKorvalenFormat>();
    // A single "$" in front of a frame makes three '$' in a row. The accessors show that the third
    // one became the first letter, so 'A' and 'B' moved into the next places and nothing was
    // reported. Even so, the following frame still comes through.
    EXPECT_TRUE(Feed(*decoder, Join({ToBytes("$"), RawFrame("AB", 0, {})})).empty());
    EXPECT_EQ(decoder->FirstLetter(), '$');
    EXPECT_EQ(decoder->SecondLetter(), 'A');
    EXPECT_EQ(decoder->SubId(), 'B');
    EXPECT_EQ(Feed(*decoder, IdentityFrame), std::vector<Reported>{IdentityReported});
}

// Frames encoded from random command texts come back intact through random pieces with noise between.
TEST(InputByte, RoundTripsEncodedFramesThroughNoise) {
    std::mt19937 random(20240611);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

    Bytes stream;
    std::vector<Reported> sent;
    for (int n = 0; n < 400; ++n) {
        Reported frame;
        frame.Id = {letters[pick(0, 51)], letters[pick(0, 51)]};
        // Clearing bit 0x08 avoids the reserved SubIds that the decoder drops.
        frame.SubId = static_cast<std::uint8_t>(pick(0, 255) & ~0x08);
        frame.Payload.resize(pick(0, 56));
        std::wstring text = AnsiToWide(frame.Id);
        for (std::uint8_t& b : frame.Payload) {
            b = static_cast<std::uint8_t>(pick(0, 255));
            // The form is chosen at random for each byte. The decoded payload must equal the bytes
            // either way, so both forms have to encode the same byte.
            text += FormatText(pick(0, 1) ? L",B%d" : L" b%d", b);
        }
        const Frame encoded = EncodeCommand(text, frame.SubId);
        stream.insert(stream.end(), encoded.data(), encoded.data() + encoded.size());
        for (int k = pick(0, 12); k > 0; --k) {
            int c = pick(0, 255);
            // As in Junk, noise never holds '$' or 'B'. Such bytes become 0 instead.
            stream.push_back(static_cast<std::uint8_t>(c == '$' || c == 'B' ? 0 : c));
        }
        sent.push_back(frame);
    }

    auto decoder = std::make_unique<CKorvalenFormat>();
    std::vector<Reported> received;
    for (std::size_t at = 0; at < stream.size();) {
        // Random pieces of 1 to 300 bytes split frames across Feed calls, so the decoder must keep
        // a partly read frame from one call to the next. The last piece is clipped to what
        // remains.
        const std::size_t piece = std::min<std::size_t>(pick(1, 300), stream.size() - at);
        const auto got = Feed(*decoder, Bytes(stream.begin() + at, stream.begin() + at + piece));
        received.insert(received.end(), got.begin(), got.end());
        at += piece;
    }
    EXPECT_EQ(received, sent);
}

} // namespace
} // namespace kv::test
