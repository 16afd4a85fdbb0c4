// The station's options from the [station] table of a TOML file, as both front ends read it: values as
// TOML makes them, the command line over the file, and every fault named by FILE:LINE:COLUMN in the file's
// own terms.
#include "stationoptions/StationConfigFile.h"

#include "Repeated.h"
#include "TempFolder.h"
#include "stationoptions/StationOptionTable.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <span>
#include <sys/stat.h>

namespace kv::test {
namespace {

// "x.x.x...": a dotted key of `levels` parts.
std::string Dotted(int levels) {
    return "x" + Repeated(".x", levels - 1);
}

// A file's text and the fault named for it: where, and how its message starts.
struct FaultCase {
    std::string Text;
    int Line, Column;
    std::string Error;
};

class StationConfigFileTest : public ::testing::Test {
protected:
    // Reads the command line `arguments` with --config naming a file that holds `text`, into Options, and
    // checks them as a front end does; the error as the front end prints it, empty when none.
    std::string Read(const std::string& text, std::vector<std::string> arguments = {"/dev/null"}) {
        std::ofstream(File, std::ios::binary | std::ios::trunc) << text;
        return ReadFile(File.string(), std::move(arguments));
    }
    std::string ReadFile(const std::string& path, std::vector<std::string> arguments = {"/dev/null"}) {
        CLI::App app;
        AddStationOptions(app, app, Options, {"records", "watch", "sums", "devices"});
        bool quiet = false;
        app.add_flag("--quiet", quiet, "a front end's own flag");
        arguments.insert(arguments.begin(), {"--config", path});
        std::reverse(arguments.begin(), arguments.end()); // as CLI11 takes them
        try {
            app.parse(arguments);
        } catch (const CLI::ParseError& error) {
            return error.what();
        }
        return StationOptionsProblem(Options, false);
    }
    // "FILE:LINE:COLUMN: "
    std::string At(int line, int column) const {
        return File.string() + ":" + std::to_string(line) + ":" + std::to_string(column) + ": ";
    }
    // Each case's text read alone names its fault at its place.
    void ExpectFaults(std::span<const FaultCase> cases) {
        for (const FaultCase& c : cases) {
            Options = {};
            const std::string named = At(c.Line, c.Column) + c.Error;
            EXPECT_EQ(Read(c.Text).substr(0, named.size()), named) << c.Text.substr(0, 80);
        }
    }

    TempFolder Folder{"kv-station-config"};
    const std::filesystem::path File = Folder.Path() / "station.toml";
    // A regular file that holds no certificate and no key: the file itself.
    const std::string PlainFile = File.string();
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
    const FaultCase cases[] = {
        // What TOML does not allow.
        {"[station]\nrecords = \"r.jsonl\nstall = 5\n", 2, 19,
         "unterminated string: no closing quote before the line ends"},
        {"[station]\nrecords = \"r.jsonl", 2, 19,
         "unterminated string: the file ends before its closing quote"},
        {"[station]\noperator = \"\"\"Ann\nLi\n", 3, 3,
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
        {"[station]\nstall = 0\n", 2, 9, "station.stall: Value 0 not in range"},
        {"[station]\nscanner = \"/dev/ttyS4\"\nscanner-baud = 12345\n", 3, 16,
         "station.scanner-baud: the line cannot run at 12345 baud"},
        {"[station]\nscans = \"labels.txt\"\n", 2, 9, "station.scans"},
        {"[station]\nrecords = \"\"\n", 2, 11, "station.records: names no file"},
        {"[station]\nstation = \"\"\n", 2, 11,
         "station.station: names no station (leave it out for the host name)"},
        // A NUL would cut a path, URL or name short where the system reads it; a control character would
        // mislead whoever reads it.
        {"[station]\nrecords = \"/srv/line3/r.jsonl\\u0000.evil\"\n", 2, 11,
         "station.records: \"/srv/line3/r.jsonl\\x00.evil\" holds a control character"},
        {"[station]\nwatch = \"/dev/serial\\u0000x\"\n", 2, 9,
         "station.watch: \"/dev/serial\\x00x\" holds a control character"},
        {"[station]\nmetrics = \"/tmp/m.prom\\u0000\"\n", 2, 11,
         "station.metrics: \"/tmp/m.prom\\x00\" holds a control character"},
        {"[station]\nstation = \"line3\\u001b[2J\"\n", 2, 11,
         "station.station: \"line3\\x1b[2J\" holds a control character"},
        {"[station]\npost = \"http://127.0.0.1/\\nx\"\n", 2, 8,
         "station.post: \"http://127.0.0.1/\\x0ax\" holds a control character"},
        {"[station]\nwork-order = \"WO\\u0000\"\n", 2, 14,
         "station.work-order: \"WO\\x00\" holds a control character"},
        // Key names come out escaped: a key cannot colour the terminal, cut the message or split it.
        {"[station]\n\"\\u001b[31mred\" = 1\n", 2, 1, "station.\\x1b[31mred is no station option"},
        {"[station]\n\"a\\u0000b\" = 1\n", 2, 1, "station.a\\x00b is no station option"},
        {"[station]\n\"a\\nb\" = 1\n", 2, 1, "station.a\\x0ab is no station option"},
        {"\"\\u001b]0;x\\u0007\" = 1\n", 1, 1, "\\x1b]0;x\\x07 is outside the [station] table"},
        // A key that needs another, or excludes one, is named where it is, as the file writes it.
        {"[station]\nscanner-baud = 19200\n", 2, 1, "station.scanner-baud requires station.scanner"},
        {"[station]\nspool = \"/tmp\"\n", 2, 1, "station.spool requires station.post"},
        {"[station]\nroute-check-offline = \"allow\"\n", 2, 1,
         "station.route-check-offline requires station.route-check"},
        {"[station]\nscans = \"-\"\nscanner = \"/dev/ttyS4\"\n", 2, 1,
         "station.scans excludes station.scanner"},
        // Checked once the whole file is read, as for the command line, and named where the file gives it.
        {"[station]\nunits = 3\n", 2, 9, "station.units: needs --watch"},
        // The CA file serves the server and the route check alike: one of them is needed.
        {"[station]\npost-ca = \"" + PlainFile + "\"\n", 2, 11,
         "station.post-ca: requires station.post or station.route-check"},
        {"[station]\nmetrics = \"/nonexistent/m.prom\"\n", 2, 11,
         "station.metrics: no folder /nonexistent for /nonexistent/m.prom"},
        {"[station]\nrecords = \"/nonexistent/r.jsonl\"\n", 2, 11,
         "station.records: no folder /nonexistent for /nonexistent/r.jsonl"},
        {"[station]\nserial-pattern = \"(\"\n", 2, 18,
         "station.serial-pattern: ( is no regular expression (missing ): ()"},
        {"[station]\nsums-key = \"" + PlainFile + "\"\n", 2, 12,
         "station.sums-key: no checksum list to check"},
        {"[station]\nrequire-serial = true\n", 2, 18,
         "station.require-serial: give --scans - or --scanner DEVICE to read the labels"},
        {"[station]\npost = \"ftp://127.0.0.1/u\"\n", 2, 8,
         "station.post: not an http or https address with a host: \"ftp://127.0.0.1/u\""},
        {"[station]\npost = \"http://127.0.0.1/u\"\npost-ca = \"/dev/null\"\n", 3, 11,
         "station.post-ca: /dev/null is a character device, not a regular file"},
        {"[station]\npost = \"http://127.0.0.1/u\"\npost-ca = \"/dev/zero\"\n", 3, 11,
         "station.post-ca: /dev/zero is a character device, not a regular file"},
        {"[station]\nsums = \"/dev/zero\"\n", 2, 8,
         "station.sums: /dev/zero is a character device, not a regular file"},
        {"[station]\npost = \"http://127.0.0.1/u\"\npost-ca = \"" + PlainFile + "\"\n", 3, 11,
         "station.post-ca: the CA file " + PlainFile + " holds no PEM certificate"},
        // The inputs that crashed both programs: a key or header of 31,000 levels (toml++ recurses per
        // level), a pattern of 87,000 characters or of 16,000 nested groups (the matcher recursed).
        {"[station]\n" + Dotted(31000) + " = 1\n", 2, 62, "keys and tables nest more than 32 levels deep"},
        {"[" + Dotted(31000) + "]\n", 1, 65, "keys and tables nest more than 32 levels deep"},
        {"[[" + Dotted(31000) + "]]\n", 1, 64, "keys and tables nest more than 32 levels deep"},
        {"[station]\nx = " + std::string(40, '[') + "\n", 2, 35,
         "keys and tables nest more than 32 levels deep"},
        {"[station]\nx = " + Repeated("{a = ", 40) + "\n", 2, 156,
         "keys and tables nest more than 32 levels deep"},
        {"[station]\nserial-pattern = \"" + std::string(87000, 'A') + "\"\n", 2, 18,
         "station.serial-pattern: a pattern of 87000 bytes is too long (at most 1024)"},
        {"[station]\nserial-pattern = \"" + std::string(16000, '(') + "A" + std::string(16000, ')') + "\"\n",
         2, 18, "station.serial-pattern: a pattern of 32001 bytes is too long (at most 1024)"},
        // toml++ names a column past the line's end after some faults at the end of the file: the line's end.
        {"[station]\nx = [1,\n", 2, 8, "Error while parsing array: encountered end-of-file"},
        {"[station]\nx = '''abc\n", 2, 11, "unterminated string: the file ends before its closing quote"},
        {"a = \"\"\"\n\n", 2, 1, "unterminated string: the file ends before its closing quote"},
        // A dotted key over a value names the key.
        {"[station]\nstall = 5\nstall.x = 6\n", 3, 1, "duplicate key stall"},
        {"[station]\n\"a\\u001b\" = 5\n\"a\\u001b\".x = 6\n", 3, 1, "duplicate key \"a\\u001b\""},
    };
    ExpectFaults(cases);
}

// With several faults the first in the file is named, whatever the order of the keys' names (toml++ keeps
// a table's keys sorted) and whatever the kind of fault.
TEST_F(StationConfigFileTest, TheFirstFaultInTheFileIsNamed) {
    const FaultCase cases[] = {
        {"[station]\nstall = \"x\"\noperator = 7\n", 2, 9, "station.stall takes an integer"},
        {"[station]\nzz = 1\naa = 2\n", 2, 1, "station.zz is no station option"},
        {"[station]\nscanner-baud = 9600\nstall = \"x\"\n", 2, 1, "station.scanner-baud requires"},
        {"[station]\ntimeout = 0\nscanner-baud = 9600\n", 2, 11, "station.timeout: Value 0 not in range"},
        {"[station]\nunits = 0\n[other]\n", 2, 9, "station.units: Value 0 not in range"},
    };
    ExpectFaults(cases);
}

// The file is data, never a device: what is no regular file is refused by name and never waited on, a
// read error is an error with the system's reason, and a file is at most a megabyte.
TEST_F(StationConfigFileTest, TheFileIsReadAsDataNeverAsADevice) {
    const std::string fifo = (Folder.Path() / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = (Folder.Path() / "big.toml").string();
    std::ofstream(big) << "[station]\n" << std::string(MaxConfigBytes, '#');
    const std::pair<std::string, std::string> cases[] = {
        {fifo, fifo + " is a FIFO, not a regular file"},
        {"/dev/zero", "/dev/zero is a character device, not a regular file"},
        {Folder.Path().string(), Folder.Path().string() + " is a folder, not a regular file"},
        {"/proc/self/mem", "/proc/self/mem was not readable (Input/output error)"},
        {big, big + " holds more than 1048576 bytes"},
        {"", "--config: names no file"},
    };
    for (const auto& [path, error] : cases)
        EXPECT_EQ(ReadFile(path), error);
}

// Values given by the command line are named as the command line gives them, with no place.
TEST_F(StationConfigFileTest, ValuesOfTheCommandLineKeepTheirFlags) {
    EXPECT_EQ(Read("[station]\n", {"--units", "3", "/dev/null"}), "--units: needs --watch");
    Options = {};
    EXPECT_EQ(Read("[station]\nscanner-baud = 19200\n", {"--scans", "-", "/dev/null"}),
              At(2, 1) + "station.scanner-baud requires station.scanner");
    Options = {};
    EXPECT_EQ(Read("[station]\nscans = \"-\"\n", {"--scanner", "/dev/ttyS4", "/dev/null"}),
              At(2, 1) + "station.scans excludes --scanner");
    Options = {};
    EXPECT_EQ(Read("[station]\n", {"--post-ca", PlainFile, "/dev/null"}),
              "--post-ca requires --post or --route-check");
}

// The CA file serves a route check without a server to post to: it is checked as the server's would be,
// and the route check asks with it.
TEST_F(StationConfigFileTest, TheCaFileServesTheRouteCheckWithoutAServer) {
    EXPECT_EQ(
        Read("[station]\nroute-check = \"https://127.0.0.1/route\"\n", {"--post-ca", PlainFile, "/dev/null"}),
        "the CA file " + PlainFile + " holds no PEM certificate");
    ASSERT_TRUE(SettingsOf(Options).RouteCheck);
    EXPECT_EQ(SettingsOf(Options).RouteCheck->Target.CaFile, PlainFile);
}

} // namespace
} // namespace kv::test
