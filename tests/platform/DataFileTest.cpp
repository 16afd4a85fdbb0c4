// A file from outside is read as data: a FIFO, a device or a folder where a file belongs is refused by
// name and never waited on, a read error is an error with the system's reason, and no more than the limit
// is ever read.
#include "platform/DataFile.h"

#include "TempFolder.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

TEST(DataFile, ARegularFileIsReadWholeUpToItsLimit) {
    TempFolder folder("kv-data-file");
    const std::filesystem::path file = folder.Path() / "station.toml";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {std::string("a\0b", 3), ""},
        {std::string(16, 'x'), ""},
        {std::string(17, 'x'), file.string() + " holds more than 16 bytes"}};
    for (const auto& [text, problem] : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        const DataFile data = ReadDataFile(file.string(), 16);
        EXPECT_EQ(data.Problem, problem);
        EXPECT_EQ(data.Text, problem.empty() ? text : "");
    }
}

TEST(DataFile, WhatIsNoRegularFileIsRefusedByNameAndAReadErrorByItsReason) {
    TempFolder folder("kv-data-file");
    const std::string fifo = (folder.Path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (folder.Path() / "missing.toml").string();
    const std::pair<std::string, std::string> cases[] = {
        {fifo, fifo + " is a FIFO, not a regular file"},
        {"/dev/zero", "/dev/zero is a character device, not a regular file"},
        {folder.Path().string(), folder.Path().string() + " is a folder, not a regular file"},
        {missing, missing + " was not readable (No such file or directory)"},
        // A regular file by its kind whose read fails, as a failing disk's does.
        {"/proc/self/mem", "/proc/self/mem was not readable (Input/output error)"},
        {"a\nb\x1b", "a\\x0ab\\x1b was not readable (No such file or directory)"},
    };
    for (const auto& [path, problem] : cases) {
        const DataFile data = ReadDataFile(path, 1 << 20);
        EXPECT_EQ(data.Problem, problem);
        EXPECT_EQ(data.Text, "");
    }
}

// An open file is read to its end or to the limit, whichever comes first, whatever the size of the pieces
// it is read in; what the text held before is gone, and a failed read says why.
TEST(DataFile, ReadUpToStopsAtTheEndOrTheLimit) {
    TempFolder folder("kv-data-file");
    const std::filesystem::path file = folder.Path() / "record.json";
    const std::string text = std::string(10000, 'x') + "end";
    std::ofstream(file, std::ios::binary) << text;
    const std::size_t limits[] = {0, 1, 4096, 4097, 9999, text.size(), text.size() + 1, 1 << 20};
    for (const std::size_t limit : limits) {
        const UniqueFd descriptor(open(file.c_str(), O_RDONLY | O_CLOEXEC));
        std::string read = "held before";
        EXPECT_TRUE(ReadUpTo(descriptor.Get(), limit, read).Ok()) << limit;
        EXPECT_EQ(read, text.substr(0, limit)) << limit;
    }
    const UniqueFd notAFile(open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string read;
    EXPECT_EQ(ReadUpTo(notAFile.Get(), 16, read).Text(), "read failed: Is a directory");
    EXPECT_EQ(read, "");
}

} // namespace
} // namespace kv::test
