#include "platform/AtomicFile.h"

#include "TempFolder.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every name in the folder, sorted.
std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ReplacesTheFileWithTheModeAskedAndLeavesNothingElse) {
    test::TempFolder folder("kvatomic");
    const std::filesystem::path file = folder.Path() / "settings";
    std::ofstream(file) << "old";
    ASSERT_TRUE(WriteFileAtomically(file, "new", 0640).Ok());
    EXPECT_EQ(ReadFile(file), "new");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"settings"});
}

// A failure at a step leaves the old file whole and no temporary file behind.
TEST(AtomicFile, AFailedStepLeavesTheOldFileAndNoTemporary) {
    struct Case {
        const char* Call;                                        // the step made to fail
        std::function<void(const std::filesystem::path&)> Block; // given the file, makes that step fail
        rlim_t SizeLimit;                                        // a file size limit for the write
    };
    const std::vector<Case> cases = {
        // A folder under the temporary name cannot be opened for writing.
        {"open",
         [](const std::filesystem::path& file) {
             std::filesystem::create_directory(file.parent_path() / ".target.tmp");
         },
         RLIM_INFINITY},
        // A file size limit stops the write halfway.
        {"write", [](const std::filesystem::path&) {}, 4},
        // A file cannot be renamed over a folder that holds something.
        {"rename",
         [](const std::filesystem::path& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
             std::ofstream(file / "old") << "old";
         },
         RLIM_INFINITY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Call);
        test::TempFolder folder("kvatomic");
        const std::filesystem::path file = folder.Path() / "target";
        std::ofstream(file) << "old";
        c.Block(file);
        const std::vector<std::string> before = Names(folder.Path());
        // In a child, so that the size limit stays there.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{c.SizeLimit, c.SizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
            OsResult result = WriteFileAtomically(file, std::string(4096, 'x'), 0600);
            _exit(!result.Ok() && std::strcmp(result.Call, c.Call) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the step's failure was not reported";
        EXPECT_EQ(Names(folder.Path()), before);
        EXPECT_EQ(ReadFile(std::filesystem::is_directory(file) ? file / "old" : file), "old");
    }
}

} // namespace
} // namespace kv
