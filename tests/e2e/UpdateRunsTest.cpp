// Whole update runs: kvuploader-cli against kvsim over a pseudo-terminal. kvsim checks every block
// (checksum, SubId, header bytes, addresses, data, line speed) and exits 0 only for an intact image.
#include "EndToEnd.h"
#include "update/SelectionTable.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

// Every code of the selection table, and the alias forms, each in a whole run.
struct CodeCase {
    std::string Code;
};

std::vector<std::string> AllCodes() {
    std::vector<std::string> codes;
    for (const SelectionRow& row : SelectionTable())
        for (std::wstring_view code : row.Codes)
            if (!code.empty())
                codes.emplace_back(code.begin(), code.end());
    for (const char* alias : {"41S6", "41s5", "41S0", "48S6", "48S5", "45S6", "45s5", "q87r", "lumen"})
        codes.emplace_back(alias);
    return codes;
}

class EveryCode : public EndToEnd, public ::testing::WithParamInterface<std::string> {};

TEST_P(EveryCode, ReceivesItsImageIntactAtItsLineSpeed) {
    auto sim = StartSim({"--part", GetParam()});
    Finished cli = Update({"--quiet"});
    Finished receiver = sim->Wait();
    EXPECT_EQ(cli.ExitCode, 0) << cli.Out << cli.Err;
    EXPECT_EQ(receiver.ExitCode, 0) << receiver.Out << receiver.Err;
}

INSTANTIATE_TEST_SUITE_P(SelectionTable, EveryCode, ::testing::ValuesIn(AllCodes()),
                         [](const auto& testInfo) { return testInfo.param; });

TEST_F(EndToEnd, TheMessageListOfASingleImageRun) {
    auto sim = StartSim({"--part", "4139", "--banner", "BootVer: 1.2\\r\\n"});
    Finished cli = Update();
    ASSERT_EQ(cli.ExitCode, 0) << cli.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    // ImageQ87B: 170 records of segment 25, then 445 of segment 24; the last block starts at 444 * 128.
    EXPECT_EQ(Transcript(),
              (std::vector<std::string>{
                  "----------------------------------------- ", "Your serial port is COM3",
                  "Begin update, please open the receiver again ...", "Begin update 4139...", "P/N: 4139",
                  "Address: DE00", "Completed!", "-----------------------------------------"}));
    EXPECT_NE(cli.Out.find("Korvalen Loader: Completed!"), std::string::npos) << cli.Out;
}

// The socket a receiver's adapter is plugged into (its link in the by-path folder) fills the record's
// `socket`, whether one unit is updated or a station runs it.
TEST_F(EndToEnd, ARecordNamesTheSocketOfTheAdapterForUpdateAndStation) {
    const fs::path sockets = Folder / "by-path";
    const std::string socket = "pci-0000:00:14.0-usb-0:3:1.0-port0";
    Environment.push_back("KVUPLOADER_SOCKET_FOLDER=" + sockets.string());
    const fs::path records = Folder / "records.jsonl";
    for (const std::string command : {"update", "station"}) {
        fs::remove(records);
        auto sim = StartSim({"--part", "4139"});
        fs::remove_all(sockets);
        fs::create_directories(sockets);
        fs::create_symlink(Pty, sockets / socket);
        const std::vector<std::string> arguments =
            command == "update" ? UpdateArguments({"--quiet", "--records", records.string()})
                                : std::vector<std::string>{"station",   "--quiet",        "--timeout", "30",
                                                           "--records", records.string(), Pty};
        Finished cli =
            ChildProcess(CLI_PATH, arguments, Options()).Wait(std::chrono::seconds(RunSeconds + 15));
        EXPECT_EQ(cli.ExitCode, 0) << command << cli.Out << cli.Err;
        const std::vector<std::string> lines = ReadLines(records);
        ASSERT_EQ(lines.size(), 1u) << command;
        EXPECT_EQ(nlohmann::json::parse(lines[0]).value("socket", std::string()), socket)
            << command << lines[0];
    }
}

TEST_F(EndToEnd, TheMessageListOfATwoStageRun) {
    auto sim = StartSim({"--part", "4933"});
    Finished cli = Update({"--quiet"});
    ASSERT_EQ(cli.ExitCode, 0) << cli.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    // The last "FPGA" block starts at 8005 * 128.
    EXPECT_EQ(Transcript(), (std::vector<std::string>{
                                "----------------------------------------- ", "Your serial port is COM3",
                                "Begin update, please open the receiver again ...", "Begin update 4933...",
                                "Address: FA280", "Updating Firmware! please wait.............", "Completed!",
                                "-----------------------------------------"}));
}

TEST_F(EndToEnd, AnUnlistedOrEmptyPartNumberIsRefusedAndNothingIsSent) {
    for (std::string code : {"ABCD", ""}) {
        auto sim = StartSim({"--part", code});
        Finished cli = Update({"--timeout", "30"});
        EXPECT_EQ(cli.ExitCode, 2) << cli.Out << cli.Err;
        EXPECT_NE(cli.Err.find("错误: Can't find the version of " + code + ", please comfirm again!"),
                  std::string::npos)
            << cli.Err;
        // The uploader closed the line: kvsim ends by itself and says why the run failed.
        Finished receiver = sim->Wait(std::chrono::seconds(30));
        EXPECT_EQ(receiver.ExitCode, 1) << receiver.Out << receiver.Err;
        EXPECT_NE(receiver.Out.find("failed: no firmware fits part number \"" + code + "\""),
                  std::string::npos)
            << receiver.Out;
        EXPECT_EQ(receiver.Err.find("block"), std::string::npos) << "a block was sent: " << receiver.Err;
        EXPECT_EQ(Transcript().size(), 3u);
    }
}

TEST_F(EndToEnd, ANoisyLineStillCompletes) {
    auto sim = StartSim({"--part", "Q31A", "--noise"});
    Finished cli = Update({"--quiet"});
    EXPECT_EQ(cli.ExitCode, 0) << cli.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST_F(EndToEnd, ASilentReceiverEndsWithTheTimeout) {
    auto sim = StartSim({"--part", "Q31A", "--silent"});
    Finished cli = Update({"--timeout", "2"});
    EXPECT_EQ(cli.ExitCode, 4) << cli.Err;
    EXPECT_NE(cli.Err.find("timed out"), std::string::npos) << cli.Err;
    EXPECT_EQ(sim->Wait(std::chrono::seconds(30)).ExitCode, 1);
}

TEST_F(EndToEnd, AnUnansweredBlockEndsTheRunAsAStall) {
    // A lost and a damaged acknowledgement of the tenth block (address 480) both leave it unanswered.
    for (const char* fault : {"--drop-ack", "--damage-ack"}) {
        auto sim = StartSim({"--part", "Q31A", fault, "10"});
        Finished cli = Update({"--stall", "2"});
        EXPECT_EQ(cli.ExitCode, 6) << fault << cli.Err;
        const std::string stalled = "stalled: no answer from the receiver for 2 s at block address 480";
        EXPECT_NE(cli.Err.find(stalled), std::string::npos) << fault << cli.Err;
        EXPECT_EQ(Transcript().back(), stalled) << fault;
        Finished receiver = sim->Wait(std::chrono::seconds(30));
        EXPECT_EQ(receiver.ExitCode, 1) << fault << receiver.Out << receiver.Err;
        EXPECT_NE(receiver.Out.find("failed: 10 of 448 blocks arrived (the uploader closed the line)"),
                  std::string::npos)
            << fault << receiver.Out;
    }
}

TEST_F(EndToEnd, AHangUpInTheMiddleEndsWithPortLostAtOneAddress) {
    auto sim = StartSim({"--part", "Q31A", "--hangup-after", "50"});
    Finished cli = Update();
    EXPECT_EQ(cli.ExitCode, 5) << cli.Out << cli.Err;
    // The fiftieth block was acknowledged; the fifty-first (address 1900) was the one under way.
    EXPECT_NE(cli.Err.find("port lost: COM3 went away at block address 1900"), std::string::npos) << cli.Err;
    EXPECT_NE(std::find(Transcript().begin(), Transcript().end(), "Address: 1900"), Transcript().end())
        << ::testing::PrintToString(Transcript());
    sim->Wait();
}

TEST_F(EndToEnd, PortsThatCannotBeOpenedGiveTheirReason) {
    Pty = (Folder / "absent-tty").string();
    Finished absent = Update();
    EXPECT_EQ(absent.ExitCode, 3);
    EXPECT_NE(absent.Err.find("absent-tty"), std::string::npos) << absent.Err;

    auto sim = StartSim({"--part", "Q31A"});
    {
        // The uploader itself holding the port makes it busy for a second one.
        ChildProcess holder(CLI_PATH, {"monitor", "--port", "3", "--device", Pty}, Options());
        ASSERT_TRUE(holder.WaitForError("monitoring COM3"));
        Finished busy = Update({"--timeout", "1"});
        EXPECT_EQ(busy.ExitCode, 3);
        EXPECT_NE(busy.Err.find("busy"), std::string::npos) << busy.Err;
        holder.Signal(SIGTERM);
        holder.Wait();
    }
    if (getuid() == 0) {
        // As an unprivileged user, a terminal that only root may open. The checkout may sit where that
        // user cannot enter, so the user runs a copy from the test's own folder (where it writes the
        // transcript).
        const fs::path copy = Folder / "kvuploader-cli";
        fs::copy_file(CLI_PATH, copy);
        fs::permissions(Folder, fs::perms::all);
        fs::remove(Folder / "transcript.txt");
        chmod(Pty.c_str(), 0600);
        Finished denied = Update({}, 65534, copy.string());
        EXPECT_EQ(denied.ExitCode, 3) << denied.Err;
        EXPECT_NE(denied.Err.find("dialout"), std::string::npos) << denied.Err;
    }
    sim->Signal(SIGTERM);
}

} // namespace
} // namespace kv::test
