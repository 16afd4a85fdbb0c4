/*
 * Tests FirmwareSums, a parsed SHA-256 list in the format sha256sum writes. Its messages name the
 * list by the name passed to Parse or the path given to Load. Parsing records one Problem for the
 * whole list; Expected, Judge and Check then answer per file name, and a list with a problem makes
 * Check fail for every file. Several tests run the real sha256sum in a temporary folder, holding
 * the parser to what that command writes and accepts; Sha256 gives the digest of the list file
 * itself.
 */
#include "update/FirmwareSums.h"

#include "TempFolder.h"
#include "update/Sha256.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

// A is all lower-case hex. B ends in one upper-case digit, so its expected value comes back
// lowered as 64 'b' characters.
const std::string A(64, 'a');
const std::string B = std::string(63, 'b') + "B"; // upper case is accepted and compared in lower case

TEST(FirmwareSums, ParsesWhatSha256sumWritesAndRejectsTheRest) {
    const struct {
        const char* What;
        std::string Text;
        std::string Problem; // empty: parsed
    } cases[] = {
        {"text mode", A + "  ImageQ87B.bin\n", ""},
        {"binary mode", A + " *ImageQ87B.bin\n", ""},
        {"CRLF and blank lines", "\r\n" + A + "  ImageQ87B.bin\r\n\r\n   \n" + B + " *FPGA.bin\r\n", ""},
        {"no last newline", A + "  ImageQ87B.bin", ""},
        {"empty list", "", ""},
        {"one space only", A + " ImageQ87B.bin\n", "SUMS:1: not a checksum line"},
        {"short hash", "\n" + A.substr(1) + "  ImageQ87B.bin\n", "SUMS:2: not a checksum line"},
        {"not hex", std::string(64, 'g') + "  ImageQ87B.bin\n", "SUMS:1: not a checksum line"},
        {"no name", A + "  \n", "SUMS:1: not a checksum line"},
        {"tab instead of spaces", A + "\tImageQ87B.bin\n", "SUMS:1: not a checksum line"},
        {"bsd style", "SHA256 (ImageQ87B.bin) = " + A + "\n", "SUMS:1: not a checksum line"},
        {"listed twice", A + "  X.bin\n" + B + "  X.bin\n", "SUMS:2: X.bin is listed twice"},
        {"listed twice, once as ./", A + "  X.bin\n" + B + "  ./X.bin\n", "SUMS:2: X.bin is listed twice"},
        {"a repeated line", A + "  X.bin\n" + A + "  X.bin\n", ""},
        {"a repeated line in another case and mode",
         A + "  X.bin\n" + B + "  Y.bin\n" + std::string(64, 'A') + " *./X.bin\n", ""},
        {"./ and nothing else", A + "  ./\n", "SUMS:1: not a checksum line"},
    };
    for (const auto& c : cases) {
        // "SUMS" is only the name the messages use for the list; no file is read.
        FirmwareSums sums = FirmwareSums::Parse(c.Text, "SUMS");
        if (c.Problem.empty())
            EXPECT_EQ(sums.Problem(), "") << c.What;
        else
            EXPECT_EQ(sums.Problem().rfind(c.Problem, 0), 0u) << c.What << ": " << sums.Problem();
    }
    // CRLF endings and the binary-mode star are stripped, leaving plain names to look up.
    FirmwareSums sums = FirmwareSums::Parse(A + "  ImageQ87B.bin\r\n" + B + " *FPGA.bin\r\n", "SUMS");
    EXPECT_EQ(sums.Expected("ImageQ87B.bin"), A);
    EXPECT_EQ(sums.Expected("FPGA.bin"), std::string(64, 'b'));
    // A file that has no line in the list gets the empty string as its expected hash.
    EXPECT_EQ(sums.Expected("PXA271.bin"), "");
    // As sha256sum ./*.bin and find . -exec sha256sum {} + name the files.
    FirmwareSums dotted = FirmwareSums::Parse(A + "  ./ImageQ87B.bin\n" + B + " *./FPGA.bin\n", "SUMS");
    // A leading "./" is dropped from each name, so "./FPGA.bin" is looked up as FPGA.bin.
    EXPECT_EQ(dotted.Problem(), "");
    EXPECT_EQ(dotted.Expected("ImageQ87B.bin"), A);
    EXPECT_EQ(dotted.Expected("FPGA.bin"), std::string(64, 'b'));
}

TEST(FirmwareSums, ChecksNameTheFileTheExpectedAndTheActualHash) {
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    const std::string actual = Sha256Hex({bytes});
    FirmwareSums sums = FirmwareSums::Parse(actual + "  Good.bin\n" + A + "  Other.bin\n", "/fw/SHA256SUMS");
    // Judge compares a hex digest the caller already computed. Check hashes the bytes itself and
    // turns the verdict into a message naming the file, the expected hash, the list and the actual
    // hash; the message is empty when the hashes agree.
    EXPECT_EQ(sums.Judge("Good.bin", actual), SumsVerdict::Ok);
    EXPECT_EQ(sums.Judge("Other.bin", actual), SumsVerdict::Mismatch);
    EXPECT_EQ(sums.Judge("Absent.bin", actual), SumsVerdict::NotListed);
    EXPECT_EQ(sums.Check("Good.bin", bytes), "");
    EXPECT_EQ(sums.Check("Other.bin", bytes),
              "Other.bin: expected SHA-256 " + A + " (/fw/SHA256SUMS), actual " + actual);
    EXPECT_EQ(sums.Check("Absent.bin", bytes),
              "Absent.bin has no line in /fw/SHA256SUMS (actual SHA-256 " + actual + ")");
    // A list that cannot be used lets nothing through.
    FirmwareSums broken = FirmwareSums::Parse(actual + "  Good.bin\nrubbish\n", "S");
    EXPECT_EQ(broken.Check("Good.bin", bytes), "S:2: not a checksum line (\"<64 hex digits>  <Name>.bin\")");
}

// The lists the common commands make, each first checked by sha256sum -c itself: what it accepts, the
// run accepts too.
TEST(FirmwareSums, ReadsTheListsSha256sumMakesAsSha256sumChecksThem) {
    TempFolder folder("kvsums");
    const std::vector<std::uint8_t> q87{1, 2, 3}, fpga{4, 5};
    // The files hold the bytes 1 2 3 and 4 5, the same as q87 and fpga, so every list made from
    // them must check out.
    std::ofstream(folder.Path() / "ImageQ87B.bin", std::ios::binary).write("\1\2\3", 3);
    std::ofstream(folder.Path() / "FPGA.bin", std::ios::binary).write("\4\5", 2);
    // The last command lists every file twice with the same hash, which must count as repeated
    // lines and not as a conflict.
    const char* commands[] = {
        "sha256sum *.bin > SUMS",
        "sha256sum ./*.bin > SUMS",
        "sha256sum -b ./*.bin > SUMS",
        "find . -name '*.bin' -exec sha256sum {} + > SUMS",
        "sha256sum ./*.bin > part && cat part part > SUMS",
    };
    // For each command the list is made, then verified by sha256sum -c; only a list that sha256sum
    // accepts is passed to Load.
    for (const char* command : commands) {
        const std::string inFolder = "cd '" + folder.Path().string() + "' && ";
        ASSERT_EQ(std::system((inFolder + command).c_str()), 0) << command;
        // --quiet prints only failures. A nonzero status stops this test at the command that
        // caused it.
        ASSERT_EQ(std::system((inFolder + "sha256sum --quiet -c SUMS").c_str()), 0) << command;
        FirmwareSums sums = FirmwareSums::Load(folder.Path() / "SUMS");
        EXPECT_EQ(sums.Problem(), "") << command;
        EXPECT_EQ(sums.Check("ImageQ87B.bin", q87), "") << command;
        EXPECT_EQ(sums.Check("FPGA.bin", fpga), "") << command;
        // The list must still tell the files apart: FPGA.bin judged against the other file's hash
        // is a mismatch.
        EXPECT_EQ(sums.Judge("FPGA.bin", Sha256Hex({q87})), SumsVerdict::Mismatch) << command;
    }
}

// Which release is in use is named by the list's own SHA-256, the one sha256sum prints for the file.
TEST(FirmwareSums, ItsSha256IsTheOneSha256sumPrintsForTheList) {
    TempFolder folder("kvsums");
    // The list mixes CRLF, a blank line and a binary-mode line, so only a digest of the file's raw
    // bytes, not of the parsed lines, can equal what sha256sum prints.
    std::ofstream(folder.Path() / "SHA256SUMS") << A << "  X.bin\r\n\n" << A << " *Y.bin\n";
    const std::string inFolder = "cd '" + folder.Path().string() + "' && ";
    ASSERT_EQ(std::system((inFolder + "sha256sum SHA256SUMS > digest").c_str()), 0);
    std::string printed;
    // sha256sum prints the digest and then the name; >> reads only the first word, the digest.
    std::ifstream(folder.Path() / "digest") >> printed;
    EXPECT_EQ(FirmwareSums::Load(folder.Path() / "SHA256SUMS").Sha256(), printed);
    // A list that cannot be parsed or read has no digest at all.
    EXPECT_EQ(FirmwareSums::Parse("rubbish\n", "S").Sha256(), "");
    EXPECT_EQ(FirmwareSums::Load(folder.Path() / "absent").Sha256(), "");
}

TEST(FirmwareSums, AFileThatCannotBeReadIsAProblem) {
    TempFolder folder("kvsums");
    // A missing file is a problem of its own: the path followed by "cannot be read".
    EXPECT_EQ(FirmwareSums::Load(folder.Path() / "absent").Problem(),
              (folder.Path() / "absent").string() + ": cannot be read");
    std::ofstream(folder.Path() / "SHA256SUMS") << A << "  X.bin\n";
    EXPECT_EQ(FirmwareSums::Load(folder.Path() / "SHA256SUMS").Expected("X.bin"), A);
}

// A release's list is read as data: a FIFO or a device put in its place is refused at once, never waited
// on or read without end, and so is a list too large to be one.
TEST(FirmwareSums, AListThatIsNoRegularFileOrTooLargeIsAProblemAtOnce) {
    TempFolder folder("kvsums");
    const std::filesystem::path fifo = folder.Path() / "fifo", large = folder.Path() / "large";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // (1 << 20) + 1 is 1048577 bytes, one past 1 MiB and so the smallest size that counts as too
    // large.
    std::ofstream(large) << std::string((1 << 20) + 1, '\n');
    // A directory is refused like the FIFO and /dev/zero; reading the FIFO would block, and
    // reading /dev/zero would never end.
    const struct {
        std::string File;
        std::string Problem;
    } cases[] = {
        {fifo.string(), fifo.string() + ": not a regular file"},
        {"/dev/zero", "/dev/zero: not a regular file"},
        {folder.Path().string(), folder.Path().string() + ": not a regular file"},
        {large.string(), large.string() + ": larger than 1 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirmwareSums::Load(c.File).Problem(), c.Problem);
}

} // namespace
} // namespace kv::test
