#include "records/Spool.h"

#include "TempFolder.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test {
namespace {

TEST(Spool, KeepsEachRecordWholeUntilRemovedAndIgnoresEverythingElse) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "a" / "spool"); // created on the first record
    EXPECT_TRUE(spool.Waiting().empty());
    const std::string first = "0a1b2c3d-0000-4000-8000-000000000001",
                      second = "0a1b2c3d-0000-4000-8000-000000000002";
    ASSERT_EQ(spool.Put(first, "{\"n\":1}\n").Text(), "");
    ASSERT_EQ(spool.Put(second, "{\"n\":2}\n").Text(), "");
    // What a crash between write and rename leaves, and files that are no records.
    std::ofstream(spool.Path() / ("." + first + ".json.tmp")) << "{\"torn";
    std::ofstream(spool.Path() / "notes.txt") << "x";
    std::ofstream(spool.Path() / "not-an-id!.json") << "{}";
    std::vector<SpooledRecord> waiting = spool.Waiting();
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(waiting[0].Id, first);
    EXPECT_EQ(waiting[0].Line, "{\"n\":1}\n");
    EXPECT_EQ(waiting[1].Id, second);
    EXPECT_TRUE(spool.Remove(first));
    EXPECT_EQ(spool.Remove(first).Text(), "unlink failed: No such file or directory");
    ASSERT_EQ(spool.Waiting().size(), 1u);
    EXPECT_EQ(spool.Waiting()[0].Id, second);
    // An id that would be a path is refused.
    const OsResult refused = spool.Put("../x", "{}");
    EXPECT_EQ(refused.Error, EINVAL);
    EXPECT_EQ(Spool::Problem("../x", refused), "'../x' is no record id");
}

TEST(Spool, AFolderThatCannotBeWrittenSaysSo) {
    test::TempFolder root("kvspool");
    std::ofstream(root.Path() / "file") << "x";
    EXPECT_EQ(Spool::Problem("0a1b", Spool(root.Path() / "file" / "spool").Put("0a1b", "{}")),
              "cannot create the spool folder: Not a directory");
}

TEST(Spool, ARecordIsTakenByOneSenderAtATimeAndNotOnceItHasMovedToRejected) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "spool");
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000003";
    ASSERT_EQ(spool.Put(id, "{\"n\":3}\n").Text(), "");
    {
        std::optional<TakenRecord> first = spool.Take(id);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Record.Line, "{\"n\":3}\n");
        // Another sender (another open file, as another process has) finds it held.
        EXPECT_FALSE(Spool(spool.Path()).Take(id));
        ASSERT_TRUE(spool.Reject(id, "HTTP 422\nno such work order"));
    }
    EXPECT_FALSE(spool.Take(id));
    EXPECT_TRUE(spool.Waiting().empty());
    EXPECT_EQ(spool.RejectedCount(), 1u);
    std::ifstream reply(spool.RejectedPath() / (id + ".reply"));
    std::string text((std::istreambuf_iterator<char>(reply)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "HTTP 422\nno such work order");
    EXPECT_TRUE(std::filesystem::exists(spool.RejectedPath() / (id + ".json")));
}

TEST(Spool, ARecordThatCannotBeWrittenWholeLeavesNothingUnderAnyName) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "spool");
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000004";
    // A file size limit makes the write fail halfway, in a child so the limit stays there.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string problem = Spool::Problem(id, spool.Put(id, std::string(4096, 'x')));
        _exit(problem == "File too large" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the failed write was not reported";
    EXPECT_TRUE(std::filesystem::is_empty(spool.Path()));
}

TEST(Spool, TheDefaultFolderFollowsTheStateHome) {
    const struct {
        const char *Given, *State, *Home, *Expected, *Problem;
    } cases[] = {
        {"", "/srv/state", "/home/u", "/srv/state/kvuploader/spool", ""},
        {"", "", "/home/u", "/home/u/.local/state/kvuploader/spool", ""},
        {"", "state", "/home/u", "/home/u/.local/state/kvuploader/spool", ""},
        {"given", nullptr, nullptr, "given", ""},
        {"", nullptr, nullptr, "",
         "no spool folder given, and neither XDG_STATE_HOME nor HOME is set to an absolute folder"},
        {"", "state", "home", "",
         "no spool folder given, and neither XDG_STATE_HOME nor HOME is set to an absolute folder"},
    };
    for (const auto& c : cases) {
        const auto environment = [&c](const char* name) -> const char* {
            const std::string_view asked = name;
            return asked == "XDG_STATE_HOME" ? c.State : asked == "HOME" ? c.Home : nullptr;
        };
        const UserPath found = Spool::FolderOf(c.Given, environment);
        EXPECT_EQ(found.Path, c.Expected);
        EXPECT_EQ(found.Problem, c.Problem);
    }
}

// A staged record is whole on the disk but no sender sees it until it is committed; one cut short is no
// staged record.
TEST(Spool, AStagedRecordWaitsOnlyOnceCommitted) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "spool");
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000007";
    const std::string line = "{\"record_id\":\"" + id + "\",\"time\":\"2026-12-13T10:04:05Z\"}\n";
    ASSERT_EQ(spool.Stage(id, line).Text(), "");
    EXPECT_EQ(spool.Staged(id), line);
    EXPECT_EQ(spool.StagedCount(), 1u);
    EXPECT_TRUE(spool.Waiting().empty());
    EXPECT_FALSE(spool.Holds(id));
    ASSERT_EQ(spool.Commit(id).Text(), "");
    EXPECT_EQ(spool.StagedCount(), 0u);
    ASSERT_EQ(spool.Waiting().size(), 1u);
    EXPECT_EQ(spool.Waiting()[0].Line, line);
    EXPECT_TRUE(spool.Holds(id));
    EXPECT_FALSE(spool.Commit(id)); // nothing staged any more

    std::ofstream(spool.Path() / ("." + id + ".json.tmp")) << line.substr(0, 20);
    EXPECT_FALSE(spool.Staged(id));
    EXPECT_TRUE(spool.Unstage(id));
    EXPECT_EQ(spool.StagedCount(), 0u);
}

// A record in rejected/ always has the server's answer beside it: when the answer cannot be written, the
// record stays in the spool.
TEST(Spool, ARefusedRecordMovesOnlyWithItsReason) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "spool");
    const std::string id = "0a1b2c3d-0000-4000-8000-000000000005";
    ASSERT_EQ(spool.Put(id, "{\"n\":5}\n").Text(), "");
    // Where the answer goes, a folder: it cannot be written there.
    std::filesystem::create_directories(spool.RejectedPath() / (id + ".reply"));
    EXPECT_FALSE(spool.Reject(id, "HTTP 422\nno such work order"));
    EXPECT_FALSE(std::filesystem::exists(spool.RejectedPath() / (id + ".json")));
    ASSERT_EQ(spool.Waiting().size(), 1u);
    EXPECT_EQ(spool.Waiting()[0].Id, id);
}

// Proving the folder writable leaves no file that a stop in the middle could leave behind: none is made
// under a name.
TEST(Spool, PreparingMakesNoFileAStopCouldLeave) {
    test::TempFolder root("kvspool");
    Spool spool(root.Path() / "spool");
    ASSERT_TRUE(spool.Prepare());
    UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.IsOpen());
    ASSERT_GE(inotify_add_watch(watch.Get(), spool.Path().c_str(), IN_CREATE | IN_MOVED_TO), 0);
    ASSERT_TRUE(spool.Prepare());
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch.Get(), events, sizeof events);
    std::string made;
    for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        made += std::string(event->len ? event->name : "") + " ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(made, "");
    EXPECT_TRUE(std::filesystem::is_empty(spool.Path()));
}

} // namespace
} // namespace kv::test
