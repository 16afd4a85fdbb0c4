// The frame tools as a user runs them: frame decode on piped input (hex or raw, streamed, in bounded
// memory, with dropped frames reported on request), frame encode with its warnings, and monitor printing
// the frames that arrive on a line.
#include "EndToEnd.h"
#include "PtyPeer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kv::test {
namespace {

// An acknowledgement "SX", SubId 0, payload 00, and the same with a wrong checksum.
constexpr const char* AckHex = "24 24 53 58 00 01 00 0A 0D 0A";
constexpr const char* BadAckHex = "24 24 53 58 00 01 00 0B 0D 0A";

// kvuploader-cli with these arguments and the text on its standard input.
Finished RunWithInput(const std::vector<std::string>& arguments, const std::string& input) {
    // sh -c SCRIPT TOOL INPUT ARGUMENTS...: $0 is the tool, $1 the input, the rest the tool's arguments.
    std::vector<std::string> shell = {"-c", "input=$1; shift; printf '%s' \"$input\" | \"$0\" \"$@\"",
                                      CLI_PATH, input};
    shell.insert(shell.end(), arguments.begin(), arguments.end());
    ChildProcess child("/bin/sh", shell);
    return child.Wait(std::chrono::seconds(30));
}

struct DecodeCase {
    const char* Name;
    std::string Input;
    int ExitCode;
    std::string Out;
};

TEST(FrameTools, DecodeReadsHexInAnyCaseAndLayout) {
    const DecodeCase cases[] = {
        {"upper case", "24 24 53 53 10 04 34 31 36 36 11 0D 0A", 0, "SS 16 4 34 31 36 36\n"},
        {"lower case", "24 24 53 53 10 04 34 31 36 36 11 0d 0a", 0, "SS 16 4 34 31 36 36\n"},
        {"mixed case, run together", "2424535310043431363611 0d0A\n", 0, "SS 16 4 34 31 36 36\n"},
        {"lines, commas and colons", "24:24,53\n53\t10 04\r\n34 31 36 36 11 0D 0A\n", 0,
         "SS 16 4 34 31 36 36\n"},
        {"hex letters in the payload", "24 24 41 42 00 02 ab Cd 67 0d 0a", 0, "AB 0 2 AB CD\n"},
        {"no hex digit", "24 24 zz", 1, ""},
        {"a byte split by a blank", "2 4", 1, ""},
        {"half a byte at the end", "24 2", 1, ""},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Finished run = RunWithInput({"frame", "decode", "--hex"}, c.Input);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_EQ(run.Out, c.Out);
        if (c.ExitCode != 0) {
            EXPECT_NE(run.Err.find("frame decode --hex"), std::string::npos) << run.Err;
        }
    }
}

TEST(FrameTools, DecodeVerboseReportsDroppedFramesWithTheirOffset) {
    // 3 junk bytes, a good acknowledgement at 3, a bad checksum at 13, a 57-byte payload at 23 and a
    // good acknowledgement at 89.
    std::string overlong = "24 24 53 53 00 39";
    for (int k = 0; k < 57; ++k)
        overlong += " 30";
    overlong += " 00 0D 0A";
    const std::string input =
        std::string("01 02 03 ") + AckHex + " " + BadAckHex + " " + overlong + " " + AckHex;

    const Finished verbose = RunWithInput({"frame", "decode", "--hex", "--verbose"}, input);
    EXPECT_EQ(verbose.ExitCode, 0) << verbose.Err;
    EXPECT_EQ(verbose.Out, "SX 0 1 00\nSX 0 1 00\n");
    EXPECT_NE(verbose.Err.find("dropped the frame at byte 13: bad checksum"), std::string::npos)
        << verbose.Err;
    EXPECT_NE(verbose.Err.find("dropped the frame at byte 23: payload of 57 bytes is over 56"),
              std::string::npos)
        << verbose.Err;

    const Finished quiet = RunWithInput({"frame", "decode", "--hex"}, input);
    EXPECT_EQ(quiet.Out, verbose.Out);
    EXPECT_EQ(quiet.Err, "");
}

const unsigned char Ack[] = {0x24, 0x24, 0x53, 0x58, 0x00, 0x01, 0x00, 0x0A, 0x0D, 0x0A};

// kvuploader-cli frame decode as a child of the test. Its input is the given file, or else a pipe whose
// write end the test holds in Input; its output is read from Out.
class DecodeChild {
public:
    explicit DecodeChild(const char* inputFile = nullptr) {
        int in[2] = {-1, -1};
        int out[2];
        if (inputFile != nullptr)
            in[0] = open(inputFile, O_RDONLY | O_CLOEXEC);
        else if (pipe2(in, O_CLOEXEC) != 0)
            return;
        if (in[0] < 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        Pid = fork();
        if (Pid == 0) {
            if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0)
                _exit(126);
            execl(CLI_PATH, CLI_PATH, "frame", "decode", nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        Input = in[1];
        Out = out[0];
    }
    ~DecodeChild() {
        if (Pid > 0)
            kill(Pid, SIGKILL);
        End();
    }

    // True once the text has come out, within a generous deadline.
    bool WaitForOutput(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Output.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd polled{Out, POLLIN, 0};
            char buffer[256];
            if (left.count() <= 0 || poll(&polled, 1, static_cast<int>(left.count())) <= 0)
                return false;
            const ssize_t count = read(Out, buffer, sizeof buffer);
            if (count <= 0)
                return false;
            Output.append(buffer, static_cast<std::size_t>(count));
        }
        return true;
    }
    // The peak resident memory of the running tool (its own, whatever the test's), in KB; -1 if unknown.
    long PeakKilobytes() const {
        std::ifstream status("/proc/" + std::to_string(Pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("VmHWM:"))
                return std::stol(line.substr(6));
        return -1;
    }
    // True once the tool has read that many bytes of its input, within a generous deadline.
    bool WaitForInputRead(long long bytes) const {
        return Eventually([&] {
            std::ifstream io("/proc/" + std::to_string(Pid) + "/io");
            for (std::string line; std::getline(io, line);)
                if (line.starts_with("rchar:") && std::stoll(line.substr(6)) >= bytes)
                    return true;
            return false;
        });
    }
    // Closes the input and waits for the end; the status as waitpid gives it.
    int End() {
        for (int* fd : {&Input, &Out})
            if (*fd >= 0)
                close(std::exchange(*fd, -1));
        int status = -1;
        if (Pid > 0)
            waitpid(std::exchange(Pid, -1), &status, 0);
        return status;
    }

    pid_t Pid = -1;
    int Input = -1;
    int Out = -1;
    std::string Output;
};

TEST(FrameTools, DecodePrintsAFrameBeforeTheInputEnds) {
    DecodeChild decode;
    ASSERT_GT(decode.Pid, 0);
    for (const char* lines : {"SX 0 1 00\n", "SX 0 1 00\nSX 0 1 00\n"}) {
        ASSERT_EQ(write(decode.Input, Ack, sizeof Ack), static_cast<ssize_t>(sizeof Ack));
        // The line comes while the input is still open.
        EXPECT_TRUE(decode.WaitForOutput(lines)) << decode.Output;
    }
    const int status = decode.End();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(decode.Output, "SX 0 1 00\nSX 0 1 00\n");
}

// Endless input: memory stays bounded, and a SIGTERM (what timeout sends) ends the run by that signal,
// with no abort.
TEST(FrameTools, DecodeOfEndlessInputStaysInBoundedMemory) {
    // What the tool needs once it has decoded a frame, whatever comes after (a sanitizer's own memory
    // included).
    DecodeChild idle;
    ASSERT_GT(idle.Pid, 0);
    ASSERT_EQ(write(idle.Input, Ack, sizeof Ack), static_cast<ssize_t>(sizeof Ack));
    ASSERT_TRUE(idle.WaitForOutput("SX 0 1 00\n"));
    const long baseline = idle.PeakKilobytes();
    ASSERT_GT(baseline, 0);

    DecodeChild endless("/dev/zero");
    ASSERT_GT(endless.Pid, 0);
    // Far more input than any buffer could hold.
    ASSERT_TRUE(endless.WaitForInputRead(256LL << 20));
    const long peak = endless.PeakKilobytes();
    kill(endless.Pid, SIGTERM);
    const int status = endless.End();
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_LT(peak, baseline + 4 * 1024) << "after one frame: " << baseline << " KB";
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peak, 20 * 1024);
#endif
}

// Endless frames into `| head -1`: decode ends by itself once its output is closed.
TEST(FrameTools, DecodeEndsWhenItsOutputCloses) {
    const std::string script =
        std::string("yes '") + AckHex +
        "' | { timeout 20 \"$0\" frame decode --hex; echo \"decode exit $?\" >&2; } | head -1";
    ChildProcess pipeline("/bin/sh", {"-c", script, CLI_PATH});
    const Finished run = pipeline.Wait(std::chrono::seconds(60));
    EXPECT_EQ(run.Out, "SX 0 1 00\n");
    EXPECT_NE(run.Err.find("decode exit 0"), std::string::npos) << run.Err;
}

TEST(FrameTools, EncodeWarnsAboutWhatItDropsAndKeepsTheBytes) {
    ChildProcess encode(CLI_PATH, {"frame", "encode", "AB, B999, Bxyz"});
    const Finished run = encode.Wait(std::chrono::seconds(30));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out, "24 24 41 42 18 01 E7 FD 0D 0A\n");
    EXPECT_NE(run.Err.find("B999 at byte 4 does not fit its item; only its low bytes are sent"),
              std::string::npos)
        << run.Err;
    EXPECT_NE(run.Err.find("B at byte 10 has no number after it and adds nothing"), std::string::npos)
        << run.Err;

    ChildProcess plain(CLI_PATH, {"frame", "encode", "--subid", "24", "AB, B1,B2,"});
    const Finished clean = plain.Wait(std::chrono::seconds(30));
    EXPECT_EQ(clean.Out, "24 24 41 42 18 02 01 02 1A 0D 0A\n");
    EXPECT_EQ(clean.Err, "");
}

TEST_F(EndToEnd, MonitorPrintsTheFramesThatArrive) {
    PtyPeer line(PlainTerminal);
    Pty = line.SlavePath();
    ChildProcess monitor(CLI_PATH, {"monitor", "--port", "3", "--device", Pty}, Options());
    ASSERT_TRUE(monitor.WaitForError("monitoring COM3"));
    // A boot banner, an identity reply, junk, and a version reply.
    using namespace std::string_literals;
    const std::string bytes = "BootVer: 1.3\r\n"s +
                              "$$SS\x10\x04"
                              "4166"
                              "\x11\r\n"s +
                              "xyz"s + "$$SV\x00\x02\x31\x36\x00\r\n"s;
    ASSERT_EQ(write(line.MasterFd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    monitor.WaitForOutput("SV 0 2 31 36\n");
    monitor.Signal(SIGTERM);
    Finished result = monitor.Wait();
    EXPECT_EQ(result.ExitCode, 143) << result.Err;
    EXPECT_EQ(result.Out, "SS 16 4 34 31 36 36\nSV 0 2 31 36\n");
}

TEST(FrameTools, EncodeAndDecodeOnTheCommandLine) {
    ChildProcess encode(CLI_PATH, {"frame", "encode", "--subid", "24", "AB, B1,B2,"});
    EXPECT_EQ(encode.Wait().Out, "24 24 41 42 18 02 01 02 1A 0D 0A\n");
    ChildProcess bad(CLI_PATH, {"frame", "encode", "--subid", "x", "AB"});
    Finished refused = bad.Wait();
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find("--subid"), std::string::npos);
}

TEST(CommandLine, MonitorRefusesARateTheLineCannotTake) {
    ChildProcess cli(CLI_PATH, {"monitor", "--port", "3", "--device", "/dev/null", "--baud", "12345"});
    Finished result = cli.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_NE(result.Err.find("12345"), std::string::npos) << result.Err;
    EXPECT_EQ(result.Err.find("monitoring"), std::string::npos) << result.Err;
}

} // namespace
} // namespace kv::test
