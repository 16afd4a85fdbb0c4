// kvsim driven as the uploader would drive it: handshakes and blocks written to its pseudo-terminal,
// replies read back and compared byte for byte.
#include "SimProcess.h"
#include "TempFolder.h"
#include "platform/Version.h"
#include "update/ImageStore.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <unistd.h>

namespace kv::test {
namespace {

// Concatenates byte strings in order, for replies made of several frames, or of a banner and a
// frame, back to back.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The block frames of a record-form image as the uploader sends them: one record per block, SubId the
// segment byte, header 0, 0, previous address >> 8, address >> 8, address & 255, the address restarting
// at 0 with each new segment.
std::vector<Bytes> RecordBlocks(FirmwareImage image, Bytes* data) {
    std::vector<Bytes> frames;
    std::uint32_t address = 0;
    int segment = -1;
    for (std::uint32_t pos = 0; pos < image.Length;) {
        // Each record starts with its segment byte, which becomes the frame's SubId.
        const std::uint8_t subId = image.Bytes[pos++];
        // Taken before any reset, so the first block of a new segment carries the high byte of the
        // previous segment's end address.
        const std::uint32_t previous = address >> 8;
        if (subId != segment)
            address = 0;
        segment = subId;
        // Up to 128 data bytes follow the segment byte. For Q31A, 448 records of 128 bytes give
        // the 57344 bytes that kvsim's report counts.
        const std::uint32_t count = std::min<std::uint32_t>(128, image.Length - pos);
        // Example: the third block of a segment starts at address 256, so its header is 0, 0, 1,
        // 1, 0; the second block's header is 0, 0, 0, 0, 128.
        Bytes payload = {0, 0, static_cast<std::uint8_t>(previous), static_cast<std::uint8_t>(address >> 8),
                         static_cast<std::uint8_t>(address)};
        payload.insert(payload.end(), image.Bytes + pos, image.Bytes + pos + count);
        // Only data bytes are collected, without segment bytes or headers, for comparison with
        // kvsim's output file.
        data->insert(data->end(), image.Bytes + pos, image.Bytes + pos + count);
        frames.push_back(MakeFrame("SX", subId, payload));
        pos += count;
        address += count;
    }
    return frames;
}

// One kvsim setup and the exact bytes expected back after each handshake written in turn.
struct IdentityCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::vector<Bytes> Replies; // to the first, second, ... handshake
};

TEST(KvsimTest, AnswersHandshakes) {
    // A part longer than 55 characters comes back in two SS frames: the first 55 characters, then
    // the rest. A part of exactly 55 is followed by an empty SS frame.
    const std::string long60(60, 'L');
    const std::string long55(55, 'M');
    // The banner argument carries backslash escapes as text, and the reply expects real CR and LF
    // bytes, sent ahead of the first SS frame only. With --version, the first handshake gets an SV
    // frame and the second gets the part.
    const IdentityCase cases[] = {
        {"plain", {"--part", "Q31A"}, {MakeFrame("SS", 0, "Q31A"), MakeFrame("SS", 0, "Q31A")}},
        {"banner first",
         {"--part", "41S6", "--banner", "BootVer: 1.3\\r\\n"},
         {Join({Text("BootVer: 1.3\r\n"), MakeFrame("SS", 0, "41S6")}), MakeFrame("SS", 0, "41S6")}},
        {"split in 55 and the rest",
         {"--part", long60},
         {Join({MakeFrame("SS", 0, long60.substr(0, 55)), MakeFrame("SS", 0, long60.substr(55))})}},
        {"55 bytes and an empty piece",
         {"--part", long55},
         {Join({MakeFrame("SS", 0, long55), MakeFrame("SS", 0, "")})}},
        {"version first",
         {"--part", "Q31A", "--version", "3136"},
         {MakeFrame("SV", 0, "16"), MakeFrame("SS", 0, "Q31A")}},
        {"paced", {"--part", "Q31A", "--pace"}, {MakeFrame("SS", 0, "Q31A")}},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SimProcess sim(c.Arguments);
        for (const Bytes& reply : c.Replies) {
            sim.Write(Handshake);
            // Reads exactly the expected length, so a short reply fails as a mismatch once the
            // deadline passes.
            EXPECT_EQ(sim.Read(reply.size()), reply);
        }
        // No image was sent, so the stopped run counts as failed: exit code 1 and a "failed: "
        // line in the report.
        EXPECT_EQ(sim.Stop(), 1);
        EXPECT_NE(sim.Report().find("failed: "), std::string::npos) << sim.Report();
    }
}

TEST(KvsimTest, NoiseBeforeRepliesNeverStartsAFrameOrBanner) {
    SimProcess sim({"--part", "Q31A", "--noise"});
    for (int k = 0; k < 5; ++k) {
        sim.Write(Handshake);
        const Bytes reply = MakeFrame("SS", 0, "Q31A");
        // Everything before the reply is noise. That noise must hold neither a '$', which starts a
        // frame, nor a 'B', which starts a banner.
        const Bytes got = sim.ReadUntil(reply);
        // Strictly greater: at least one noise byte must come before the reply.
        ASSERT_GT(got.size(), reply.size());
        EXPECT_TRUE(std::ranges::none_of(got.begin(), got.end() - static_cast<std::ptrdiff_t>(reply.size()),
                                         [](std::uint8_t c) { return c == '$' || c == 'B'; }));
    }
}

// Through an adapter's latency timer, what crosses the wire within one tick arrives in one piece: a reply
// of 97 ms on the wire at 9600 baud spans at most two ticks of 100 ms, where it would come byte by byte.
TEST(KvsimTest, WithLatencyRepliesArriveInOnePiecePerTick) {
    // 80 banner bytes plus the 13-byte SS frame make 93 bytes. At 9600 baud and 10 bits a byte,
    // that is about 97 ms on the wire.
    const std::string banner(80, 'b');
    SimProcess sim({"--part", "Q31A", "--latency", "100", "--banner", banner});
    sim.Write(Handshake);
    const Bytes reply = Join({Text(banner), MakeFrame("SS", 0, "Q31A")});
    const std::vector<Bytes> pieces = sim.ReadPieces(reply.size());
    // At most two pieces, since 97 ms can straddle only one 100 ms tick boundary.
    EXPECT_LE(pieces.size(), 2u);
    Bytes got;
    for (const Bytes& piece : pieces)
        got.insert(got.end(), piece.begin(), piece.end());
    EXPECT_EQ(got, reply);
}

// Once the uploader has spoken, its closing the line ends kvsim with its report, also after a run that
// did not succeed; a program that opens and closes the line without a word does not.
TEST(KvsimTest, EndsWhenTheUploaderClosesTheLineAfterAFailedRun) {
    SimProcess sim({"--part", "ABCD"});
    // Opening and closing the slave before any handshake must not end kvsim, and the handshake
    // after it still gets a reply.
    close(open(sim.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    sim.Write(Handshake);
    // 13 bytes is the SS frame for a four-character part: two '$', two identifier bytes, SubId,
    // length, four payload bytes, checksum, CR and LF.
    EXPECT_EQ(sim.Read(13), MakeFrame("SS", 0, "ABCD"));
    // No firmware fits ABCD, so closing the line after the handshake ends a failed run with code
    // 1.
    EXPECT_EQ(sim.Finish(), 1);
    EXPECT_NE(sim.Report().find("failed: no firmware fits part number \"ABCD\""), std::string::npos)
        << sim.Report();
}

// Plays the uploader's part of a whole Q31A run; the image's data bytes.
Bytes SendWholeQ31A(SimProcess& sim) {
    sim.Write(Handshake);
    EXPECT_EQ(sim.Read(13), MakeFrame("SS", 0, "Q31A"));
    Bytes data;
    const std::vector<Bytes> blocks = RecordBlocks(GetImage(ImageId::ImageQ31A), &data);
    // 448 is the Q31A image's record count.
    EXPECT_EQ(blocks.size(), 448u);
    for (const Bytes& block : blocks) {
        sim.Write(block);
        // Stops at the first missing or wrong acknowledgement, so a stalled run does not spend the
        // deadline again on every remaining block.
        if (sim.Read(Ack.size()) != Ack) {
            ADD_FAILURE() << "a block was not acknowledged";
            break;
        }
    }
    return data;
}

TEST(KvsimTest, AcceptsAWholeImageAndWritesItOut) {
    const TempFolder temp("kvsim-test");
    const std::filesystem::path& folder = temp.Path();
    const std::filesystem::path link = folder / "ttyKV";
    // --link has kvsim put a symlink to its slave at that path; --out names the folder the
    // received image is written to.
    SimProcess sim({"--part", "Q31A", "--link", link.string(), "--out", (folder / "out").string()});
    EXPECT_EQ(std::filesystem::read_symlink(link), sim.SlavePath());

    const Bytes data = SendWholeQ31A(sim);
    EXPECT_EQ(sim.Finish(), 0);
    EXPECT_NE(sim.Report().find("received: 448 of 448 blocks, 57344 of 57344 bytes"), std::string::npos)
        << sim.Report();
    EXPECT_NE(sim.Report().find("line speed: handshake 9600, blocks 9600"), std::string::npos);
    EXPECT_NE(sim.Report().find("verified: every byte arrived intact"), std::string::npos);
    std::ifstream out(folder / "out" / "ImageQ31A.bin", std::ios::binary);
    // The file must hold exactly the data bytes, without segment bytes or headers.
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(out), {}), data);
    // The symlink is gone once kvsim has ended.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// A command line that ends kvsim before it opens a terminal, with the exit code and a fragment of
// each output.
struct CommandLineCase {
    const char* Name;
    std::vector<std::string> Arguments;
    int Code;
    const char* Output; // a part of the standard output
    std::string Error;  // a part of the error output
};

// kvsim reports its own command line and outputs before it opens a terminal: no path on stdout then.
TEST(KvsimTest, ReportsABadCommandLineOrOutputBeforeStarting) {
    const TempFolder temp("kvsim-test");
    const std::filesystem::path& folder = temp.Path();
    const std::filesystem::path file = folder / "file";
    std::ofstream(file) << "x";
    const std::string version = std::string("kvsim ") + KvVersion + "\n";
    // Help and version exit with 0, even after --part. Each rejected argument or unusable path
    // exits with 2.
    const CommandLineCase cases[] = {
        {"help", {"--help"}, 0, "--hangup-after N", ""},
        {"version", {"--version"}, 0, version.c_str(), ""},
        {"version after the part", {"--part", "Q31A", "--version"}, 0, version.c_str(), ""},
        {"unknown option", {"--part", "Q31A", "--bogus"}, 2, "", "--bogus"},
        {"stray argument", {"--part", "Q31A", "Q31B"}, 2, "", "Q31B"},
        {"no part", {"--pace"}, 2, "", "--part CODE is required"},
        {"part without its value", {"--part"}, 2, "", "--part"},
        {"bad number", {"--part", "Q31A", "--seed", "x1"}, 2, "", "--seed"},
        {"negative number", {"--part", "Q31A", "--hangup-after", "-1"}, 2, "", "--hangup-after"},
        {"zero block frame", {"--part", "Q31A", "--drop-ack", "0"}, 2, "", "--drop-ack"},
        {"linger too long", {"--part", "Q31A", "--linger", "1e9"}, 2, "", "--linger"},
        {"bad version bytes", {"--part", "Q31A", "--version", "31G6"}, 2, "", "four hex digits"},
        {"no latency", {"--part", "Q31A", "--latency", "0"}, 2, "", "--latency"},
        {"firmware folder without the part's image",
         {"--part", "Q31A", "--firmware-dir", folder.string()},
         2,
         "",
         "which --firmware-dir cannot give: " + (folder / "ImageQ31A.bin").string() + ": "},
        {"link in a missing folder",
         {"--part", "Q31A", "--link", (folder / "missing" / "tty").string()},
         2,
         "",
         "missing/tty: No such file or directory"},
        {"out under a file", {"--part", "Q31A", "--out", (file / "out").string()}, 2, "", "Not a directory"},
        {"out in /proc",
         {"--part", "Q31A", "--out", "/proc/self/kvsim-out"},
         2,
         "",
         "--out /proc/self/kvsim-out"},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Finished run = RunKvsim(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.Code) << run.Err;
        // An empty fragment always matches, since find of an empty string returns 0.
        EXPECT_NE(run.Out.find(c.Output), std::string::npos) << run.Out;
        EXPECT_NE(run.Err.find(c.Error), std::string::npos) << run.Err;
        if (c.Code != 0) {
            // A failing run prints nothing on stdout, so no terminal path appears either.
            EXPECT_EQ(run.Out, "");
        }
        // Rules out any error text that reports the message strerror gives for no error.
        EXPECT_EQ(run.Err.find("Success"), std::string::npos) << run.Err;
    }
}

// A whole image that arrived but cannot be kept in --out fails the run.
TEST(KvsimTest, AFailedWriteToOutFailsTheRun) {
    const TempFolder temp("kvsim-test");
    const std::filesystem::path& folder = temp.Path();
    const std::filesystem::path out = folder / "out";
    SimProcess sim({"--part", "Q31A", "--out", out.string()});
    // The folder passed kvsim's check at its start; now a file stands in its place.
    std::filesystem::remove_all(out);
    std::ofstream(out) << "x";
    // The blocks are still acknowledged; the failed write only shows in the report at the end.
    SendWholeQ31A(sim);
    EXPECT_EQ(sim.Finish(), 1);
    EXPECT_NE(
        sim.Report().find("failed: cannot write " + (out / "ImageQ31A.bin").string() + ": Not a directory"),
        std::string::npos)
        << sim.Report();
    // No verification line appears when the image could not be written.
    EXPECT_EQ(sim.Report().find("verified"), std::string::npos) << sim.Report();
}

// One way to spoil the first Q31A block, the baud rate to send it at, and the error text kvsim
// must log for it.
struct BadBlock {
    const char* Name;
    std::uint8_t SubId;
    int ChangedPayloadByte; // flipped before the frame is built; -1 for none
    bool BadChecksum;
    unsigned Baud;
    const char* Reason;
};

TEST(KvsimTest, RejectsABadBlockWithItsReasonAndWaitsForAGoodOne) {
    Bytes data;
    // The first block, with SubId 25 and address 0, which every case sends intact after its bad
    // frame.
    const Bytes good = RecordBlocks(GetImage(ImageId::ImageQ31A), &data).front();
    const BadBlock cases[] = {
        {"SubId", 24, -1, false, 9600, "SubId 24, expected 25"},
        {"header", 25, 4, false, 9600, "address 0x0001, expected 0x0000"},
        {"data", 25, 5 + 3, false, 9600, "data byte 3 is"},
        {"checksum", 25, -1, true, 9600, "bad checksum"},
        {"speed", 25, -1, false, 115200, "line at 115200 baud, expected 9600"},
    };
    for (const BadBlock& c : cases) {
        SCOPED_TRACE(c.Name);
        SimProcess sim({"--part", "Q31A"});
        sim.Write(Handshake);
        ASSERT_EQ(sim.Read(13), MakeFrame("SS", 0, "Q31A"));
        // Strips the 6 leading bytes ('$' '$', identifier, SubId, length) and the 3 trailing ones
        // (checksum, CR, LF) to get the payload back.
        Bytes payload(good.begin() + 6, good.end() - 3);
        if (c.ChangedPayloadByte >= 0)
            payload[static_cast<std::size_t>(c.ChangedPayloadByte)] ^= 1;
        Bytes bad = MakeFrame("SX", c.SubId, payload);
        if (c.BadChecksum)
            bad[bad.size() - 3] ^= 1;
        // The speed case changes only the terminal's rate; its frame is left intact.
        sim.SetBaud(c.Baud);
        sim.Write(bad);
        EXPECT_TRUE(sim.WaitForError(c.Reason)) << sim.ErrorOutput();
        // Back at 9600, the good block must be acknowledged, which shows that kvsim kept waiting
        // for it.
        sim.SetBaud(9600);
        sim.Write(good);
        EXPECT_EQ(sim.Read(Ack.size()), Ack);
        EXPECT_EQ(sim.Stop(), 1);
        // Each case ends with one rejected frame and one acknowledged block.
        EXPECT_NE(sim.Report().find("1 block acknowledged, 1 frame rejected"), std::string::npos)
            << sim.Report();
    }
}

TEST(KvsimTest, TwoStageRunEndsWithTheCompletionReply) {
    SimProcess sim({"--part", "4933"});
    sim.Write(Handshake);
    ASSERT_EQ(sim.Read(13), MakeFrame("SS", 0, "4933"));
    // The blocks of both stages go at 115200 after the handshake, which the report confirms as
    // "blocks 115200".
    sim.SetBaud(115200);
    const struct {
        FirmwareImage Stream;
        std::uint8_t SubId;
    } stages[] = {{FindResourceStream("PXA271", 157), 21}, {FindResourceStream("FPGA", 158), 20}};
    std::uint32_t address = 0;
    bool first = true;
    for (const auto& stage : stages) {
        // The high byte of where the prior stage ended; it is used only in the first block of the
        // second stage.
        const std::uint32_t previous = address >> 8;
        address = 0;
        // first is cleared after every block by the loop's step expression, so only the very first
        // block takes address >> 8 there.
        for (std::uint32_t pos = 0; pos < stage.Stream.Length; first = false) {
            const std::uint32_t count = std::min<std::uint32_t>(128, stage.Stream.Length - pos);
            // The third header byte is previous only for the first block of the second stage;
            // everywhere else it equals the block's own high address byte, as in RecordBlocks.
            Bytes payload = {0, 0, static_cast<std::uint8_t>(pos == 0 && !first ? previous : address >> 8),
                             static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
            payload.insert(payload.end(), stage.Stream.Bytes + pos, stage.Stream.Bytes + pos + count);
            sim.Write(MakeFrame("SX", stage.SubId, payload));
            pos += count;
            address += count;
            // Only the last block of the second stage gets the SC completion frame, right after
            // its acknowledgement.
            const bool last = &stage == &stages[1] && pos == stage.Stream.Length;
            const Bytes reply = last ? Join({Ack, MakeFrame("SC", 0, "")}) : Ack;
            ASSERT_EQ(sim.Read(reply.size()), reply) << "at " << pos;
        }
    }
    EXPECT_EQ(sim.Finish(), 0);
    // 11394 blocks across both streams.
    EXPECT_NE(sim.Report().find("received: 11394 of 11394 blocks"), std::string::npos) << sim.Report();
    EXPECT_NE(sim.Report().find("blocks 115200"), std::string::npos);
}

TEST(KvsimTest, DamagedAcknowledgementAndHangUpOnRequest) {
    Bytes data;
    const std::vector<Bytes> blocks = RecordBlocks(GetImage(ImageId::ImageQ31A), &data);
    // The handshake and the first block, acknowledged; then the second block.
    const auto sendTwoBlocks = [&](SimProcess& sim) {
        sim.Write(Handshake);
        ASSERT_EQ(sim.Read(13), MakeFrame("SS", 0, "Q31A"));
        sim.Write(blocks[0]);
        EXPECT_EQ(sim.Read(Ack.size()), Ack);
        sim.Write(blocks[1]);
    };
    {
        // --damage-ack 2 spoils the second acknowledgement: its byte 7, the checksum of the
        // 10-byte frame, comes back with all bits inverted.
        SimProcess sim({"--part", "Q31A", "--damage-ack", "2"});
        ASSERT_NO_FATAL_FAILURE(sendTwoBlocks(sim));
        Bytes damaged = Ack;
        damaged[7] ^= 0xFF;
        EXPECT_EQ(sim.Read(Ack.size()), damaged);
        EXPECT_EQ(sim.Stop(), 1);
    }
    {
        // --hangup-after 1 hangs up after one acknowledged block, so the second block gets no
        // reply and kvsim exits with 3.
        SimProcess sim({"--part", "Q31A", "--hangup-after", "1"});
        ASSERT_NO_FATAL_FAILURE(sendTwoBlocks(sim));
        // After the hang-up, the read returns nothing instead of waiting for more.
        EXPECT_EQ(sim.Read(1), Bytes{}); // the line hangs up
        EXPECT_EQ(sim.Finish(), 3);
        EXPECT_NE(sim.Report().find("hung up on request after 1 acknowledged block"), std::string::npos)
            << sim.Report();
    }
}

} // namespace
} // namespace kv::test
