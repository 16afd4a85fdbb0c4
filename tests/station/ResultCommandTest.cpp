/*
 * Checks that ResultCommand runs a shell command for each record, with the record on its standard
 * input and beside the caller, and reports each failure once through a sink. Reports collects
 * those lines under a lock, because the sink is called from the command's side, and lets the test
 * wait a bounded time for a count of them.
 */
#include "station/ResultCommand.h"

#include "TempFolder.h"

#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>

namespace kv {
namespace {

// What the commands reported, waited for with a bound.
class Reports {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(Lock);
            Lines.push_back(line);
            Changed.notify_all();
        };
    }
    std::vector<std::string> WaitFor(std::size_t count) {
        std::unique_lock lock(Lock);
        // It returns after 30 s even if fewer lines came, so a missing report fails the assertion
        // instead of hanging the test.
        Changed.wait_for(lock, std::chrono::seconds(30), [&] { return Lines.size() >= count; });
        return Lines;
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::string> Lines;
};

std::string FileText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResultCommand, TheCommandReadsTheRecordAndItsFailureIsReported) {
    test::TempFolder folder("kvresult");
    const std::string record = "{\"outcome\":\"completed\"}\n";
    const struct {
        const char* What;
        std::string Command;
        std::string Report; // empty: none
    } cases[] = {
        {"succeeds", "cat > " + (folder.Path() / "got").string(), ""},
        {"fails", "cat > /dev/null; echo first >&2; echo 'no database' >&2; exit 3",
         "unit: --on-result command exited with status 3: no database"},
        {"ignores its input and fails", "exit 4", "unit: --on-result command exited with status 4"},
        {"killed by a signal", "kill -9 $$", "unit: --on-result command ended by signal 9"},
    };
    for (const auto& c : cases) {
        Reports reports;
        {
            ResultCommand command(c.Command, reports.Sink());
            command.Run("unit", record);
        } // waits for the command
        // Zero returns at once: the destructor has already waited, so every report is in.
        std::vector<std::string> lines = reports.WaitFor(0);
        if (c.Report.empty())
            EXPECT_TRUE(lines.empty()) << c.What << ": " << lines.front();
        else
            EXPECT_EQ(lines, std::vector<std::string>{c.Report}) << c.What;
    }
    // Only the succeeding case writes this file, and it must hold the record byte for byte.
    EXPECT_EQ(FileText(folder.Path() / "got"), record);
}

TEST(ResultCommand, AHangingCommandIsKilledWithWhatItStartedAndDelaysNothing) {
    Reports reports;
    // The background sleep must also be killed at the 300 ms bound; otherwise it would outlive its
    // shell.
    ResultCommand command("sleep 300 & sleep 300", reports.Sink(), std::chrono::milliseconds(300));
    auto before = std::chrono::steady_clock::now();
    command.Run("first", "{}\n");
    command.Run("second", "{}\n");
    // Run returns at once: the commands run beside the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    std::vector<std::string> lines = reports.WaitFor(2);
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_NE(line.find("--on-result command stopped after 0.3 s"), std::string::npos) << line;
    // Each timeout counts as one failure, one per Run.
    EXPECT_EQ(command.Failures(), 2);
}

} // namespace
} // namespace kv
