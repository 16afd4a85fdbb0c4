// Signals sent while a program is still starting wait for its watcher: a reload or a stop that came
// before the watcher existed reaches it once it does.
#include "platform/SignalWatcher.h"

#include "Eventually.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kv::test {
namespace {

TEST(SignalWatcher, AReloadAndAStopSentBeforeTheWatcherReachItOnceItStarts) {
    BlockStopSignals();
    ASSERT_EQ(kill(getpid(), ReloadSignal), 0);
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    std::atomic<bool> reloaded{false}, stopped{false};
    SignalWatcher watcher([&stopped] { stopped = true; }, [&reloaded] { reloaded = true; });
    EXPECT_TRUE(Eventually([&reloaded] { return reloaded.load(); }));
    EXPECT_TRUE(Eventually([&stopped] { return stopped.load(); }));
    EXPECT_EQ(watcher.Signal(), SIGTERM);
}

// A stop that came during a long start is seen by the start itself (StopSignalPending) and, once the
// watcher exists, at once: the constructor takes it, so that nothing starts after it.
TEST(SignalWatcher, AStopPendingBeforeTheWatcherIsTakenBeforeItsConstructorReturns) {
    BlockStopSignals();
    EXPECT_FALSE(StopSignalPending());
    ASSERT_EQ(kill(getpid(), SIGTERM), 0);
    EXPECT_TRUE(StopSignalPending());
    bool stopped = false; // set on this thread
    SignalWatcher watcher([&stopped] { stopped = true; });
    EXPECT_TRUE(stopped);
    EXPECT_EQ(watcher.Signal(), SIGTERM);
    EXPECT_FALSE(StopSignalPending());
}

} // namespace
} // namespace kv::test
