// A station's options from the [station] table of a configuration file (--config): each reaches the
// station, the command line wins over the file, and a key or value the station cannot take is refused
// with the file's name before anything is opened.
#include "EndToEnd.h"
#include "PtyPeer.h"
#include "RecordSink.h"
#include "Repeated.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace kv::test {
namespace {

// TOML's basic string of a path.
std::string Quoted(const fs::path& path) {
    return '"' + path.string() + '"';
}

class StationConfig : public EndToEnd {
protected:
    StationConfig() { fs::create_directories(Watched); }

    // The file holds "[station]" and then `table`.
    fs::path WriteConfig(const std::string& table) const {
        const fs::path file = Folder / "station.toml";
        std::ofstream(file) << "# the line's station\n[station]\n" << table;
        return file;
    }
    fs::path Records() const { return Folder / "records.jsonl"; }
    // The keys of a station that watches Watched, ends after one unit and records it in Records().
    std::string OneWatchedUnit() const {
        return "records = " + Quoted(Records()) + "\nwatch = " + Quoted(Watched) + "\nunits = 1\n";
    }
    // kvsim playing a receiver of this part, plugged into Watched.
    std::unique_ptr<ChildProcess> PlugIn(const std::string& part) {
        auto sim = StartSim({"--part", part});
        fs::create_symlink(Pty, Watched / "port0");
        return sim;
    }
    // The records file's one record; null when it holds none or more than one.
    Json OnlyRecord() const {
        const std::vector<std::string> lines = ReadLines(Records());
        return lines.size() == 1 ? Json::parse(lines[0]) : Json();
    }
    // Waits for the station to end: its run's one record when it ended with 0; null when it did not (a
    // failure that shows its output) or when the records file holds no record or more than one.
    Json RecordOfItsRun(ChildProcess& station) const {
        const Finished result = station.Wait(std::chrono::seconds(60));
        EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
        return result.ExitCode == 0 ? OnlyRecord() : Json();
    }

    const fs::path Watched = Folder / "by-path";
};

TEST_F(StationConfig, EveryOptionOfTheFileReachesTheStation) {
    const fs::path piped = Folder / "piped.jsonl", spool = Folder / "spool";
    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start());
    const fs::path config = WriteConfig(OneWatchedUnit() +
                                        "stall = 5\ntimeout = 120\nstation = \"L7-S1\"\n"
                                        "operator = \"Ann Li\"\nwork-order = \"WO-4711\"\n"
                                        "on-result = \"cat >> '" +
                                        piped.string() + "'\"\npost = \"" + sink.Url() +
                                        "\"\nspool = " + Quoted(spool) + "\nquiet = true\n");
    ChildProcess station(CLI_PATH, {"station", "--config", config.string()}, Options());
    ASSERT_TRUE(station.WaitForError("watching " + Watched.string())) << station.Err();
    auto sim = PlugIn("4139");
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    // One unit ends the watch.
    Finished result = station.Wait(std::chrono::seconds(60));
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;

    const Json record = OnlyRecord();
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["outcome"], "completed");
    EXPECT_EQ(record["station"], "L7-S1");
    EXPECT_EQ(record["operator"], "Ann Li");
    EXPECT_EQ(record["work_order"], "WO-4711");
    EXPECT_EQ(ReadLines(piped), ReadLines(Records()));
    const std::vector<Json> requests = sink.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Json::parse(requests[0]["body"].get<std::string>()), record);
    EXPECT_TRUE(fs::is_directory(spool));
    EXPECT_EQ(result.Out.find("50 %"), std::string::npos) << result.Out;
}

TEST_F(StationConfig, TheCommandLineWinsOverTheFile) {
    const fs::path fileRecords = Folder / "file-records.jsonl";
    const fs::path config = WriteConfig("records = " + Quoted(fileRecords) +
                                        "\nstation = \"L7-S1\"\noperator = \"Ann Li\"\ntimeout = 120\n");
    auto sim = StartSim({"--part", "4139"});
    ChildProcess station(
        CLI_PATH,
        {"station", "--station", "L7-S2", "--config", config.string(), "--records", Records().string(), Pty},
        Options());
    const Json record = RecordOfItsRun(station);
    ASSERT_TRUE(record.is_object());
    EXPECT_FALSE(fs::exists(fileRecords));
    EXPECT_EQ(record["station"], "L7-S2");
    EXPECT_EQ(record["operator"], "Ann Li");
}

// The file is TOML as any TOML tool reads it: a byte-order mark before [station], escapes, a multi-line
// string and a literal string reach the record as TOML makes them.
TEST_F(StationConfig, ValuesReachTheRecordAsTomlMakesThem) {
    const fs::path config = Folder / "station.toml";
    std::ofstream(config) << "\xEF\xBB\xBF[station]\n"
                          << "records = '" << Records().string() << "'\n"
                          << "operator = \"\"\"\nAnn \\\n    Li\"\"\"\n"
                          << "work-order = \"WO\\t4711 \\u00e9\" # the order\n"
                          << "timeout = 120\n";
    auto sim = StartSim({"--part", "4139"});
    ChildProcess station(CLI_PATH, {"station", "--config", config.string(), Pty}, Options());
    const Json record = RecordOfItsRun(station);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["operator"], "Ann Li");
    EXPECT_EQ(record["work_order"], "WO\t4711 \xC3\xA9");
}

TEST_F(StationConfig, WhatTheStationCannotTakeIsRefusedNamingTheFile) {
    const struct {
        std::string Table;
        std::string Error; // after "FILE:" when the file is named, from the line and column on
        bool NamesFile;
    } cases[] = {
        {"stal = 5\n", "3:1: station.stal is no station option", true},
        {"config = \"other.toml\"\n", "3:1: station.config is no station option", true},
        {"[update]\ntimeout = 5\n", "3:1: [update] is outside the [station] table", true},
        {"stall = 0\n", "3:9: station.stall: Value 0 not in range", true},
        {"timeout = 0\n", "3:11: station.timeout: Value 0 not in range", true},
        {"units = 0\n", "3:9: station.units: Value 0 not in range", true},
        {"stall = \"soon\"\n", "3:9: station.stall takes an integer, not a string", true},
        {"watch = " + Quoted(Folder / "station.toml") + "\n", "3:9: station.watch", true},
        {"firmware-dir = \"/nonexistent\"\n", "3:16: station.firmware-dir", true},
        {"sums = \"/nonexistent\"\n", "3:8: station.sums", true},
        {"post = \"http://127.0.0.1:9/u\"\npost-ca = \"/nonexistent\"\n", "4:11: station.post-ca", true},
        // The file is TOML: what TOML does not allow is named where it is, in TOML's terms.
        {"records = \"" + (Folder / "r.jsonl").string() + "\nstall = 5\n",
         "3:" + std::to_string(12 + (Folder / "r.jsonl").string().size()) +
             ": unterminated string: no closing quote before the line ends",
         true},
        {"operator =\n", "3:11: no value after =", true},
        {"operator = Ann Li\n", "3:12: not a TOML value: Ann Li (text needs quotes", true},
        {"stall = 5\nstall = 6\n", "4:9: duplicate key stall", true},
        {"quiet = \"yes\"\n", "3:9: station.quiet takes true or false, not a string", true},
        {"operator = 7\n", "3:12: station.operator takes a string, not an integer", true},
        // Checked once the file is read, as for the command line, and named where the file gives them.
        {"post = \"ftp://127.0.0.1/u\"\n", "3:8: station.post: not an http or https address with a host",
         true},
        {"records = \"\"\n", "3:11: station.records: names no file", true},
        {"spool = \"/tmp\"\n", "3:1: station.spool requires station.post", true},
        {"units = 2\n", "3:9: station.units: needs --watch", true},
        {"scanner-baud = 19200\n", "3:1: station.scanner-baud requires station.scanner", true},
        {"serial-pattern = \"(\"\n", "3:18: station.serial-pattern: ( is no regular expression", true},
        {"metrics = \"/nonexistent/m.prom\"\n", "3:11: station.metrics: no folder /nonexistent", true},
        {"records = \"/nonexistent/r.jsonl\"\n", "3:11: station.records: no folder /nonexistent", true},
        // What ended a station before it said anything.
        {"records = \"/srv/line3/r.jsonl\\u0000.evil\"\n",
         "3:11: station.records: \"/srv/line3/r.jsonl\\x00.evil\" holds a control character", true},
        {"station = \"\"\n", "3:11: station.station: names no station", true},
        {"\"\\u001b[2J\" = 1\n", "3:1: station.\\x1b[2J is no station option", true},
        {"stall = 5\nstall.x = 6\n", "4:1: duplicate key stall", true},
        {"x." + Repeated("x.", 31000) + "x = 1\n", "3:62: keys and tables nest more than 32 levels deep",
         true},
        {"serial-pattern = \"" + std::string(87000, 'A') + "\"\n",
         "3:18: station.serial-pattern: a pattern of 87000 bytes is too long", true},
        {"serial-pattern = \"" + std::string(16000, '(') + std::string(16000, ')') + "\"\n",
         "3:18: station.serial-pattern: a pattern of 32000 bytes is too long", true},
    };
    for (const auto& c : cases) {
        const fs::path config = WriteConfig(c.Table);
        ChildProcess station(CLI_PATH, {"station", "--config", config.string(), "/dev/null"}, Options());
        Finished result = station.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << c.Table.substr(0, 80) << result.Err;
        const std::string error = (c.NamesFile ? config.string() + ":" : std::string()) + c.Error;
        EXPECT_NE(result.Err.find(error), std::string::npos)
            << c.Table.substr(0, 80) << result.Err.substr(0, 400);
    }
    // Only the station reads a configuration file, and one that is not there is refused.
    const std::string config = WriteConfig("stall = 5\n").string(), missing = (Folder / "none.toml").string();
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        {{"--config", config, "ports"}, config + ": only the station reads a configuration file"},
        {{"station", "--config", missing, "/dev/null"}, missing + " was not readable"},
    };
    for (const auto& [arguments, error] : refusals) {
        ChildProcess refused(CLI_PATH, arguments, Options());
        Finished result = refused.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << error << result.Err;
        EXPECT_NE(result.Err.find(error), std::string::npos) << result.Err;
    }
}

// The configuration file is data, never a device: what is no regular file is refused at once by name, a
// read error with the system's reason, and an empty name as naming no file; nothing is waited on and
// nothing grows without bound.
TEST_F(StationConfig, AConfigurationThatIsNoFileIsRefusedAtOnce) {
    const fs::path fifo = Folder / "station.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo.string(), fifo.string() + " is a FIFO, not a regular file"},
        {"/proc/self/mem", "/proc/self/mem was not readable (Input/output error)"},
        {"/dev/zero", "/dev/zero is a character device, not a regular file"},
        {Folder.string(), Folder.string() + " is a folder, not a regular file"},
        {"", "--config: names no file"},
    };
    for (const auto& [path, error] : cases) {
        ChildProcess station(CLI_PATH, {"station", "--config", path, "/dev/null"}, Options());
        const Finished result = station.Wait(std::chrono::seconds(10));
        EXPECT_EQ(result.ExitCode, 1) << path << " " << station.Outcome() << result.Err;
        EXPECT_EQ(result.Err, "kvuploader-cli: " + error + "\n") << path;
    }
}

// The files that crashed a running station on reload are refused whole, and it goes on; so is a file
// replaced by a FIFO, which once held the station in its open() with its stop signals blocked.
TEST_F(StationConfig, AReloadOfAFileThatCrashedOrHungIsRefusedAndTheStationGoesOn) {
    const fs::path config = WriteConfig(OneWatchedUnit() + "operator = \"Ann\"\n");
    ChildProcess station(CLI_PATH, {"station", "--config", config.string()}, Options());
    ASSERT_TRUE(station.WaitForError("watching " + Watched.string())) << station.Err();
    const std::pair<std::string, std::string> reloads[] = {
        {"x." + Repeated("x.", 31000) + "x = 1\n", ":6:62: keys and tables nest more than 32 levels deep"},
        {"serial-pattern = \"" + std::string(87000, 'A') + "\"\n",
         ":6:18: station.serial-pattern: a pattern of 87000 bytes is too long"},
        {"serial-pattern = \"" + std::string(16000, '(') + std::string(16000, ')') + "\"\n",
         ":6:18: station.serial-pattern: a pattern of 32000 bytes is too long"},
    };
    for (const auto& [table, error] : reloads) {
        WriteConfig(OneWatchedUnit() + table);
        station.Signal(SIGUSR1);
        ASSERT_TRUE(station.WaitForError(config.string() + error))
            << station.Outcome() << station.Err().substr(0, 400);
    }
    fs::remove(config);
    ASSERT_EQ(mkfifo(config.c_str(), 0600), 0);
    station.Signal(SIGUSR1);
    EXPECT_TRUE(station.WaitForError(config.string() + " is a FIFO, not a regular file")) << station.Err();
    // The station goes on with what it had: its operator's record.
    auto sim = PlugIn("4139");
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    const Json record = RecordOfItsRun(station);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["operator"], "Ann");
}

#ifdef STATION_PATH
// Whether the process has an inotify watch on the folder: from then on it sees what appears there (a
// station takes only the devices that appear after it started watching).
bool WatchesFolder(pid_t pid, const fs::path& folder) {
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0)
        return false;
    char inode[32];
    std::snprintf(inode, sizeof inode, " ino:%llx ", static_cast<unsigned long long>(status.st_ino));
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);)
            if (line.starts_with("inotify ") && line.find(inode) != std::string::npos)
                return true;
    }
    return false;
}

// The window takes every key of the command line's table: with `units` it ends by itself after that many
// units, with the exit the command line gives (0 when each completed, 8 when one did not); `quiet` is
// taken. The records file has the unit either way.
TEST_F(StationConfig, TheWindowEndsAfterTheUnitsOfTheFileAsTheCommandLineDoes) {
    Environment.push_back("QT_QPA_PLATFORM=offscreen");
    const fs::path config = WriteConfig(OneWatchedUnit() + "timeout = 120\nquiet = true\n");
    const struct {
        const char* Part;
        int ExitCode;
        const char* Outcome;
    } cases[] = {{"4139", 0, "completed"}, {"ABCD", 8, "no-firmware"}};
    for (const auto& c : cases) {
        for (const auto& [program, arguments] :
             {std::pair<std::string, std::vector<std::string>>{CLI_PATH, {"station"}}, {STATION_PATH, {}}}) {
            const std::string what = program + " with part " + c.Part;
            fs::remove_all(Watched);
            fs::remove(Records());
            fs::create_directories(Watched);
            std::vector<std::string> given = arguments;
            given.insert(given.end(), {"--config", config.string()});
            ChildProcess station(program, given, Options());
            ASSERT_TRUE(Eventually([&] { return WatchesFolder(station.Id(), Watched); })) << what;
            auto sim = PlugIn(c.Part);
            Finished result = station.Wait(std::chrono::seconds(60));
            EXPECT_EQ(result.ExitCode, c.ExitCode) << what << result.Out << result.Err;
            sim->Wait();
            const std::vector<std::string> lines = ReadLines(Records());
            ASSERT_EQ(lines.size(), 1u) << what;
            EXPECT_EQ(Json::parse(lines[0])["outcome"], c.Outcome) << what;
        }
    }
}

// One file serves either program: the window takes the scanner's keys too, and a receiver that waits for
// its label starts with the scan the serial scanner sent, which its record carries.
TEST_F(StationConfig, TheWindowReadsTheSerialScannerOfTheFile) {
    Environment.push_back("QT_QPA_PLATFORM=offscreen");
    PtyPeer scanner({.HoldSlave = false}); // the window must find the scanner held by nobody
    const fs::path config = WriteConfig(
        OneWatchedUnit() + "timeout = 120\nrequire-serial = true\nscanner = " + Quoted(scanner.SlavePath()) +
        "\nscanner-baud = 19200\n");
    ChildProcess station(STATION_PATH, {"--config", config.string()}, Options());
    ASSERT_TRUE(Eventually([&] { return WatchesFolder(station.Id(), Watched); })) << station.Err();
    EXPECT_EQ(scanner.Baud(), 19200u);
    auto sim = PlugIn("4139");
    const std::string label = "SN-42\r\n";
    scanner.Write({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    const Json record = RecordOfItsRun(station);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record["unit_serial"], "SN-42");
    EXPECT_EQ(record["device"], (Watched / "port0").string());
}

// The window reloads as the command line's station does (SIGUSR1): the next unit takes the file's new
// operator and the release read now, here a checksum list that does not release the receiver's image.
TEST_F(StationConfig, TheWindowReloadsItsFileAndItsReleaseForTheNextUnits) {
    Environment.push_back("QT_QPA_PLATFORM=offscreen");
    const std::string table = OneWatchedUnit() + "timeout = 60\n";
    const fs::path config = WriteConfig(table + "operator = \"Ann\"\n");
    ChildProcess station(STATION_PATH, {"--config", config.string()}, Options());
    ASSERT_TRUE(Eventually([&] { return WatchesFolder(station.Id(), Watched); })) << station.Err();
    const fs::path sums = Folder / "SUMS";
    std::ofstream(sums) << Sha256Hex({FirmwareStore::BuiltIn().Find("ImageQ31A")->Bytes})
                        << "  ImageQ31A.bin\n";
    WriteConfig(table + "operator = \"Bo\"\nsums = " + Quoted(sums) + "\n");
    station.Signal(SIGUSR1);
    ASSERT_TRUE(station.WaitForError("reloaded: units that start from now use the release read now (checksum "
                                     "list SHA-256 "))
        << station.Err();
    auto sim = PlugIn("4139");
    const Finished result = station.Wait(std::chrono::seconds(60));
    const Json record = OnlyRecord();
    ASSERT_TRUE(record.is_object()) << result.Err;
    EXPECT_EQ(record["operator"], "Bo");
    EXPECT_NE(record["outcome"], "completed");
    EXPECT_NE(record["detail"].get<std::string>().find(sums.string()), std::string::npos) << record["detail"];
}

// A record the records file refuses is held to the end by either program, which names its unit on stderr
// with the record whole on the next line, and exits 8, from the one verdict of both.
TEST_F(StationConfig, EitherProgramEndsAHeldRecordAlike) {
    Environment.push_back("QT_QPA_PLATFORM=offscreen");
    const fs::path config =
        WriteConfig("records = \"/dev/full\"\nwatch = " + Quoted(Watched) + "\nunits = 1\ntimeout = 120\n");
    const std::string device = (Watched / "port0").string();
    for (const auto& [program, arguments] :
         {std::pair<std::string, std::vector<std::string>>{CLI_PATH, {"station"}}, {STATION_PATH, {}}}) {
        fs::remove_all(Watched);
        fs::create_directories(Watched);
        std::vector<std::string> given = arguments;
        given.insert(given.end(), {"--config", config.string()});
        ChildProcess station(program, given, Options());
        ASSERT_TRUE(Eventually([&] { return WatchesFolder(station.Id(), Watched); })) << program;
        auto sim = PlugIn("4139");
        const Finished result = station.Wait(std::chrono::seconds(60));
        EXPECT_EQ(result.ExitCode, 8) << program << result.Err;
        const std::string named =
            "the records file /dev/full lacks 1 unit(s): " + device + "; their records follow\n";
        const std::size_t at = result.Err.find(named);
        ASSERT_NE(at, std::string::npos) << program << result.Err;
        const std::size_t line = at + named.size();
        const Json record =
            Json::parse(result.Err.substr(line, result.Err.find('\n', line) - line), nullptr, false);
        EXPECT_EQ(record.value("device", std::string()), device) << program << result.Err;
        EXPECT_EQ(record.value("outcome", std::string()), "completed") << program;
        sim->Wait();
    }
}
#endif

} // namespace
} // namespace kv::test
