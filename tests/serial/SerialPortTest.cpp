#include "serial/SerialPort.h"

#include "PtyPeer.h"
#include "platform/PortMap.h"
#include "platform/StdMessageLoop.h"
#include "platform/Text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr int Port = 3;
constexpr auto Deadline = 10s;
// How long a read thread may take to go on once it has been woken: generous for a loaded machine, yet far
// below its 500 ms poll period, so a thread that only goes on when its poll times out does not make it.
constexpr auto WakeUpBound = 150ms;

Bytes Pattern(std::size_t count, std::uint8_t first = 0) {
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i * 7);
    return bytes;
}

// The receiver's end of a pseudo-terminal whose slave the engine opens as COM3: the line left as the kernel
// makes it (the engine's set-up is under test), the master not waiting.
class PseudoTerminal {
public:
    ~PseudoTerminal() {
        if (EngineEnd >= 0)
            close(EngineEnd);
    }
    void HangUp() { Line.HangUp(); }
    int Master() const { return Line.MasterFd(); }
    // Writes the bytes for the engine to receive, waiting for room until the deadline.
    void Write(const Bytes& bytes) const {
        auto end = std::chrono::steady_clock::now() + Deadline;
        for (std::size_t done = 0; done < bytes.size() && std::chrono::steady_clock::now() < end;) {
            pollfd wait{Master(), POLLOUT, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            ssize_t n = write(Master(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR && errno != EAGAIN)
                return;
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    // A descriptor of the test's own on the engine's end; taken before the engine opens it exclusively.
    void ShareEnginesEnd() {
        EngineEnd = open(Line.SlavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }
    // Fills what the kernel holds for the receiver, then stops the engine's end from sending, as a receiver
    // holding the line would: every write of the engine waits until ReleaseLine, and later ones go in
    // pieces while the receiver reads. Returns the filling bytes, which the receiver reads first.
    Bytes HoldFullLine() const {
        const Bytes chunk = Pattern(4096, 0x55);
        Bytes sent;
        for (;;) {
            ssize_t n = write(EngineEnd, chunk.data(), chunk.size());
            if (n > 0)
                sent.insert(sent.end(), chunk.begin(), chunk.begin() + n);
            else if (n == 0 || errno != EINTR)
                break;
        }
        tcflow(EngineEnd, TCOOFF);
        return sent;
    }
    void ReleaseLine() const { tcflow(EngineEnd, TCOON); }
    // What the engine sent, until count bytes have come or the deadline has passed.
    Bytes Read(std::size_t count) const {
        Bytes bytes;
        auto end = std::chrono::steady_clock::now() + Deadline;
        while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd wait{Master(), POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            std::uint8_t buffer[4096];
            ssize_t n = read(Master(), buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
        }
        return bytes;
    }
    // The slave's line settings as the engine left them.
    termios Settings() const { return Line.LineSettings(); }

    PtyPeer Line{{.Raw = false, .HoldSlave = false}};
    int EngineEnd = -1;
    PortMap Ports = Line.AsPort(Port); // names the slave as COM3
};

class RecordingBoxes final : public MessageBoxService {
public:
    struct Box {
        std::wstring Text, Caption;
        BoxIcon Icon;
    };
    void Show(const std::wstring& text, const std::wstring& caption, BoxIcon icon) override {
        Shown.push_back({text, caption, icon});
    }
    std::vector<Box> Shown;
};

// The owner window: records the engine's messages and, while Consuming, takes the bytes as they are
// announced.
class Receiver final : public Window {
public:
    explicit Receiver(MessageLoop& loop) : Window(loop) {}
    LResult WindowProc(std::uint32_t message, WParam wParam, LParam lParam) override {
        if (message == WM_SERIAL_RXCHAR) {
            Announced += wParam;
            AnnouncedPorts.push_back(lParam);
            if (Consuming)
                Take();
        } else if (message == WM_SERIAL_PORTLOST) {
            ++Lost;
            LostPort = lParam;
        }
        return 0;
    }
    void Take() {
        std::uint8_t buffer[ReceiveRingSize + 1];
        int count = Port->ReadPending(buffer);
        Received.insert(Received.end(), buffer, buffer + count);
    }

    CMyPort* Port = nullptr;
    bool Consuming = true;
    std::size_t Announced = 0;
    std::vector<LParam> AnnouncedPorts;
    int Lost = 0;
    LParam LostPort = 0;
    Bytes Received;
};

// The /proc folder of this process's thread with that name; empty when there is none.
std::filesystem::path ThreadFolder(const std::string& name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm == name)
            return task.path();
    }
    return {};
}

// The scheduler state of this process's thread with that name ('S' asleep, 'R' running), 0 when none.
char ThreadState(const std::string& name) {
    std::filesystem::path folder = ThreadFolder(name);
    if (folder.empty())
        return 0;
    std::string stat;
    std::getline(std::ifstream(folder / "stat"), stat);
    std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : 0;
}

// How often this process's thread with that name has gone to sleep (its voluntary context switches); -1
// when there is no such thread.
long Sleeps(const std::string& name) {
    std::filesystem::path folder = ThreadFolder(name);
    if (folder.empty())
        return -1;
    std::ifstream status(folder / "status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("voluntary_ctxt_switches:"))
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Whether the thread is found asleep in 100 samples in a row before the deadline; a spinning thread never
// is, nor one that has ended.
bool StaysAsleep(const std::string& name) {
    auto end = std::chrono::steady_clock::now() + Deadline;
    for (int inRow = 0; std::chrono::steady_clock::now() < end;) {
        char state = ThreadState(name);
        if (state == 0)
            return false;
        inRow = state == 'S' ? inRow + 1 : 0;
        if (inRow == 100)
            return true;
    }
    return false;
}

class SerialPortTest : public ::testing::Test {
protected:
    SerialPortTest() { Owner.Port = &Serial; }
    OpenResult Open(int dataBits = 8, int stopBits = 1) {
        return Serial.OpenPort(&Owner, Port, 9600, L'N', dataBits, stopBits, EV_RXCHAR | EV_CTS, 512);
    }
    ThreadsResult OpenAndStart() {
        return Open() == OpenResult::Opened ? Serial.StartThreads() : ThreadsResult::Failed;
    }
    bool RunUntil(const std::function<bool()>& done) { return Loop.RunUntil(done, Deadline); }
    // The terminal runs at this speed both ways, and the port reports it with 8 bits, no parity, RTS on
    // and these stop bits.
    void ExpectLine(speed_t speed, std::uint32_t baud, int stopBits) {
        termios line = Pty.Settings();
        EXPECT_EQ(cfgetospeed(&line), speed);
        EXPECT_EQ(cfgetispeed(&line), speed);
        const Dcb state = Serial.GetLineState();
        EXPECT_EQ(state.BaudRate, baud);
        EXPECT_EQ(state.Parity, 0);
        EXPECT_EQ(state.ByteSize, 8);
        EXPECT_EQ(state.StopBits, stopBits);
        EXPECT_EQ(state.RtsControl, RTS_CONTROL_ENABLE);
    }

    PseudoTerminal Pty;
    SystemClock Clock;
    StdMessageLoop Loop{Clock};
    RecordingBoxes Boxes;
    Receiver Owner{Loop}; // declared before the engine, so that it outlives the engine's threads
    CSerialPort Serial{Boxes, Pty.Ports};
};

TEST_F(SerialPortTest, OpeningConfiguresTheLineAs9600EightNoneOne) {
    ASSERT_EQ(Open(), OpenResult::Opened);
    ExpectLine(B9600, 9600, 0);
    termios line = Pty.Settings();
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_EQ(Serial.GetEventMask(), 9u);
    EXPECT_EQ(Serial.GetWriteCapacity(), 512);
    EXPECT_EQ(Serial.OpenError(), ComOpenError::None);
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(SerialPortTest, AnAbsentDeviceFailsWithoutABox) {
    Pty.Ports.MapForRun(Port, "/dev/kv-no-such-port");
    EXPECT_EQ(Open(), OpenResult::Failed);
    EXPECT_TRUE(Boxes.Shown.empty());
    EXPECT_EQ(Serial.OpenError(), ComOpenError::Absent);
    EXPECT_EQ(Serial.OpenErrorText(),
              "COM3: /dev/kv-no-such-port: no such device (No such file or directory)");
    EXPECT_EQ(Serial.StartThreads(), ThreadsResult::Failed);
}

TEST_F(SerialPortTest, ASecondOpeningOfThePortIsBusy) {
    ASSERT_EQ(Open(), OpenResult::Opened);
    CSerialPort other(Boxes, Pty.Ports);
    EXPECT_EQ(other.OpenPort(&Owner, Port, 9600, L'N', 8, 1, 9, 512), OpenResult::Failed);
    EXPECT_EQ(other.OpenError(), ComOpenError::Busy);
    EXPECT_NE(other.OpenErrorText().find("in use by another program"), std::string::npos);
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(SerialPortTest, RejectedSettingsAreReportedAndThePortStaysOpen) {
    ASSERT_EQ(Open(9), OpenResult::Opened);
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Text, L"WARNING:  SetCommState() Failed with the following error: \n" +
                                       AnsiToWide(std::strerror(EINVAL)) + L"\n\nPort: 3\n");
    EXPECT_EQ(Boxes.Shown[0].Caption, L"Application Error");
    EXPECT_EQ(Boxes.Shown[0].Icon, BoxIcon::Error);
    ASSERT_EQ(Serial.StartThreads(), ThreadsResult::Done);
    Bytes frame = Pattern(12);
    Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(Pty.Read(frame.size()), frame);
}

TEST_F(SerialPortTest, WritesToAFullLineArriveWholeAndInOrderAndTheBufferIsZeroedAfterEach) {
    Pty.ShareEnginesEnd();
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Bytes sent = Pty.HoldFullLine();
    const std::vector<Bytes> frames = {Pattern(512, 1), Pattern(142, 2), Pattern(10, 3), Pattern(512, 4)};
    for (const Bytes& frame : frames)
        sent.insert(sent.end(), frame.begin(), frame.end());
    std::thread writer([&] {
        for (const Bytes& frame : frames)
            Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
    });
    pthread_setname_np(writer.native_handle(), "kv-test-writer");
    // The line goes on only once the writer waits for the first frame to leave, so that frame is still in
    // flight when the next one is handed over; a buffer handed back early is overwritten.
    EXPECT_TRUE(StaysAsleep("kv-test-writer"));
    Pty.ReleaseLine();
    Bytes received = Pty.Read(sent.size());
    writer.join();
    EXPECT_EQ(received, sent);
    EXPECT_EQ(Serial.CopyWriteBuffer(), Bytes(512, 0));
}

TEST_F(SerialPortTest, WritesTheLineTakesAtOnceLeaveWithoutWakingTheWriteThread) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    ASSERT_TRUE(StaysAsleep("kv-serial-write"));
    const long sleeps = Sleeps("kv-serial-write");
    Bytes sent;
    for (std::size_t size : {10u, 142u, 512u}) {
        Bytes frame = Pattern(size, static_cast<std::uint8_t>(size));
        Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
        sent.insert(sent.end(), frame.begin(), frame.end());
    }
    EXPECT_EQ(Pty.Read(sent.size()), sent);
    EXPECT_TRUE(StaysAsleep("kv-serial-write"));
    EXPECT_EQ(Sleeps("kv-serial-write"), sleeps);
}

// A frame larger than the line holds goes out in part at once, on the calling thread; the write thread
// then sends exactly the rest, once.
TEST_F(SerialPortTest, AFrameTheLineTakesInPartIsFollowedByExactlyItsRest) {
    constexpr int Capacity = 1 << 16; // more than a pseudo-terminal holds
    ASSERT_EQ(Serial.OpenPort(&Owner, Port, 9600, L'N', 8, 1, EV_RXCHAR, Capacity), OpenResult::Opened);
    ASSERT_EQ(Serial.StartThreads(), ThreadsResult::Done);
    // No period that a whole number of bytes taken could hide a repeated or skipped piece behind.
    Bytes frame(Capacity);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 7) ^ (i >> 13));
    Serial.WriteBytes(frame.data(), Capacity);
    // The kernel hands the bytes on to the receiver's end in its own time: wait for them with a bound
    // rather than count them right after the write.
    pollfd readable{Pty.Master(), POLLIN, 0};
    ASSERT_EQ(poll(&readable, 1, static_cast<int>(std::chrono::milliseconds(Deadline).count())), 1);
    EXPECT_EQ(Pty.Read(frame.size()), frame);
    Serial.CopyWriteBuffer(); // waits until the write thread is done
    std::uint8_t extra = 0;
    EXPECT_EQ(read(Pty.Master(), &extra, 1), -1) << "more than the frame was sent";
}

TEST_F(SerialPortTest, BytesTooManyForTheBufferAreDroppedWithABox) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Bytes frame = Pattern(513);
    Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Text, L"COM3: 513 bytes were not sent: they do not fit the write buffer.");
    EXPECT_EQ(Serial.CopyWriteBuffer(), Bytes(512, 0));
}

TEST_F(SerialPortTest, AWriteThatCannotHaveTheBufferIsDroppedNotMerged) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Bytes first = Pattern(20, 1), dropped = Pattern(30, 2), third = Pattern(40, 3);
    Serial.SuspendThreads(); // the first write stays in flight
    Serial.WriteBytes(first.data(), static_cast<int>(first.size()));
    Serial.WriteBytes(dropped.data(), static_cast<int>(dropped.size()));
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Text,
              L"COM3: 30 bytes were not sent: the previous write did not finish within 4 seconds.");
    EXPECT_EQ(Boxes.Shown[0].Caption, L"Application Error");
    Serial.ResumeThreads();
    Serial.WriteBytes(third.data(), static_cast<int>(third.size()));
    Bytes expected = first;
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(Pty.Read(expected.size()), expected);
}

TEST_F(SerialPortTest, ABurstIsAnnouncedWithCountsThatAddUp) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Bytes burst = Pattern(10);
    Pty.Write(burst);
    EXPECT_TRUE(RunUntil([&] { return Owner.Announced >= 10 && Owner.Received.size() >= 10; }));
    while (Loop.PumpOneMessage()) {
    }
    EXPECT_EQ(Owner.Announced, 10u);
    EXPECT_EQ(Owner.Received, burst);
    EXPECT_EQ(Owner.AnnouncedPorts, std::vector<LParam>(Owner.AnnouncedPorts.size(), Port));
}

TEST_F(SerialPortTest, ReadPendingKeepsTheOrderAcrossTheRingsEnd) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Bytes first = Pattern(2040, 1), second = Pattern(30, 2);
    Pty.Write(first);
    EXPECT_TRUE(RunUntil([&] { return Owner.Received.size() >= first.size(); }));
    Pty.Write(second);
    EXPECT_TRUE(RunUntil([&] { return Owner.Received.size() >= first.size() + second.size(); }));
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Owner.Received, expected);

    std::uint8_t buffer[ReceiveRingSize + 1];
    std::memset(buffer, 0xAA, sizeof buffer);
    EXPECT_EQ(Serial.ReadPending(buffer), 0);
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(SerialPortTest, ABurstLargerThanTheRingWaitsInTheDriverUntilReadPendingFreesRoom) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Owner.Consuming = false;
    constexpr std::size_t RingFull = ReceiveRingSize - 1;
    constexpr std::size_t Fills = 4;
    Bytes burst = Pattern(Fills * RingFull, 5);
    std::thread peer([&] { Pty.Write(burst); });
    for (std::size_t fill = 1; fill <= Fills; ++fill) {
        bool full = RunUntil([&] { return Owner.Announced == fill * RingFull; });
        EXPECT_TRUE(full) << "fill " << fill;
        if (!full)
            break;
        EXPECT_TRUE(StaysAsleep("kv-serial-read")) << "fill " << fill; // waits for room without spinning
        Owner.Take();
        if (fill == Fills)
            break;
        EXPECT_TRUE(Loop.RunUntil([&] { return Owner.Announced > fill * RingFull; }, WakeUpBound))
            << "the read thread did not go on at once when room was freed, fill " << fill;
    }
    Owner.Consuming = true;
    Owner.Take();
    EXPECT_TRUE(RunUntil([&] { return Owner.Received.size() >= burst.size(); }));
    peer.join();
    EXPECT_EQ(Owner.Received, burst);
}

TEST_F(SerialPortTest, SetLineSpeedChangesOnlyTheSpeed) {
    ASSERT_EQ(
        Open(8, 2),
        OpenResult::Opened); // two stop bits, which a pseudo-terminal keeps (it forces 8 bits, no parity)
    ASSERT_EQ(Serial.StartThreads(), ThreadsResult::Done);
    Serial.SetLineSpeed(115200);
    ExpectLine(B115200, 115200, 2);
    termios line = Pty.Settings();
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);

    Serial.SetLineSpeed(9600);
    line = Pty.Settings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
    EXPECT_NE(line.c_cflag & CSTOPB, 0u);
    EXPECT_TRUE(Boxes.Shown.empty());
}

TEST_F(SerialPortTest, AnUnknownSpeedIsReportedAndTheLineKeepsItsSpeed) {
    ASSERT_EQ(Open(), OpenResult::Opened);
    Serial.SetLineSpeed(12345);
    ASSERT_EQ(Boxes.Shown.size(), 1u);
    EXPECT_EQ(Boxes.Shown[0].Text.rfind(L"WARNING:  SetCommState() Failed with the following error: \n", 0),
              0u);
    termios line = Pty.Settings();
    EXPECT_EQ(cfgetospeed(&line), B9600);
}

TEST_F(SerialPortTest, AHangUpIsReportedOnceAndTheReadThreadSleeps) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    Pty.HangUp();
    EXPECT_TRUE(RunUntil([&] { return Owner.Lost > 0; }));
    EXPECT_EQ(Owner.LostPort, Port);
    EXPECT_TRUE(StaysAsleep("kv-serial-read"));
    while (Loop.PumpOneMessage()) {
    }
    EXPECT_EQ(Owner.Lost, 1);
    Bytes frame = Pattern(8); // writing to a lost line neither blocks nor keeps the buffer
    Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
    EXPECT_EQ(Serial.CopyWriteBuffer(), Bytes(512, 0));
}

TEST_F(SerialPortTest, SuspendedThreadsGoOnAfterResume) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    EXPECT_EQ(Serial.SuspendThreads(), ThreadsResult::Done);
    Bytes frame = Pattern(16);
    Serial.WriteBytes(frame.data(), static_cast<int>(frame.size()));
    Pty.Write(frame);
    EXPECT_EQ(Serial.ResumeThreads(), ThreadsResult::Done);
    EXPECT_EQ(Pty.Read(frame.size()), frame);
    EXPECT_TRUE(RunUntil([&] { return Owner.Received.size() >= frame.size(); }));
    EXPECT_EQ(Owner.Received, frame);
}

TEST_F(SerialPortTest, DestroyingWhileSuspendedEndsTheThreads) {
    CSerialPort engine(Boxes, Pty.Ports);
    ASSERT_EQ(engine.OpenPort(&Owner, Port, 9600, L'N', 8, 1, 9, 512), OpenResult::Opened);
    ASSERT_EQ(engine.StartThreads(), ThreadsResult::Done);
    engine.SuspendThreads();
}

TEST_F(SerialPortTest, OpeningAgainStopsBothThreadsAndLeavesThemStopped) {
    ASSERT_EQ(OpenAndStart(), ThreadsResult::Done);
    EXPECT_NE(ThreadState("kv-serial-read"), 0);
    EXPECT_NE(ThreadState("kv-serial-write"), 0);
    EXPECT_EQ(Open(), OpenResult::Opened);
    EXPECT_EQ(ThreadState("kv-serial-read"), 0);
    EXPECT_EQ(ThreadState("kv-serial-write"), 0);
    EXPECT_EQ(Serial.StartThreads(), ThreadsResult::Done);
}

} // namespace
} // namespace kv::test
