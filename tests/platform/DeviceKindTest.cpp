// The pseudo-terminal check that keeps the built-in test images away from real receivers: only the slave
// side of a pseudo-terminal passes, never another character device, a file or a closed descriptor.
#include "platform/DeviceKind.h"

#include "PtyPeer.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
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

} // namespace
} // namespace kv::test
