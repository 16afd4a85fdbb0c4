// A reload of the configuration file: the command line still wins, the keys that may change between units
// are taken, the others are named and keep their value, and a file with a fault changes nothing.
#include "stationoptions/StationReload.h"

#include "TempFolder.h"
#include "stationoptions/StationOptionTable.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

class StationReloadTest : public ::testing::Test {
protected:
    // Starts as a front end does: the command line `arguments` with --config naming a file that holds
    // `text`.
    void Start(const std::string& text, std::vector<std::string> arguments) {
        std::ofstream(File, std::ios::binary) << text;
        CLI::App app;
        AddStationOptions(app, app, InForce, {"records", "watch", "sums", "devices"});
        app.add_flag("--quiet");
        arguments.insert(arguments.begin(), {"--config", File.string()});
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    }
    StationReload Reload(const std::string& text) {
        std::ofstream(File, std::ios::binary | std::ios::trunc) << text;
        return Reload();
    }
    // Reloads the file as it is now.
    StationReload Reload() {
        return ReloadStationOptions(
            InForce, [](CLI::App& table) { table.add_flag("--quiet"); }, {}, false);
    }

    TempFolder Folder{"kv-station-reload"};
    const std::filesystem::path File = Folder.Path() / "station.toml";
    StationOptions InForce;
};

TEST_F(StationReloadTest, KeysBetweenUnitsAreTakenOthersNamedAndTheCommandLineStillWins) {
    Start("[station]\noperator = \"Ann\"\nstall = 20\nrecords = \"a.jsonl\"\n",
          {"--work-order", "WO-1", "--require-serial", "--scans", "-", "--quiet", "/dev/null"});
    ASSERT_EQ(InForce.Recording.Operator, "Ann");
    const StationReload reload = Reload("[station]\noperator = \"Bo\"\nstall = 30\nrecords = \"b.jsonl\"\n"
                                        "work-order = \"WO-2\"\nrequire-serial = false\nwatch = \"/dev\"\n"
                                        "serial-pattern = \"KV[0-9]+\"\nquiet = true\n");
    ASSERT_EQ(reload.Problem, "");
    EXPECT_EQ(reload.Options.Recording.Operator, "Bo");
    EXPECT_EQ(reload.Options.StallSeconds, 30);
    EXPECT_EQ(reload.Options.SerialPattern, "KV[0-9]+");
    // The command line's values.
    EXPECT_EQ(reload.Options.Recording.WorkOrder, "WO-1");
    EXPECT_TRUE(reload.Options.RequireSerial);
    EXPECT_TRUE(reload.Options.Scans.Stdin);
    EXPECT_EQ(reload.Options.Devices, std::vector<std::string>{"/dev/null"});
    // Those that need a start keep theirs.
    EXPECT_EQ(reload.Options.Records, "a.jsonl");
    EXPECT_EQ(reload.Options.WatchDir, "");
    EXPECT_EQ(reload.AtNextStart, (std::vector<std::string>{"records", "watch"}));
    EXPECT_EQ(AtNextStartLine(reload),
              File.string() + ": records, watch changed; they take effect at the next start");
}

TEST_F(StationReloadTest, AKeyLeftOutOfTheFileGoesBackToItsDefault) {
    Start("[station]\nstall = 20\noperator = \"Ann\"\n", {"/dev/null"});
    const StationReload reload = Reload("[station]\n");
    ASSERT_EQ(reload.Problem, "");
    EXPECT_EQ(reload.Options.StallSeconds, DefaultStallSeconds);
    EXPECT_FALSE(reload.Options.Recording.Operator);
    EXPECT_TRUE(reload.AtNextStart.empty());
    EXPECT_EQ(AtNextStartLine(reload), "");
}

// A reload refuses whatever the start refuses, with the same reader and the same checks: the files that
// crashed a running station (a key of 31,000 levels, a pattern of 87,000 characters or 16,000 groups)
// included. Refused, it changes nothing.
TEST_F(StationReloadTest, AFileWithAFaultIsRefusedNamingItsPlace) {
    struct Case {
        std::string Text;
        std::string Said;
    };
    std::string deep = "x";
    for (int i = 1; i < 31000; ++i)
        deep += ".x";
    Start("[station]\noperator = \"Ann\"\n", {"/dev/null"});
    const std::string file = File.string();
    for (const Case& c :
         {Case{"[station]\noperator = \"Bo\n", file + ":2:15: unterminated string"},
          Case{"[station]\nstall = \"9\"\n", file + ":2:9: station.stall takes"},
          Case{"[station]\nunits = 3\n", file + ":2:9: station.units: needs --watch"},
          Case{"[station]\n" + deep + " = 1\n",
               file + ":2:62: keys and tables nest more than 32 levels deep"},
          Case{"[station]\nserial-pattern = \"" + std::string(87000, 'A') + "\"\n",
               file + ":2:18: station.serial-pattern: a pattern of 87000 bytes is too long"},
          Case{"[station]\nserial-pattern = \"" + std::string(16000, '(') + std::string(16000, ')') + "\"\n",
               file + ":2:18: station.serial-pattern: a pattern of 32000 bytes is too long"},
          Case{"[station]\noperator = \"Bo\\u0000\"\n", file + ":2:12: station.operator: \"Bo\\x00\" holds"},
          Case{"[station]\nscanner-baud = 9600\n",
               file + ":2:1: station.scanner-baud requires station.scanner"}}) {
        SCOPED_TRACE(c.Text.substr(0, 80));
        const StationReload reload = Reload(c.Text);
        EXPECT_TRUE(reload.Problem.starts_with(c.Said)) << reload.Problem.substr(0, 200);
        EXPECT_EQ(reload.Options.Recording.Operator, "Ann");
    }
}

// The file replaced by a FIFO, or gone, is refused at once: a reload never waits in an open().
TEST_F(StationReloadTest, AFileThatIsNoLongerAFileIsRefused) {
    Start("[station]\noperator = \"Ann\"\n", {"/dev/null"});
    std::filesystem::remove(File);
    EXPECT_EQ(Reload().Problem, File.string() + " was not readable (No such file or directory)");
    ASSERT_EQ(mkfifo(File.c_str(), 0600), 0);
    const StationReload reload = Reload();
    EXPECT_EQ(reload.Problem, File.string() + " is a FIFO, not a regular file");
    EXPECT_EQ(reload.Options.Recording.Operator, "Ann");
}

// Every option of the table says what a reload may do with it: an option added without saying so fails
// here, and no key names an option the table does not have.
TEST(StationKeys, EveryOptionOfTheTableSaysWhatAReloadMayDoWithIt) {
    CLI::App table;
    StationOptions options;
    const std::vector<StationKey> keys = AddStationOptions(table, table, options, {});
    for (const CLI::Option* option : table.get_options()) {
        if (!option->nonpositional() || !option->get_configurable())
            continue;
        const auto key = std::find_if(keys.begin(), keys.end(), [&](const StationKey& k) {
            return k.Name == option->get_single_name();
        });
        EXPECT_NE(key, keys.end()) << option->get_name() << " says nothing of a reload";
    }
    for (const StationKey& key : keys) {
        const CLI::Option* option = table.get_option_no_throw("--" + key.Name);
        EXPECT_TRUE(option != nullptr && option->get_configurable()) << key.Name;
    }
}

} // namespace
} // namespace kv::test
