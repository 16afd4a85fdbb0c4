// The build tool that embeds real firmware (KV_FIRMWARE_DIR) accepts a fitting set of files and
// rejects, naming the file, any that does not fit the layout.
#include "TempFolder.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

// What one run of the tool gave: its exit status and its standard output and error as one text.
struct Outcome {
    int ExitCode;
    std::string Output;
};

Outcome RunTool(const std::string& arguments) {
    // KV_FIRMWARE_GEN is the tool's path, set by the build. The 2>&1 sends error messages into the
    // same pipe, so a test can search one text for them.
    std::string command = std::string(KV_FIRMWARE_GEN) + " " + arguments + " 2>&1";
    // ExitCode stays -1 when popen fails or the tool does not exit normally, for example when a
    // signal ends it.
    Outcome outcome{-1, {}};
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return outcome;
    std::array<char, 4096> buffer;
    // fread returns 0 at the end of the output, and that ends the loop.
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        outcome.Output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class FirmwareGenTest : public ::testing::Test {
protected:
    // Each test starts from a freshly synthesized set kept in Pristine and works on a copy in In,
    // so no damage ever reaches the pristine files.
    void SetUp() override {
        ASSERT_EQ(RunTool("synthesize " + Pristine().string()).ExitCode, 0);
        std::filesystem::copy(Pristine(), In());
    }

    std::filesystem::path Pristine() const { return Folder / "synthetic"; }
    std::filesystem::path In() const { return Folder / "in"; }
    std::filesystem::path Out() const { return Folder / "out"; }
    Outcome Import() const { return RunTool("import " + In().string() + " " + Out().string()); }

    // Temp is declared before Folder, so the folder already exists when Folder binds to its path;
    // swapping the two would bind the reference to a path not yet made.
    TempFolder Temp{"kvfirmware"};
    const std::filesystem::path& Folder = Temp.Path();
};

TEST_F(FirmwareGenTest, ImportsFittingFiles) {
    Outcome outcome = Import();
    EXPECT_EQ(outcome.ExitCode, 0) << outcome.Output;
    // 72885 is ImageN14A's 565 records of 129 bytes each.
    EXPECT_EQ(std::filesystem::file_size(Out() / "ImageN14A.bin"), 72885u);
    EXPECT_EQ(std::filesystem::file_size(Out() / "FPGA.bin"), 1024660u);
}

// Overwrites one byte in place. Opening for input and output together keeps the rest of the file
// instead of truncating it.
void Patch(const std::filesystem::path& file, std::streamoff at, char byte) {
    std::fstream patch(file, std::ios::binary | std::ios::in | std::ios::out);
    patch.seekp(at);
    patch.put(byte);
}

TEST_F(FirmwareGenTest, RejectsFilesThatDoNotFit) {
    using Path = const std::filesystem::path&;
    // Each case damages one file of a fresh copy and names text the tool's output must contain. An
    // offset such as 165 * 129 is the first byte of a 129-byte record, its segment byte. ImageN14A
    // has 166 records of segment 25 and then 399 of 24, so record 165 set to 24 and record 166 set
    // to 25 are both misplaced. Record 1665 is Image4166's last record, and 0x17 is 23.
    const struct {
        const char* File;
        void (*Damage)(Path file);
        const char* Message;
    } cases[] = {
        {"ImageQ31A.bin", [](Path f) { std::filesystem::resize_file(f, 57791); },
         "ImageQ31A.bin: length 57791 bytes, expected 57792"},
        {"PXA271.bin", [](Path f) { std::filesystem::resize_file(f, 433649); },
         "PXA271.bin: length 433649 bytes, expected 433648"},
        {"ImageN14A.bin", [](Path f) { Patch(f, 165 * 129, 24); }, "ImageN14A.bin: record 165"},
        {"ImageN14A.bin", [](Path f) { Patch(f, 166 * 129, 25); }, "ImageN14A.bin: record 166"},
        {"Image4166.bin", [](Path f) { Patch(f, 1665 * 129, 0x17); }, "has segment byte 23, expected 24"},
        {"FPGA.bin", [](Path f) { std::filesystem::remove(f); }, "FPGA.bin: the file is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // In is rebuilt from Pristine for every case, so one case's damage never mixes into the
        // next.
        std::filesystem::remove_all(In());
        std::filesystem::copy(Pristine(), In());
        c.Damage(In() / c.File);
        Outcome outcome = Import();
        EXPECT_EQ(outcome.ExitCode, 1);
        EXPECT_NE(outcome.Output.find(c.Message), std::string::npos) << outcome.Output;
        // A rejected set must leave no output folder at all, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(Out())) << "a bad set must not be copied";
    }
}

} // namespace
} // namespace kv::test
