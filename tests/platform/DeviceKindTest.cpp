// The pseudo-terminal check that keeps the built-in test images away from real receivers: only the slave
// side of a pseudo-terminal passes, never another character device, a file or a closed descriptor.
#include "platform/DeviceKind.h"

#include "PtyPeer.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kv::test {
namespace {

TEST(DeviceKind, OnlyAPseudoTerminalSlaveIsAPseudoTerminal) {
    const PtyPeer pty(PlainTerminal);
    const int master = pty.MasterFd();
    const int slave = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    EXPECT_TRUE(IsPseudoTerminal(slave));
    EXPECT_FALSE(IsPseudoTerminal(master));

    for (const char* path : {"/dev/null", "/dev/zero", "/dev/urandom", "/proc/self/status"}) {
        const int fd = open(path, O_RDONLY);
        ASSERT_GE(fd, 0) << path;
        EXPECT_FALSE(IsPseudoTerminal(fd)) << path;
        close(fd);
    }
    EXPECT_FALSE(IsPseudoTerminal(-1));
    close(slave);
    EXPECT_FALSE(IsPseudoTerminal(slave)) << "a closed descriptor";
}

// Unix 98 pseudo-terminal slaves take majors 136 to 143, 256 terminals each: /dev/pts/1792 on is major 143.
TEST(DeviceKind, EveryUnix98PtySlaveMajorIsAPseudoTerminal) {
    const struct {
        unsigned Major, Minor;
        bool Pty;
        const char* What;
    } cases[] = {
        {136, 0, true, "/dev/pts/0"},       {136, 255, true, "/dev/pts/255"},
        {137, 0, true, "/dev/pts/256"},     {143, 0, true, "/dev/pts/1792"},
        {143, 255, true, "/dev/pts/2047"},  {135, 0, false, "the major below"},
        {144, 0, false, "the major above"}, {5, 2, false, "/dev/ptmx"},
        {4, 64, false, "/dev/ttyS0"},       {188, 0, false, "/dev/ttyUSB0"},
        {166, 0, false, "/dev/ttyACM0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPtySlave(makedev(c.Major, c.Minor)), c.Pty) << c.What;
}

} // namespace
} // namespace kv::test
