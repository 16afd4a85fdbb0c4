// A reload of the configuration file: the command line still wins, the keys that may change between units
// are taken, the others are named and keep their value, and a file with a fault changes nothing.
#include "stationoptions/StationReload.h"

#include "TempFolder.h"
#include "stationoptions/StationOptionTable.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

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

TEST_F(StationReloadTest, AFileWithAFaultIsRefusedNamingItsPlace) {
    struct Case {
        std::string Text;
        std::string Said;
    };
    Start("[station]\noperator = \"Ann\"\n", {"/dev/null"});
    for (const Case& c : {Case{"[station]\noperator = \"Bo\n", File.string() + ":2:15: unterminated string"},
                          Case{"[station]\nstall = \"9\"\n", File.string() + ":2:9: station.stall takes"},
                          Case{"[station]\nunits = 3\n", File.string() + ": --units: needs --watch"}}) {
        SCOPED_TRACE(c.Text);
        const StationReload reload = Reload(c.Text);
        EXPECT_TRUE(reload.Problem.starts_with(c.Said)) << reload.Problem;
        EXPECT_EQ(reload.Options.Recording.Operator, "Ann");
    }
}

} // namespace
} // namespace kv::test
