#include "platform/ComDevice.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kv {
namespace {

// A pseudo-terminal: the device under test is its slave, the test plays the other end on the master.
class ComDeviceTest : public ::testing::Test {
protected:
    ComDeviceTest() {
        Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0)
            SlavePath = ptsname(Master);
    }
    ~ComDeviceTest() override {
        Device.Close();
        if (Master >= 0)
            close(Master);
    }
    termios LineSettings() const {
        termios settings{};
        tcgetattr(Master, &settings);
        return settings;
    }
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

    int Master = -1;
    std::string SlavePath;
    ComDevice Device;
};

TEST_F(ComDeviceTest, OpensRawAndExclusively) {
    ASSERT_TRUE(Device.Open(SlavePath));
    EXPECT_TRUE(Device.IsOpen());
    EXPECT_GE(Device.Handle(), 0);
    EXPECT_EQ(Device.OpenError(), ComOpenError::None);
    termios line = LineSettings();
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(line.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    EXPECT_NE(line.c_cflag & CLOCAL, 0u);

    ComDevice second; // refused also when the tests run as root, which TIOCEXCL lets through
    EXPECT_FALSE(second.Open(SlavePath));
    EXPECT_EQ(second.OpenError(), ComOpenError::Busy);
    EXPECT_EQ(second.ErrorCode(), EBUSY);
    EXPECT_FALSE(second.IsOpen());

    Device.Close();
    EXPECT_FALSE(Device.IsOpen());
    EXPECT_TRUE(second.Open(SlavePath));
}

TEST(ComDevice, AFailedOpenNamesItsReason) {
    struct Case {
        const char* Path;
        ComOpenError Error;
        int Code;
    };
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
        Dcb state{0, 9, 9, 9, 9};
        ASSERT_TRUE(Device.GetState(state));
        EXPECT_EQ(state.BaudRate, wanted.BaudRate);
        EXPECT_EQ(state.Parity, wanted.Parity);
        EXPECT_EQ(state.ByteSize, wanted.ByteSize);
        EXPECT_EQ(state.StopBits, wanted.StopBits);
        EXPECT_EQ(state.RtsControl, wanted.RtsControl);
        termios line = LineSettings();
        EXPECT_EQ(cfgetospeed(&line), cfgetispeed(&line));
        EXPECT_EQ((line.c_cflag & CSTOPB) != 0, wanted.StopBits == 2);
        EXPECT_EQ((line.c_cflag & CRTSCTS) != 0, wanted.RtsControl == RTS_CONTROL_HANDSHAKE);
    }
}

TEST_F(ComDeviceTest, SettingsTheLineCannotTakeAreRefused) {
    ASSERT_TRUE(Device.Open(SlavePath));
    ASSERT_TRUE(Device.SetState(Dcb{19200, 0, 8, 0, RTS_CONTROL_ENABLE}));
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
        EXPECT_EQ(state.BaudRate, 19200u);
    }
}

TEST_F(ComDeviceTest, ReadTakesWhatArrivedWithoutWaitingAndPurgeDiscardsIt) {
    ASSERT_TRUE(Device.Open(SlavePath));
    char buffer[16] = {};
    EXPECT_EQ(Device.Read(buffer, sizeof buffer), 0);
    ASSERT_EQ(write(Master, "hello", 5), 5);
    ASSERT_TRUE(Holds(5));
    EXPECT_EQ(Device.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    ASSERT_TRUE(Holds(2));
    EXPECT_TRUE(Device.Purge(PURGE_RXCLEAR));
    EXPECT_TRUE(Holds(0));
}

TEST_F(ComDeviceTest, WriteSendsTheBytesUnchanged) {
    ASSERT_TRUE(Device.Open(SlavePath));
    const std::uint8_t bytes[] = {'$', '$', 0x0A, 0x0D, 0x00, 0x03, 0x11, 0x13, 0x7F, 0xFF};
    EXPECT_EQ(Device.Write(bytes, sizeof bytes), static_cast<long>(sizeof bytes));
    std::vector<std::uint8_t> got(sizeof bytes);
    std::size_t done = 0;
    while (done < got.size()) {
        ssize_t n = read(Master, got.data() + done, got.size() - done);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(got, std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
}

TEST_F(ComDeviceTest, AWriteToAFullLineEndsAtItsTimeOut) {
    ASSERT_TRUE(Device.Open(SlavePath));
    ASSERT_TRUE(Device.SetTimeouts(CommTimeouts{0, 0, 0, 0, 1}));
    std::vector<std::uint8_t> bytes(1 << 20, 0x55); // more than the line holds while nobody reads
    long written = Device.Write(bytes.data(), bytes.size());
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<long>(bytes.size()));
    EXPECT_EQ(Device.ErrorCode(), ETIMEDOUT);
}

TEST_F(ComDeviceTest, CancelWritesEndsAWriteThatWaitsWithoutLimit) {
    ASSERT_TRUE(Device.Open(SlavePath));
    ASSERT_TRUE(Device.SetTimeouts(CommTimeouts{}));
    std::vector<std::uint8_t> bytes(1 << 20, 0x55);
    long written = 0;
    std::thread writer([&] { written = Device.Write(bytes.data(), bytes.size()); });
    Device.CancelWrites();
    writer.join();
    EXPECT_LT(written, static_cast<long>(bytes.size()));
    EXPECT_LT(Device.Write(bytes.data(), bytes.size()),
              static_cast<long>(bytes.size())); // and every later one
    EXPECT_EQ(Device.ErrorCode(), ECANCELED);
}

TEST_F(ComDeviceTest, AHungUpLineFails) {
    ASSERT_TRUE(Device.Open(SlavePath));
    close(Master);
    Master = -1;
    std::uint32_t queued = 0;
    EXPECT_FALSE(Device.ClearError(&queued));
    EXPECT_EQ(Device.ErrorCode(), EIO);
    std::uint8_t byte = 1;
    EXPECT_EQ(Device.Write(&byte, 1), -1);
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
    EXPECT_EQ(device.Read(&byte, 1), -1);
    EXPECT_EQ(device.Write(&byte, 1), -1);
    EXPECT_FALSE(device.SetBreak());
    EXPECT_EQ(device.ErrorCode(), EBADF);
}

} // namespace
} // namespace kv
