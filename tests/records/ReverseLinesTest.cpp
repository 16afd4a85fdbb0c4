// A records file read from its end: every line once, the latest first, however the blocks cut them.
#include "records/ReverseLines.h"

#include "TempFolder.h"
#include "records/UnitRecord.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

// Every line the reader gives, in the order given, and the bytes it read.
std::pair<std::vector<std::string>, std::uint64_t> AllLines(const std::string& path) {
    std::vector<std::string> all;
    ReverseLines file(path);
    for (std::vector<std::string_view> lines; file.NextBlock(lines);)
        all.insert(all.end(), lines.begin(), lines.end());
    return {all, file.BytesRead()};
}

TEST(ReverseLines, GivesEachLineOnceTheLatestFirstAcrossBlocks) {
    TempFolder folder("kv-reverse");
    const std::filesystem::path path = folder.Path() / "records.jsonl";
    // Lines of many lengths, so that block ends fall inside lines, on newlines and between empty lines;
    // one line longer than a block and than any record, which is left out; the last line without its
    // newline.
    std::vector<std::string> written;
    std::string text;
    for (int i = 0; text.size() < 3 * ReverseLines::BlockSize; ++i) {
        std::string line =
            "line " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 37 % 1500), 'x');
        if (i == 1000)
            line += std::string(ReverseLines::BlockSize + 10, 'y');
        else
            written.push_back(line);
        text += line + (i % 7 == 0 ? "\n\n" : "\n");
    }
    written.push_back("the last line, not ended");
    text += written.back();
    std::ofstream(path) << text;

    const auto [lines, read] = AllLines(path.string());
    EXPECT_EQ(std::vector<std::string>(lines.rbegin(), lines.rend()), written);
    EXPECT_EQ(read, text.size());
}

// A line longer than any record is left out wherever the blocks cut it, and only one block's bytes are
// kept while its start is looked for: at the file's start, in its middle, at its end.
TEST(ReverseLines, LeavesOutALineLongerThanAnyRecord) {
    TempFolder folder("kv-reverse");
    const std::filesystem::path path = folder.Path() / "records.jsonl";
    const std::string longest(LongestRecordLine, 'a'), over(LongestRecordLine + 1, 'b'),
        endless(3 * ReverseLines::BlockSize + 7, 'c');
    const struct {
        std::string Text;
        std::vector<std::string> Lines; // the latest first
    } cases[] = {
        {endless + "\nlast\n", {"last"}},   {"first\n" + endless + "\nlast", {"last", "first"}},
        {"first\n" + endless, {"first"}},   {"first\n" + over + "\n" + longest + "\n", {longest, "first"}},
        {over + "\n" + longest, {longest}},
    };
    for (const auto& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.Text;
        EXPECT_EQ(AllLines(path.string()).first, c.Lines) << c.Text.size();
    }
}

TEST(ReverseLines, AFileWithoutLinesOrThatIsNoRegularFileGivesNone) {
    TempFolder folder("kv-reverse");
    std::ofstream(folder.Path() / "empty.jsonl");
    std::ofstream(folder.Path() / "newlines.jsonl") << "\n\n\n";
    ASSERT_EQ(mkfifo((folder.Path() / "fifo").c_str(), 0600), 0); // opening it waits for no writer
    const std::string paths[] = {
        (folder.Path() / "empty.jsonl").string(), (folder.Path() / "newlines.jsonl").string(),
        (folder.Path() / "fifo").string(), (folder.Path() / "absent").string(), "/dev/zero"};
    for (const std::string& path : paths)
        EXPECT_TRUE(AllLines(path).first.empty()) << path;
}

} // namespace
} // namespace kv::test
