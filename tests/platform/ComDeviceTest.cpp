/*
 * Tests ComDevice and the port helpers beside it against a pseudo-terminal. The ComDeviceTest
 * fixture owns a PtyPeer: the device opens its slave path, and the test reads and writes the
 * master to play the far end. Line settings are read back through the peer after each step. The
 * checks cover raw exclusive opening, the reasons a failed open gives, line settings, non-blocking
 * reads, writes with time-outs or cancelled, hang-up, and a closed device. ProbePort, PortHolder
 * and DescribeOpenError are checked against the same terminal, with Holder standing in for another
 * process that holds it.
 */
#include "platform/ComDevice.h"

#include "Eventually.h"
#include "OpenWatch.h"
#include "PtyPeer.h"
#include "TempFolder.h"
#include "platform/OpenErrorText.h"
#include "platform/PortHolders.h"
#include "platform/PortProbe.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv::test {
namespace {

// A pseudo-terminal: the device under test is its slave, the test plays the other end on the master. The
// line is left as the kernel makes it and nobody else holds the slave, so that what the device does to it
// shows.
class ComDeviceTest : public ::testing::Test {
protected:
    // The destructor body runs before any member is destroyed, so the device lets go of the slave
    // while Pty still exists.
    ~ComDeviceTest() override { Device.Close(); }
    termios LineSettings() const { return Pty.LineSettings(); }
    // Waits (generously) until the device holds count received bytes.
    bool Holds(std::uint32_t count) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::uint32_t queued = 0;
        while (Device.ClearError(&queued) && queued < count && std::chrono::steady_clock::now() < end) {
            pollfd wait{Device.Handle(), POLLIN, 0};
            poll(&wait, 1, 10);
        }
        return queued == count;
    }

    PtyPeer Pty{PlainTerminal};
    // SlavePath and Master are taken from Pty, which works only because Pty is declared, and so
    // initialised, before them.
    const std::string SlavePath = Pty.SlavePath();
    const int Master = Pty.MasterFd();
    ComDevice Device;
};

TEST_F(ComDeviceTest, OpensRawAndExclusively) {
    ASSERT_TRUE(Device.Open(SlavePath));
    EXPECT_TRUE(Device.IsOpen());
    EXPECT_GE(Device.Handle(), 0);
    EXPECT_EQ(Device.OpenError(), ComOpenError::None);
    termios line = LineSettings();
    // Raw mode: no line editing, echo, signal characters or extended input processing.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // No CR-to-NL translation, no XON/XOFF flow control and no stripping of the eighth bit on
    // input.
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    // CLOCAL set means modem status lines are ignored, so the line works with no carrier.
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);

    ComDevice second; // refused also when the tests run as root, which TIOCEXCL lets through
    EXPECT_FALSE(second.Open(SlavePath));
    EXPECT_EQ(second.OpenError(), ComOpenError::Busy);
    EXPECT_EQ(second.ErrorCode(), EBUSY);
    EXPECT_FALSE(second.IsOpen());

    Device.Close();
    EXPECT_FALSE(Device.IsOpen());
    // Once the first device closes, the exclusive hold is gone and another device opens the same
    // path.
    EXPECT_TRUE(second.Open(SlavePath));
}

TEST(ComDevice, AFailedOpenNamesItsReason) {
    struct Case {
        const char* Path;
        ComOpenError Error;
        int Code;
    };
    // A missing path component counts as Absent as well. /dev/null opens but is no terminal
    // (ENOTTY), and a folder falls to Other.
    const Case cases[] = {
        {"/dev/kv-no-such-port", ComOpenError::Absent, ENOENT},
        {"/dev/null/port", ComOpenError::Absent, ENOTDIR},
        {"/dev/null", ComOpenError::NotSerial, ENOTTY},
        {"/", ComOpenError::Other, EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        ComDevice device;
        EXPECT_FALSE(device.Open(c.Path));
        EXPECT_EQ(device.OpenError(), c.Error);
        EXPECT_EQ(device.ErrorCode(), c.Code);
        EXPECT_FALSE(device.ErrorText().empty());
        EXPECT_FALSE(device.IsOpen());
    }
}

TEST_F(ComDeviceTest, LineSettingsRoundTrip) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // A pseudo-terminal always has 8 data bits and no parity; speed, stop bits and flow control stay.
    const Dcb cases[] = {
        {9600, 0, 8, 0, RTS_CONTROL_ENABLE},
        {115200, 0, 8, 2, RTS_CONTROL_ENABLE},
        {57600, 0, 8, 0, RTS_CONTROL_DISABLE},
        {921600, 0, 8, 0, RTS_CONTROL_HANDSHAKE},
    };
    for (const Dcb& wanted : cases) {
        SCOPED_TRACE(wanted.BaudRate);
        ASSERT_TRUE(Device.SetState(wanted));
        // Filled with values unlike any of the cases, so each field must be overwritten by
        // GetState for the checks to pass.
        Dcb state{0, 9, 9, 9, 9};
        ASSERT_TRUE(Device.GetState(state));
        EXPECT_EQ(state.BaudRate, wanted.BaudRate);
        EXPECT_EQ(state.Parity, wanted.Parity);
        EXPECT_EQ(state.ByteSize, wanted.ByteSize);
        EXPECT_EQ(state.StopBits, wanted.StopBits);
        EXPECT_EQ(state.RtsControl, wanted.RtsControl);
        termios line = LineSettings();
        // Input and output speeds are always set together.
        EXPECT_EQ(cfgetospeed(&line), cfgetispeed(&line));
        // Two stop bits must map to CSTOPB, and handshake RTS control to CRTSCTS.
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, wanted.StopBits == 2);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, wanted.RtsControl == RTS_CONTROL_HANDSHAKE);
    }
}

TEST_F(ComDeviceTest, SettingsTheLineCannotTakeAreRefused) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // A known accepted state, so the checks below can show that a refused SetState left it alone.
    ASSERT_TRUE(Device.SetState(Dcb{19200, 0, 8, 0, RTS_CONTROL_ENABLE}));
    // Each row holds some value the line cannot take.
    const Dcb cases[] = {
        {12345, 0, 8, 0, 1}, {0, 0, 8, 0, 1},    {9600, 0, 9, 0, 1}, {9600, 0, 4, 0, 1}, {9600, 5, 8, 0, 1},
        {9600, 0, 8, 1, 1},  {9600, 0, 5, 2, 1}, {9600, 0, 8, 3, 1}, {9600, 0, 8, 0, 3},
    };
    for (const Dcb& wrong : cases) {
        SCOPED_TRACE(testing::Message()
                     << wrong.BaudRate << " " << int(wrong.Parity) << " " << int(wrong.ByteSize) << " "
                     << int(wrong.StopBits) << " " << int(wrong.RtsControl));
        EXPECT_FALSE(Device.SetState(wrong));
        EXPECT_EQ(Device.ErrorCode(), EINVAL);
        Dcb state;
        ASSERT_TRUE(Device.GetState(state));
        // The baud rate stays 19200 after every refusal, so a failed SetState changes nothing that
        // can be seen.
        EXPECT_EQ(state.BaudRate, 19200u);
    }
}

TEST_F(ComDeviceTest, ReadTakesWhatArrivedWithoutWaitingAndPurgeDiscardsIt) {
    ASSERT_TRUE(Device.Open(SlavePath));
    char buffer[16] = {};
    // With nothing arrived, Read returns 0 bytes at once instead of blocking.
    EXPECT_EQ(Device.Read(buffer, sizeof buffer).Bytes, 0);
    ASSERT_EQ(write(Master, "hello", 5), 5);
    ASSERT_TRUE(Holds(5));
    // Taking 3 of the 5 bytes leaves 2 queued, which Holds(2) confirms before the purge.
    EXPECT_EQ(Device.Read(buffer, 3).Bytes, 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    ASSERT_TRUE(Holds(2));
    EXPECT_TRUE(Device.Purge(PURGE_RXCLEAR));
    EXPECT_TRUE(Holds(0));
}

TEST_F(ComDeviceTest, WriteSendsTheBytesUnchanged) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // Newline, carriage return, NUL, interrupt, XON, XOFF and delete are bytes a cooked line would
    // translate or act on; raw mode must pass them through as they are.
    const std::uint8_t bytes[] = {'$', '$', 0x0A, 0x0D, 0x00, 0x03, 0x11, 0x13, 0x7F, 0xFF};
    EXPECT_EQ(Device.Write(bytes, sizeof bytes).Bytes, static_cast<long>(sizeof bytes));
    std::vector<std::uint8_t> got(sizeof bytes);
    std::size_t done = 0;
    // A read on the master may return fewer bytes than asked, so the loop goes on until all have
    // arrived.
    while (done < got.size()) {
        ssize_t n = read(Master, got.data() + done, got.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST_F(ComDeviceTest, AWriteToAFullLineEndsAtItsTimeOut) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // With these time-outs the write stops with ETIMEDOUT instead of blocking once the line is
    // full.
    ASSERT_TRUE(Device.SetTimeouts(CommTimeouts{0, 0, 0, 0, 1}));
    std::vector<std::uint8_t> bytes(1 << 20, 0x55); // more than the line holds while nobody reads
    long written = Device.Write(bytes.data(), bytes.size()).Bytes;
    EXPECT_GT(written, 0);
    // The write counts the bytes that did go out before the time-out, so it is partial and not
    // zero.
    EXPECT_LT(written, static_cast<long>(bytes.size()));
    EXPECT_EQ(Device.ErrorCode(), ETIMEDOUT);
}

TEST_F(ComDeviceTest, CancelWritesEndsAWriteThatWaitsWithoutLimit) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // Zero time-outs: the write below has no time limit, so only CancelWrites can end it.
    ASSERT_TRUE(Device.SetTimeouts(CommTimeouts{}));
    std::vector<std::uint8_t> bytes(1 << 20, 0x55);
    long written = 0;
    std::thread writer([&] { written = Device.Write(bytes.data(), bytes.size()).Bytes; });
    // This may run before the writer thread has begun its write; the test still expects a short
    // write, and the write at the next step shows the cancellation stays in force.
    Device.CancelWrites();
    writer.join();
    EXPECT_LT(written, static_cast<long>(bytes.size()));
    EXPECT_LT(Device.Write(bytes.data(), bytes.size()).Bytes,
              static_cast<long>(bytes.size())); // and every later one
    EXPECT_EQ(Device.ErrorCode(), ECANCELED);
}

TEST_F(ComDeviceTest, AHungUpLineFails) {
    ASSERT_TRUE(Device.Open(SlavePath));
    // After the far end hangs up, both the status query and the write fail with EIO.
    Pty.HangUp();
    std::uint32_t queued = 0;
    EXPECT_FALSE(Device.ClearError(&queued));
    EXPECT_EQ(Device.ErrorCode(), EIO);
    std::uint8_t byte = 1;
    EXPECT_TRUE(Device.Write(&byte, 1).Failed);
    EXPECT_EQ(Device.ErrorCode(), EIO);
}

TEST(ComDevice, AClosedDeviceRefusesEverything) {
    ComDevice device;
    Dcb state;
    std::uint32_t queued = 0;
    std::uint8_t byte = 0;
    EXPECT_FALSE(device.SetTimeouts(CommTimeouts{}));
    EXPECT_FALSE(device.SetMask(EV_RXCHAR));
    EXPECT_FALSE(device.GetState(state));
    EXPECT_FALSE(device.SetState(state));
    EXPECT_FALSE(device.Purge(PURGE_RXCLEAR));
    EXPECT_FALSE(device.ClearError(&queued));
    EXPECT_TRUE(device.Read(&byte, 1).Failed);
    EXPECT_TRUE(device.Write(&byte, 1).Failed);
    EXPECT_FALSE(device.SetBreak());
    // ErrorCode is checked once, after the last refused call.
    EXPECT_EQ(device.ErrorCode(), EBADF);
}

// Compares the flags, the control characters and both speeds field by field, so no other member of
// termios enters the comparison.
bool SameSettings(const termios& one, const termios& two) {
    return one.c_iflag == two.c_iflag && one.c_oflag == two.c_oflag && one.c_cflag == two.c_cflag &&
           one.c_lflag == two.c_lflag && std::memcmp(one.c_cc, two.c_cc, sizeof one.c_cc) == 0 &&
           cfgetospeed(&one) == cfgetospeed(&two) && cfgetispeed(&one) == cfgetispeed(&two);
}

TEST_F(ComDeviceTest, ProbingChangesNothingOnTheLine) {
    termios before = LineSettings();
    // A fresh terminal is canonical, so a probe that switched it to raw would show up as a change.
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh terminal is in canonical mode";
    ProbeResult probe = ProbePort(SlavePath);
    EXPECT_EQ(probe.Error, ComOpenError::None) << probe.Detail;
    EXPECT_TRUE(SameSettings(LineSettings(), before));
}

TEST_F(ComDeviceTest, ProbingOpensNothingAndSeesAPortThisProgramHolds) {
    // Openings counts the descriptors of this path the process holds: 0 after probing, 1 while
    // Device is open, and 0 again after Close.
    test::OpenWatch watch(SlavePath);
    ASSERT_TRUE(watch.Watching());
    EXPECT_EQ(ProbePort(SlavePath).Error, ComOpenError::None);
    EXPECT_EQ(watch.Openings(), 0);
    // Held here by an open device (its advisory lock): busy, as a second open would be.
    ASSERT_TRUE(Device.Open(SlavePath));
    EXPECT_EQ(watch.Openings(), 1);
    ProbeResult probe = ProbePort(SlavePath);
    EXPECT_EQ(probe.Error, ComOpenError::Busy);
    // Without a named holder, the reason falls back to the generic phrase.
    EXPECT_EQ(OpenErrorReason(probe.Error, probe.Detail), "busy: in use by another program");
    Device.Close();
    EXPECT_EQ(ProbePort(SlavePath).Error, ComOpenError::None);
    EXPECT_EQ(watch.Openings(), 0);
}

TEST_F(ComDeviceTest, AConnectionGivesTheLineBackAsItFoundIt) {
    // A line someone left at 4800 baud with echo off; each way of ending the connection restores it.
    termios found = LineSettings();
    // The changes go through the master, and the settings are read again so that the comparison
    // uses what the kernel actually kept.
    cfsetspeed(&found, B4800);
    found.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(Master, TCSANOW, &found), 0);
    found = LineSettings();
    for (bool byDestruction : {false, true}) {
        SCOPED_TRACE(byDestruction ? "destroyed" : "closed");
        auto device = std::make_unique<ComDevice>();
        ASSERT_TRUE(device->Open(SlavePath));
        Dcb state;
        ASSERT_TRUE(device->GetState(state));
        state.BaudRate = 115200;
        ASSERT_TRUE(device->SetState(state));
        // Confirms the change took, so that the later match shows a real restore.
        ASSERT_FALSE(SameSettings(LineSettings(), found));
        if (byDestruction)
            device.reset();
        else
            device->Close();
        EXPECT_TRUE(SameSettings(LineSettings(), found));
    }
}

// A plain program that keeps descriptors of the terminal open: its standard input is the slave, and
// with the master given it also holds the terminal's far end.
class Holder {
public:
    // Opens the slave and dups it onto the child's standard input. The master goes onto standard
    // output when holdsMaster is set, and is otherwise closed in the child so it does not inherit
    // it.
    Holder(const std::string& slavePath, int master, bool holdsMaster) {
        int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
        if (holdsMaster)
            posix_spawn_file_actions_adddup2(&actions, master, STDOUT_FILENO);
        else
            posix_spawn_file_actions_addclose(&actions, master);
        char sleep[] = "sleep", seconds[] = "60";
        char* arguments[] = {sleep, seconds, nullptr};
        // If the spawn fails, Pid stays -1: End does nothing, and Started looks up a process that
        // does not exist.
        if (posix_spawnp(&Pid, "sleep", &actions, nullptr, arguments, environ) != 0)
            Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the slave is closed, so only the child holds it.
        close(slave);
    }
    ~Holder() { End(); }
    // Kills and reaps the child so that its descriptors are gone before the port is checked again;
    // Pid is then set to -1 so a second End, from the destructor, does nothing.
    void End() {
        if (Pid <= 0)
            return;
        kill(Pid, SIGKILL);
        waitpid(Pid, nullptr, 0);
        Pid = -1;
    }
    // The holder's program has replaced the copy of this test once it names itself "sleep".
    bool Started() const {
        // Polls for up to 5 s, because between spawn and exec the child still bears the test
        // program's name.
        return Eventually(
            [&] {
                std::ifstream comm("/proc/" + std::to_string(Pid) + "/comm");
                std::string name;
                return std::getline(comm, name) && name == "sleep";
            },
            std::chrono::seconds(5));
    }
    pid_t Pid = -1;
};

TEST_F(ComDeviceTest, AnotherProcessHoldingThePortMakesItBusyAndIsNamed) {
    Holder holder(SlavePath, Master, false);
    ASSERT_TRUE(holder.Started());
    // The detail names the holder by command name and pid.
    std::string named = "held by sleep (pid " + std::to_string(holder.Pid) + ")";
    EXPECT_EQ(PortHolder(SlavePath), named);
    ProbeResult probe = ProbePort(SlavePath);
    EXPECT_EQ(probe.Error, ComOpenError::Busy);
    EXPECT_EQ(probe.Detail, named);
    EXPECT_FALSE(Device.Open(SlavePath));
    EXPECT_EQ(Device.OpenError(), ComOpenError::Busy);
    EXPECT_EQ(DescribeOpenError(Device.OpenError(), SlavePath, Device.OpenErrorDetail()),
              SlavePath + ": busy: " + named);
    holder.End();
    EXPECT_EQ(PortHolder(SlavePath), "");
    EXPECT_TRUE(Device.Open(SlavePath));
}

TEST_F(ComDeviceTest, TheProcessHoldingTheFarEndIsNoHolder) {
    // As the simulated receiver does: it keeps the slave open beside its master.
    Holder receiver(SlavePath, Master, true);
    ASSERT_TRUE(receiver.Started());
    // The receiver holds the slave, but because it also holds the master it is not reported, and
    // the port opens.
    EXPECT_EQ(PortHolder(SlavePath), "");
    EXPECT_TRUE(Device.Open(SlavePath));
}

TEST_F(ComDeviceTest, ThisProgramsOwnTerminalIsBusy) {
    // A child that makes the terminal its controlling terminal, as a shell's terminal is for a command.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setsid leaves the child with a new session and no controlling terminal. Opening the
        // slave without O_NOCTTY as session leader then makes it the controlling terminal.
        setsid();
        int own = open(SlavePath.c_str(), O_RDWR);
        bool refused = own >= 0 && PortHolder(SlavePath) == "the terminal this program runs in" &&
                       ProbePort(SlavePath).Error == ComOpenError::Busy;
        // The result goes back through the exit status, since a gtest check made in the child
        // would not reach the parent's report.
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PortHolder, TheKernelConsoleIsBusy) {
    test::TempFolder temp("kvconsole");
    const std::filesystem::path& folder = temp.Path();
    std::ofstream(folder / "ttyS0").put('\n');
    std::ofstream(folder / "ttyS1").put('\n');
    std::ofstream(folder / "active") << "tty0 ttyS0\n";
    EXPECT_TRUE(IsKernelConsole((folder / "ttyS0").string(), folder / "active"));
    EXPECT_EQ(PortHolder((folder / "ttyS0").string(), folder / "active"), "kernel console");
    EXPECT_EQ(PortHolder((folder / "ttyS1").string(), folder / "active"), "");
    EXPECT_FALSE(IsKernelConsole((folder / "ttyS0").string(), folder / "missing"));
}

TEST(DescribeOpenError, NamesTheReasonInOneLine) {
    struct Case {
        ComOpenError Error;
        const char* Path;
        const char* Detail;
        const char* Line;
    };
    // Success gives an empty line. An Absent error with an empty path gives a hint on mapping a
    // port, and a Busy error with an empty detail uses the generic phrase.
    const Case cases[] = {
        {ComOpenError::None, "/dev/ttyUSB0", "", ""},
        {ComOpenError::Absent, "/dev/ttyUSB0", "No such file or directory",
         "/dev/ttyUSB0: no such device (No such file or directory)"},
        {ComOpenError::Absent, "", "",
         "no serial device found for this port (connect an adapter, or map the port with KVUPLOADER_COM<n> "
         "or in the registry file)"},
        {ComOpenError::Busy, "/dev/ttyUSB0", "held by ModemManager (pid 612)",
         "/dev/ttyUSB0: busy: held by ModemManager (pid 612)"},
        {ComOpenError::Busy, "/dev/ttyS0", "kernel console", "/dev/ttyS0: busy: kernel console"},
        {ComOpenError::Busy, "/dev/ttyACM0", "", "/dev/ttyACM0: busy: in use by another program"},
        {ComOpenError::Permission, "/dev/ttyS0", "Permission denied",
         "/dev/ttyS0: no permission to open it; add your user to the dialout group (sudo usermod -aG dialout "
         "$USER) and log in again (Permission denied)"},
        {ComOpenError::NotSerial, "/dev/null", "Inappropriate ioctl for device",
         "/dev/null: not a serial device (Inappropriate ioctl for device)"},
        {ComOpenError::Other, "/dev/ttyUSB1", "", "/dev/ttyUSB1: cannot be opened"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DescribeOpenError(c.Error, c.Path, c.Detail), c.Line);
}

} // namespace
} // namespace kv::test
