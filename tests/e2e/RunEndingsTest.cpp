// Every way an update run ends on the command line says so: signals, a closed stdout, bad outputs and
// bad options; and the command line's own habits (help, version, progress lines in logs).
#include "EndToEnd.h"
#include "PtyPeer.h"
#include "StopSignals.h"
#include "run/ExitCodes.h"

#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kv::test {
namespace {

TEST_F(EndToEnd, ASignalStopsARunAndSaysWhereTheReceiverWasLeft) {
    for (const StopSignal& signal : StopSignals) {
        auto sim = StartSim({"--part", "4139", "--pace"});
        ChildProcess cli(CLI_PATH, UpdateArguments({}), Options());
        // The part-number line is printed once the next line (the first block's address) came.
        ASSERT_TRUE(cli.WaitForOutput("P/N: 4139\n")) << signal.Number;
        // A signal of another kind neither stops the run nor disables the stop signals.
        cli.Signal(SIGUSR1);
        cli.Signal(signal.Number);
        Finished result = cli.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, signal.ExitCode) << result.Err;
        EXPECT_NE(result.Err.find("interrupted at block address "), std::string::npos) << result.Err;
        EXPECT_NE(result.Err.find("the receiver holds a partial image; switch it off and update again"),
                  std::string::npos)
            << result.Err;
        EXPECT_GE(Transcript().size(), 5u) << "the transcript was not written";
        // The receiver was left with a part of the image: kvsim says so once the line is closed.
        Finished receiver = sim->Wait(std::chrono::seconds(30));
        EXPECT_EQ(receiver.ExitCode, 1) << receiver.Err;
        EXPECT_NE(receiver.Out.find("(the uploader closed the line)"), std::string::npos) << receiver.Out;
    }
}

// With delivery to a server, the poster's thread runs beside the run: a stop signal still reaches the
// watcher alone, so the unit ends as interrupted with its record, whichever command runs it.
TEST_F(EndToEnd, ASignalWithPostingStillRecordsTheInterruptedUnit) {
    const fs::path records = Folder / "records.jsonl";
    // Nothing listens there: the records wait in the spool.
    const std::string server = "http://127.0.0.1:9/records";
    for (const std::string command : {"update", "station"})
        for (const StopSignal& signal : StopSignals) {
            fs::remove(records);
            auto sim = StartSim({"--part", "4139", "--pace"});
            const std::vector<std::string> delivery{"--records", records.string(),           "--post", server,
                                                    "--spool",   (Folder / "spool").string()};
            std::vector<std::string> arguments =
                command == "update" ? UpdateArguments(delivery)
                                    : std::vector<std::string>{"station", "--timeout", "30", Pty};
            if (command == "station")
                arguments.insert(arguments.end(), delivery.begin(), delivery.end());
            ChildProcess cli(CLI_PATH, arguments, Options());
            ASSERT_TRUE(cli.WaitForOutput(command == "update" ? "P/N: 4139\n" : "part number 4139\n"))
                << command << " " << signal.Number << cli.Err();
            cli.Signal(signal.Number);
            Finished result = cli.Wait(std::chrono::seconds(30));
            EXPECT_EQ(result.ExitCode, signal.ExitCode) << command << result.Err;
            std::vector<std::string> lines = ReadLines(records);
            ASSERT_EQ(lines.size(), 1u) << command << " " << signal.Number << result.Err;
            EXPECT_NE(lines[0].find("\"outcome\":\"interrupted\""), std::string::npos) << lines[0];
            sim->Wait(std::chrono::seconds(30));
        }
}

// A stopped run's last block may still be in the line's output queue: it is dropped (the queue flushed)
// rather than left to go out after the line was given back its own speed. The test plays the receiver on
// the terminal's other side in packet mode, where the terminal reports a flush of its output queue.
TEST_F(EndToEnd, AStoppedRunDropsWhatIsStillToGoOut) {
    const PtyPeer line({.Raw = false, .HoldSlave = false});
    const int master = line.MasterFd();
    const int packetMode = 1;
    ASSERT_EQ(ioctl(master, TIOCPKT, &packetMode), 0);
    Pty = line.SlavePath();
    std::string data; // what the uploader sent
    int flushes = 0;  // control packets that report a flush of the uploader's output queue
    const auto take = [&] {
        char packet[4096];
        for (ssize_t n; (n = read(master, packet, sizeof packet)) > 0;) {
            if (packet[0] == TIOCPKT_DATA)
                data.append(packet + 1, static_cast<std::size_t>(n - 1));
            else if (packet[0] & TIOCPKT_FLUSHWRITE)
                ++flushes;
        }
    };
    const auto waitFor = [&](const std::string& text) {
        return Eventually([&] {
            take();
            return data.find(text) != std::string::npos;
        });
    };
    ChildProcess cli(CLI_PATH, UpdateArguments({}), Options());
    ASSERT_TRUE(waitFor("$$SS")) << "no handshake came";
    // The identity reply of part number 4166; the first block follows.
    const unsigned char identity[] = {0x24, 0x24, 0x53, 0x53, 0x10, 0x04, 0x34,
                                      0x31, 0x36, 0x36, 0x11, 0x0D, 0x0A};
    ASSERT_EQ(write(master, identity, sizeof identity), static_cast<ssize_t>(sizeof identity));
    ASSERT_TRUE(waitFor("$$SX")) << "no block came";
    flushes = 0;
    cli.Signal(SIGINT);
    Finished result = cli.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    take();
    EXPECT_EQ(flushes, 1) << "the output queue was not flushed when the run stopped";
}

TEST_F(EndToEnd, ASignalBeforeAnyBlockSaysTheReceiverIsUnchanged) {
    auto sim = StartSim({"--part", "Q31A", "--silent"});
    ChildProcess cli(CLI_PATH, UpdateArguments({}), Options());
    ASSERT_TRUE(cli.WaitForError("using COM3"));
    cli.Signal(SIGINT);
    Finished result = cli.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    EXPECT_NE(result.Err.find("interrupted before any block was sent"), std::string::npos) << result.Err;
    sim->Signal(SIGTERM);
}

TEST_F(EndToEnd, AClosedStdoutDoesNotStopTheRun) {
    auto sim = StartSim({"--part", "4139"});
    std::string command = "\"$0\"";
    for (const std::string& argument : UpdateArguments({}))
        command += " '" + argument + "'";
    ChildProcess shell("/bin/bash",
                       {"-c", command + " | head -1; echo \"uploader exit ${PIPESTATUS[0]}\" >&2", CLI_PATH},
                       Options());
    Finished result = shell.Wait(std::chrono::seconds(RunSeconds + 15));
    EXPECT_NE(result.Err.find("uploader exit 0"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "----------------------------------------- \n");
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST_F(EndToEnd, AClosedStdoutIsNotTakenByTheTrace) {
    auto sim = StartSim({"--part", "4139"});
    const fs::path trace = Folder / "trace.txt";
    std::string command = "exec \"$0\"";
    for (const std::string& argument : UpdateArguments({"--trace", trace.string()}))
        command += " '" + argument + "'";
    ChildProcess shell("/bin/sh", {"-c", command + " >&-", CLI_PATH}, Options());
    Finished result = shell.Wait(std::chrono::seconds(RunSeconds + 15));
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const std::vector<std::string> lines = ReadLines(trace);
    ASSERT_FALSE(lines.empty());
    // Every trace line is an event or a frame, stamped with its time; no message-list line among them.
    const std::regex stamped(" *[0-9]+\\.[0-9]{6} [*<>] .*");
    for (const std::string& line : lines)
        EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    EXPECT_EQ(sim->Wait(std::chrono::seconds(20)).ExitCode, 0);
}

TEST_F(EndToEnd, QuietPrintsNothingButFailures) {
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update({"--quiet"});
    EXPECT_EQ(cli.ExitCode, 0) << cli.Err;
    EXPECT_EQ(cli.Out, "");
    EXPECT_EQ(cli.Err, "");
    EXPECT_EQ(sim->Wait(std::chrono::seconds(20)).ExitCode, 0);

    sim = StartSim({"--part", "ABCD"});
    Finished refused = Update({"--quiet"});
    EXPECT_EQ(refused.ExitCode, 2);
    EXPECT_EQ(refused.Out, "");
    EXPECT_NE(refused.Err.find("Can't find the version of ABCD"), std::string::npos) << refused.Err;
    sim->Signal(SIGTERM);
}

TEST(CommandLine, AResultThatCannotBeWrittenIsAnError) {
    const std::vector<std::vector<std::string>> commands = {
        {"ports"}, {"firmware", "list"}, {"firmware", "dump", "ImageQ87B"}, {"frame", "encode", "AB"}};
    for (const auto& command : commands) {
        for (const char* redirection : {">/dev/full", ">&-"}) {
            // sh -c 'exec "$0" "$@" REDIRECTION' TOOL ARGUMENTS...
            std::vector<std::string> shell = {"-c", std::string("exec \"$0\" \"$@\" ") + redirection,
                                              CLI_PATH};
            shell.insert(shell.end(), command.begin(), command.end());
            ChildProcess cli("/bin/sh", shell);
            Finished result = cli.Wait(std::chrono::seconds(30));
            EXPECT_EQ(result.ExitCode, 1) << command[0] << " " << redirection;
            EXPECT_NE(result.Err.find("cannot write the output: "), std::string::npos)
                << command[0] << " " << redirection << result.Err;
        }
    }
}

TEST_F(EndToEnd, ALogShowsAProgressLineEveryTenPercent) {
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update();
    ASSERT_EQ(cli.ExitCode, 0) << cli.Err;
    // ImageQ87B: 615 records of 129 bytes.
    for (int percent = 10; percent <= 100; percent += 10) {
        std::string line = "progress: " + std::to_string(percent) + " % (";
        EXPECT_EQ(cli.Out.find(line), cli.Out.rfind(line)) << cli.Out;
        EXPECT_NE(cli.Out.find(line), std::string::npos) << cli.Out;
    }
    EXPECT_NE(cli.Out.find("progress: 100 % (77 KB of 77 KB)"), std::string::npos) << cli.Out;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST(CommandLine, EveryCommandHasHelpAndTheProgramItsVersion) {
    for (std::vector<std::string> command : {std::vector<std::string>{"--help"},
                                             {"update", "--help"},
                                             {"station", "--help"},
                                             {"ports", "--help"},
                                             {"firmware", "--help"},
                                             {"firmware", "dump", "--help"},
                                             {"frame", "decode", "--help"},
                                             {"monitor", "--help"}}) {
        ChildProcess cli(CLI_PATH, command);
        Finished result = cli.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 0) << command[0];
        EXPECT_NE(result.Out.find("Usage"), std::string::npos) << result.Out;
    }
    ChildProcess update(CLI_PATH, {"update", "--help"});
    EXPECT_NE(update.Wait().Out.find("6        stalled"), std::string::npos);
    ChildProcess version(CLI_PATH, {"--version"});
    EXPECT_EQ(version.Wait().Out, "kvuploader-cli 6.5.2.8\n");
}

// The exit codes are told three times, in the help, the desk tool's guide and the man page: each tells every
// code in the words of the one table, and which code wins.
TEST(CommandLine, TheHelpTheGuideAndTheManPageTellTheExitCodesAlike) {
    // What the three markups leave of a text: words and punctuation, lower case, single spaces.
    auto plain = [](const std::string& text) {
        std::string words;
        for (char c : text) {
            if (c == '`' || c == '*' || c == '_' || c == '\\' || c == '|')
                continue;
            if (std::isspace(static_cast<unsigned char>(c))) {
                if (!words.empty() && words.back() != ' ')
                    words += ' ';
                continue;
            }
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return words;
    };
    auto file = [](const char* path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::map<std::string, std::string> told{
        {"help", plain(ChildProcess(CLI_PATH, {"--help"}).Wait().Out)},
        {"desk tool's guide", plain(file(SOURCE_DIR "/docs/desk-tool.md"))},
        {"man page", plain(file(SOURCE_DIR "/packaging/man/kvuploader-cli.1.scd"))}};
    for (const auto& [where, text] : told) {
        for (const ExitCodeMeaning& row : ExitCodeMeanings)
            EXPECT_NE(text.find(plain(std::string(row.Codes) + " " + row.Meaning)), std::string::npos)
                << where << " on exit " << row.Codes;
        EXPECT_NE(text.find(plain(ExitCodePrecedence)), std::string::npos) << where;
    }
}

} // namespace
} // namespace kv::test
