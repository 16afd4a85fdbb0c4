// The station's options from the [station] table of a TOML file, as both front ends read it: values as
// TOML makes them, the command line over the file, and every fault named by FILE:LINE:COLUMN in the file's
// own terms.
#include "TempFolder.h"
#include "stationoptions/StationOptionTable.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

namespace kv::test {
namespace {

class StationConfigFileTest : public ::testing::Test {
protected:
    // Reads the command line `arguments` with --config naming a file that holds `text`, into Options; the
    // error as the front end prints it, empty when none.
    std::string Read(const std::string& text, std::vector<std::string> arguments = {"/dev/null"}) {
        std::ofstream(File, std::ios::binary) << text;
        CLI::App app;
        AddStationOptions(app, app, Options, {"records", "watch", "sums", "devices"});
        bool quiet = false;
        app.add_flag("--quiet", quiet, "a front end's own flag");
        arguments.insert(arguments.begin(), {"--config", File.string()});
        std::reverse(arguments.begin(), arguments.end()); // as CLI11 takes them
        try {
            app.parse(arguments);
        } catch (const CLI::ParseError& error) {
            return error.what();
        }
        return {};
    }
    // "FILE:LINE:COLUMN: "
    std::string At(int line, int column) const {
        return File.string() + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    }

    TempFolder Folder{"kv-station-config"};
    const std::filesystem::path File = Folder.Path() / "station.toml";
    StationOptions Options;
};

TEST_F(StationConfigFileTest, ValuesAreWhatTomlMakesOfThem) {
    ASSERT_EQ(Read("\xEF\xBB\xBF# the line's station\n"
                   "[station]\n"
                   "records = 'C:\\records\\line3.jsonl'\n"
                   "operator = \"\"\"\n"
                   "Ann \\\n"
                   "    Li\"\"\"\n"
                   "work-order = \"WO\\t4711 \\u00e9\" # the order\n"
                   "station = \"line3 \\\"s1\\\"\"\n"
                   "units = 40\n"
                   "stall = 0x10\n"
                   "watch = \"/dev/serial/by-path\"\n"
                   "require-serial = true\n"
                   "scanner = \"/dev/ttyS4\"\n"
                   "scanner-baud = 19_200\n"),
              "");
    EXPECT_EQ(Options.Records, "C:\\records\\line3.jsonl");
    EXPECT_EQ(Options.Recording.Operator, "Ann Li");
    EXPECT_EQ(Options.Recording.WorkOrder, "WO\t4711 \xC3\xA9");
    EXPECT_EQ(Options.Recording.Station, "line3 \"s1\"");
    EXPECT_EQ(Options.Units, 40);
    EXPECT_EQ(Options.StallSeconds, 16);
    EXPECT_TRUE(Options.RequireSerial);
    EXPECT_EQ(Options.Scans.Scanner, "/dev/ttyS4");
    EXPECT_EQ(Options.Scans.ScannerBaud, 19200);
    EXPECT_FALSE(Options.Scans.Stdin);
}

TEST_F(StationConfigFileTest, TheCommandLineWinsOverTheFile) {
    ASSERT_EQ(Read("[station]\nstall = 20\noperator = \"Ann Li\"\nrequire-serial = true\nscans = \"-\"\n",
                   {"--stall", "30", "--scans", "-", "/dev/null"}),
              "");
    EXPECT_EQ(Options.StallSeconds, 30);
    EXPECT_EQ(Options.Recording.Operator, "Ann Li");
    EXPECT_TRUE(Options.RequireSerial);
    EXPECT_TRUE(Options.Scans.Stdin);
    // A switch the file turns off stays off.
    Options = {};
    ASSERT_EQ(Read("[station]\nrequire-serial = false\n"), "");
    EXPECT_FALSE(Options.RequireSerial);
}

TEST_F(StationConfigFileTest, FaultsAreNamedWhereTheyAreInTheFilesTerms) {
    const struct {
        std::string Text;
        int Line, Column;
        std::string Error;
    } cases[] = {
        // What TOML does not allow.
        {"[station]\nrecords = \"r.jsonl\nstall = 5\n", 2, 19,
         "unterminated string: no closing quote before the line ends"},
        {"[station]\nrecords = \"r.jsonl", 2, 19,
         "unterminated string: the file ends before its closing quote"},
        {"[station]\noperator = \"\"\"Ann\nLi\n", 3, 4,
         "unterminated string: the file ends before its closing quote"},
        {"[station]\noperator =\nstall = 5\n", 2, 11, "no value after ="},
        {"[station]\noperator =", 2, 11, "no value after ="},
        {"[station]\noperator = Ann Li # who\n", 2, 12,
         "not a TOML value: Ann Li (text needs quotes, a switch is true or false)"},
        {"[station]\nstall = 5\nstall = 6\n", 3, 9, "duplicate key stall"},
        {"[station]\nstall = 5\n[station]\n", 3, 1, "duplicate table [station]"},
        {"[station]\noperator = \"a\\qb\"\n", 2, 15,
         "Error while parsing string: unknown escape sequence '\\q'"},
        // What the station does not take.
        {"stall = 5\n[station]\n", 1, 1, "stall is outside the [station] table"},
        {"[station]\nstall = 5\n\n[update]\ntimeout = 5\n", 4, 1, "[update] is outside the [station] table"},
        {"[station]\nstal = 5\n", 2, 1, "station.stal is no station option"},
        {"[station]\nconfig = \"other.toml\"\n", 2, 1, "station.config is no station option"},
        {"[station]\nDEVICE = \"/dev/ttyS0\"\n", 2, 1, "station.DEVICE is no station option"},
        // A value of another type than the option's.
        {"[station]\nstall = \"5\"\n", 2, 9, "station.stall takes an integer, not a string"},
        {"[station]\nstall = 1.5\n", 2, 9, "station.stall takes an integer, not a floating-point number"},
        {"[station]\noperator = 7\n", 2, 12, "station.operator takes a string, not an integer"},
        {"[station]\nwatch = [\"/dev\"]\n", 2, 9, "station.watch takes a string, not an array"},
        {"[station]\nrequire-serial = \"yes\"\n", 2, 18,
         "station.require-serial takes true or false, not a string"},
        {"[station]\nquiet = 1\n", 2, 9, "station.quiet takes true or false, not an integer"},
        {"[station]\nrecords = 2026-12-13\n", 2, 11, "station.records takes a string, not a date or time"},
        // A value the option refuses.
        {"[station]\nstall = 0\n", 2, 9, "--stall: Value 0 not in range"},
        {"[station]\nscanner = \"/dev/ttyS4\"\nscanner-baud = 12345\n", 3, 16,
         "--scanner-baud: the line cannot run at 12345 baud"},
        {"[station]\nscans = \"labels.txt\"\n", 2, 9, "--scans"},
        {"[station]\nrecords = \"\"\n", 2, 11, "--records: names no file"},
    };
    for (const auto& c : cases) {
        Options = {};
        EXPECT_EQ(Read(c.Text).substr(0, At(c.Line, c.Column).size() + c.Error.size()),
                  At(c.Line, c.Column) + c.Error)
            << c.Text;
    }
}

} // namespace
} // namespace kv::test
