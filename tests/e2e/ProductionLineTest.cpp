// What a production line asks of a run: only released firmware (a checksum list), records it can trace,
// delivered to its systems.
#include "EndToEnd.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <nlohmann/json.hpp>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The built-in image's hash, as sha256sum would print it for <name>.bin.
std::string HashOf(const std::string& name) {
    return Sha256Hex({FirmwareStore::BuiltIn().Find(name)->Bytes});
}

const std::string Other(64, '0');

TEST_F(EndToEnd, OnlyTheReleasedImageIsWritten) {
    const struct {
        const char* What;
        std::string Sums;
        int ExitCode;
        std::string Detail; // in the error output
    } cases[] = {
        {"matching line", "\n" + Other + "  FPGA.bin\r\n" + HashOf("ImageQ87B") + " *ImageQ87B.bin\r\n", 0,
         ""},
        {"another hash", Other + "  ImageQ87B.bin\n", 7,
         "ImageQ87B.bin: expected SHA-256 " + Other + " (" + (Folder / "SUMS").string() + "), actual " +
             HashOf("ImageQ87B")},
        {"no line", HashOf("ImageQ31A") + "  ImageQ31A.bin\n", 7,
         "ImageQ87B.bin has no line in " + (Folder / "SUMS").string() + " (actual SHA-256 " +
             HashOf("ImageQ87B") + ")"},
    };
    for (const auto& c : cases) {
        std::ofstream(Folder / "SUMS", std::ios::binary) << c.Sums;
        auto sim = StartSim({"--part", "4139"});
        Finished cli = Update({"--sums", (Folder / "SUMS").string(), "--quiet"});
        EXPECT_EQ(cli.ExitCode, c.ExitCode) << c.What << cli.Err;
        if (c.ExitCode == 0) {
            EXPECT_EQ(sim->Wait().ExitCode, 0) << c.What;
            continue;
        }
        EXPECT_NE(cli.Err.find(c.Detail), std::string::npos) << c.What << cli.Err;
        sim->Signal(SIGTERM);
        EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos) << c.What;
    }
}

TEST_F(EndToEnd, BothImagesOfATwoStageRunAreCheckedAndTheRecordSaysWhy) {
    // PXA271 is released, FPGA is not listed: the station refuses the unit and records why.
    const fs::path firmware = Folder / "firmware";
    fs::create_directories(firmware);
    for (const char* name : {"PXA271", "FPGA"}) {
        Child dump(CLI_PATH, {"firmware", "dump", name});
        std::ofstream(firmware / (std::string(name) + ".bin"), std::ios::binary)
            << dump.Wait(std::chrono::seconds(30)).Out;
    }
    std::ofstream(firmware / "SHA256SUMS") << HashOf("PXA271") << "  PXA271.bin\n";
    auto sim = StartSim({"--part", "4933"});
    const fs::path records = Folder / "records.jsonl";
    Child station(CLI_PATH, {"station", "--records", records.string(), "--firmware-dir", firmware.string(),
                             "--timeout", "60", Pty});
    Finished result = station.Wait(std::chrono::seconds(90));
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(records);
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    EXPECT_EQ(record["outcome"], "refused");
    EXPECT_NE(record["detail"].get<std::string>().find("FPGA.bin has no line in " +
                                                       (firmware / "SHA256SUMS").string() +
                                                       " (actual SHA-256 " + HashOf("FPGA") + ")"),
              std::string::npos)
        << record["detail"];
    sim->Signal(SIGTERM);
    EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
}

TEST_F(EndToEnd, FirmwareListMarksEachImageAgainstTheList) {
    std::ofstream(Folder / "SUMS") << HashOf("ImageQ87B") << "  ImageQ87B.bin\n" << Other << "  FPGA.bin\n";
    Child list(CLI_PATH, {"firmware", "list", "--sums", (Folder / "SUMS").string()});
    Finished listed = list.Wait(std::chrono::seconds(30));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("ImageQ87B") + "  ok\n"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("FPGA") + "  mismatch\n"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("PXA271") + "  not listed\n"), std::string::npos)
        << listed.Out;

    // A malformed list is refused with its file and line, before any port is opened.
    std::ofstream(Folder / "SUMS") << HashOf("ImageQ87B") << "  ImageQ87B.bin\nnot a line\n";
    Child refused(CLI_PATH, {"update", "--port", "/nonexistent", "--sums", (Folder / "SUMS").string()});
    Finished malformed = refused.Wait(std::chrono::seconds(30));
    EXPECT_EQ(malformed.ExitCode, 7) << malformed.Err;
    EXPECT_NE(malformed.Err.find((Folder / "SUMS").string() + ":2: not a checksum line"), std::string::npos)
        << malformed.Err;
}

} // namespace
} // namespace kv::test
