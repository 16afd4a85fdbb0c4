// Scanned serial numbers in a whole station run: read from standard input or from a serial scanner, given
// to the units in the order scanned, and written in their records.
#include "EndToEnd.h"
#include "PtyPeer.h"
#include "platform/UniqueFd.h"
#include "records/UnitRecord.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

class Scans : public EndToEnd {
protected:
    Scans() { fs::create_directories(Watched); }

    // Each unit bounded by --timeout, so that a broken run fails the test in well under a minute.
    std::vector<std::string> StationArguments(const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments{"station", "--records", Records.string(), "--timeout",
                                           "40",      "--watch",   Watched.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // A receiver plugged into the watched folder as `name`, updated to its end and pulled out.
    void UpdateOne(const std::string& name) {
        auto sim = StartSim({"--part", "4139"});
        fs::create_symlink(Pty, Watched / name);
        EXPECT_EQ(sim->Wait().ExitCode, 0) << name;
        fs::remove(Watched / name);
    }

    std::vector<Json> RecordLines() const {
        std::vector<Json> lines;
        for (const std::string& line : ReadLines(Records))
            lines.push_back(Json::parse(line));
        return lines;
    }

    const fs::path Watched = Folder / "by-path";
    const fs::path Records = Folder / "records.jsonl";
};

// A scanner that types into the terminal, here a pipe: its lines wait in order for the units to come, and
// a scan the configuration file's pattern refuses is said and not taken.
TEST_F(Scans, LinesOnStandardInputGoToTheUnitsInTheOrderScanned) {
    const fs::path config = Folder / "station.toml";
    std::ofstream(config) << "[station]\nscans = \"-\"\nserial-pattern = \"SN-[0-9]+\"\n";
    const fs::path fifo = Folder / "scans";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> shell{"-c", "exec \"$0\" \"$@\" < '" + fifo.string() + "'", CLI_PATH};
    for (const std::string& argument : StationArguments({"--units", "2", "--config", config.string()}))
        shell.push_back(argument);
    ChildProcess station("/bin/sh", shell, Options());
    int writer = -1;
    ASSERT_TRUE(Eventually([&] { // the shell opens the pipe for reading in its own time
        writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return writer >= 0 || errno != ENXIO;
    }));
    ASSERT_GE(writer, 0) << std::strerror(errno);
    const std::string typed = "SN-1\r\nlabel\nSN-2\n";
    EXPECT_EQ(write(writer, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    close(writer);
    ASSERT_TRUE(station.WaitForOutput("SN-2 waits for the next unit")) << station.Out() << station.Err();
    ASSERT_TRUE(station.WaitForError("standard input ended; no more scans are read")) << station.Err();
    EXPECT_NE(station.Err().find("\"label\" does not match the serial pattern SN-[0-9]+; not taken"),
              std::string::npos)
        << station.Err();
    UpdateOne("port0");
    UpdateOne("port1");
    Finished result = station.Wait(std::chrono::seconds(60));
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find((Watched / "port0").string() + " [SN-1]: completed"), std::string::npos)
        << result.Out;
    const std::vector<Json> records = RecordLines();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["unit_serial"], "SN-1");
    EXPECT_EQ(records[1]["unit_serial"], "SN-2");
    for (const Json& record : records) {
        EXPECT_EQ(record["schema"], 4);
        EXPECT_EQ(record["attempt"], 1);
        EXPECT_EQ(record["outcome"], "completed");
    }
}

// Scans typed ahead (a pipe filled before the station starts) go to the devices given on the command line,
// in the order scanned; those no unit took are named in one line at the end.
TEST_F(Scans, ScansWaitingAtTheStartGoToTheDevicesGivenAndThoseLeftAreNamed) {
    const fs::path fifo = Folder / "scans";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing as well: the scans are in the pipe before the station opens it, and its input
    // does not end while it runs.
    const UniqueFd pipe(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(pipe.IsOpen()) << std::strerror(errno);
    const std::string typed = "KV0001234\nKV0001235\nKV0001236\n";
    ASSERT_EQ(write(pipe.Get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    auto sim = StartSim({"--part", "4139"});
    auto station =
        CliThroughShell("exec < '" + fifo.string() + "';",
                        {"station", "--records", Records.string(), "--timeout", "40", "--scans", "-", Pty});
    Finished result = station->Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    const std::vector<Json> records = RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["unit_serial"], "KV0001234");
    EXPECT_NE(result.Out.find(Pty + " [KV0001234]: completed"), std::string::npos) << result.Out;
    EXPECT_NE(result.Err.find("kvuploader-cli: 2 scans not used: KV0001235, KV0001236\n"), std::string::npos)
        << result.Err;
}

// "Already updated" speaks of this station's own records only, also when another station writes into the
// same records file; a record that names no station (written before records named theirs) is its own.
TEST_F(Scans, OnlyThisStationsRecordsSayThatAUnitWasAlreadyUpdated) {
    const std::string time = RecordTimeText(std::chrono::system_clock::now());
    const auto record = [&](const std::string& station, const std::string& serial) {
        return R"({"time":")" + time + R"(",)" + station + R"("outcome":"completed","unit_serial":")" +
               serial + "\"}\n";
    };
    NotValidated(Records, 3);
    std::ofstream(Records) << record(R"("station":"line3-s2",)", "KV0001235")
                           << record(R"("station":"line3-s1",)", "KV0001236") << record("", "KV0001237");
    const fs::path scans = Folder / "scans.txt";
    std::ofstream(scans) << "KV0001235\nKV0001236\nKV0001237\n";
    auto station = CliThroughShell("exec < '" + scans.string() + "';",
                                   {"station", "--records", Records.string(), "--station", "line3-s1",
                                    "--scans", "-", "--watch", Watched.string()});
    ASSERT_TRUE(station->WaitForError("standard input ended")) << station->Err();
    station->Signal(SIGTERM);
    Finished result = station->Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.Err.find("KV0001235 already updated"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("KV0001236 already updated at "), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("KV0001237 already updated at "), std::string::npos) << result.Err;
}

// A serial scanner on a line of its own, at its own speed: it is never a unit, and with a serial number
// required a receiver plugged in waits for its scan.
TEST_F(Scans, AReceiverWaitsForTheSerialScannersScan) {
    PtyPeer scanner({.HoldSlave = false}); // the station must find the scanner held by nobody
    ChildProcess station(
        CLI_PATH,
        StationArguments({"--units", "1", "--require-serial", "--serial-pattern", "SN-[0-9]+", "--scanner",
                          scanner.SlavePath(), "--scanner-baud", "19200"}),
        Options());
    ASSERT_TRUE(station.WaitForError("watching " + Watched.string())) << station.Err();
    EXPECT_EQ(scanner.Baud(), 19200u);
    fs::create_symlink(scanner.SlavePath(), Watched / "scanner");
    ASSERT_TRUE(station.WaitForError((Watched / "scanner").string() + " is the scanner (" +
                                     scanner.SlavePath() + "); not a unit"))
        << station.Err();

    auto sim = StartSim({"--part", "4139"});
    const fs::path link = Watched / "port0";
    fs::create_symlink(Pty, link);
    ASSERT_TRUE(station.WaitForOutput(link.string() + ": scan the unit's label")) << station.Out();
    const std::string refused = "label\r";
    scanner.Write({reinterpret_cast<const std::uint8_t*>(refused.data()), refused.size()});
    ASSERT_TRUE(station.WaitForError("\"label\" does not match the serial pattern")) << station.Err();
    const std::string label = "SN-42\r\n";
    scanner.Write({reinterpret_cast<const std::uint8_t*>(label.data()), label.size()});
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    Finished result = station.Wait(std::chrono::seconds(60));
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_NE(result.Out.find("SN-42 goes to the unit on " + link.string()), std::string::npos) << result.Out;
    const std::vector<Json> records = RecordLines();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["unit_serial"], "SN-42");
    EXPECT_EQ(records[0]["device"], link.string());
}

// On a terminal the device that waits for its scan, and the scan that waits for the next unit, are drawn
// with the running units; a unit's line names its serial number.
TEST_F(Scans, OnATerminalWhatWaitsIsDrawnWithTheUnits) {
    PtyPeer scanner({.HoldSlave = false});
    std::string command = "stty rows 12 cols 200; exec '" + std::string(CLI_PATH) + "'";
    for (const std::string& argument :
         StationArguments({"--units", "2", "--require-serial", "--scanner", scanner.SlavePath()}))
        command += " '" + argument + "'";
    ChildProcess terminal("/usr/bin/script", {"-qfec", command, "/dev/null"}, Options());
    ASSERT_TRUE(terminal.WaitForOutput("0 completed / 0 failed / 0 running")) << terminal.Out();
    const auto scan = [&](const std::string& text) {
        scanner.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };

    auto first = StartSim({"--part", "4139"});
    fs::create_symlink(Pty, Watched / "port0");
    ASSERT_TRUE(terminal.WaitForOutput((Watched / "port0").string() + "  scan the unit's label"))
        << terminal.Out();
    scan("SN-1\r");
    EXPECT_EQ(first->Wait().ExitCode, 0);
    fs::remove(Watched / "port0");
    scan("SN-2\r");
    ASSERT_TRUE(terminal.WaitForOutput("next unit: SN-2")) << terminal.Out();
    auto second = StartSim({"--part", "4139"});
    fs::create_symlink(Pty, Watched / "port1");
    EXPECT_EQ(second->Wait().ExitCode, 0);

    Finished result = terminal.Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out;
    EXPECT_NE(result.Out.find((Watched / "port0").string() + " [SN-1]  completed"), std::string::npos)
        << result.Out;
    EXPECT_NE(result.Out.find((Watched / "port1").string() + " [SN-2]  completed"), std::string::npos)
        << result.Out;
}

// Scan options that cannot work end the program before anything is opened or written.
TEST_F(Scans, OptionsThatCannotWorkAreRefusedAtTheStart) {
    struct Case {
        std::string Program;
        std::vector<std::string> Arguments;
        std::string Error;
    };
    std::vector<Case> cases = {
        {CLI_PATH,
         {"station", "--records", Records.string(), "--scans", "-", "--serial-pattern", "SN-[0-9",
          "/dev/null"},
         "--serial-pattern: SN-[0-9 is no regular expression ("},
        {CLI_PATH,
         {"station", "--records", Records.string(), "--require-serial", "/dev/null"},
         "--require-serial: give --scans - or --scanner DEVICE to read the labels"},
        {CLI_PATH,
         {"station", "--records", Records.string(), "--scans", "labels.txt", "/dev/null"},
         "--scans"},
        {CLI_PATH,
         {"station", "--records", Records.string(), "--scanner-baud", "9600", "/dev/null"},
         "--scanner"},
        {CLI_PATH,
         {"station", "--records", Records.string(), "--scans", "-", "--scanner", "/dev/null", "/dev/null"},
         "--scanner"},
    };
#ifdef STATION_PATH
    cases.push_back({STATION_PATH,
                     {"--records", Records.string(), "--serial-pattern", "(SN", "/dev/null"},
                     "--serial-pattern: (SN is no regular expression ("});
#endif
    for (const Case& c : cases) {
        ChildProcess program(c.Program, c.Arguments, Options());
        Finished result = program.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << c.Error << result.Err;
        EXPECT_NE(result.Err.find(c.Error), std::string::npos) << result.Err;
        EXPECT_FALSE(fs::exists(Records)) << c.Error;
    }
}

// One scan of 40,000 characters killed a running station (the matcher recursed per character): now it is
// refused unmatched with a line saying so, and the station takes the next scan.
TEST_F(Scans, OneLongScanIsRefusedAndTheStationGoesOn) {
    const fs::path scans = Folder / "scans.txt";
    std::ofstream(scans) << std::string(40000, 'A') << "\nSN1\n";
    auto station = CliThroughShell("exec < '" + scans.string() + "';",
                                   StationArguments({"--serial-pattern", "[A-Z0-9]+", "--scans", "-"}));
    ASSERT_TRUE(station->WaitForError("standard input ended")) << station->Outcome() << station->Err();
    EXPECT_NE(station->Err().find("\"" + std::string(40, 'A') + "...\" is longer than 512 bytes; not taken"),
              std::string::npos)
        << station->Err();
    EXPECT_NE(station->Out().find("SN1 waits for the next unit"), std::string::npos) << station->Out();
    station->Signal(SIGTERM);
    EXPECT_EQ(station->Wait().ExitCode, 128 + SIGTERM);
}

// A stop sent while the station starts (reading a busy day's records) is honoured at once: no unit
// starts, and it ends as a stop. The stop is there before the station's first instruction (blocked and
// pending across its exec), so the test holds on any machine: whatever the start has done by the time it
// looks, it must look, and start nothing after.
TEST_F(Scans, AStopDuringTheStartStartsNoUnit) {
    {
        NotValidated(Records, 1000);
        std::ofstream records(Records);
        const std::string time = RecordTimeText(std::chrono::system_clock::now());
        for (int i = 0; i < 1000; ++i)
            records << R"({"time":")" << time << R"(","outcome":"completed","station":"line3-s)" << i % 40
                    << R"(","unit_serial":"KV)" << i << "\"}\n";
    }
    auto sim = StartSim({"--part", "4139"});
    std::vector<std::string> arguments{"-c",
                                       "import os, signal, sys\n"
                                       "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})\n"
                                       "os.kill(os.getpid(), signal.SIGTERM)\n"
                                       "os.execv(sys.argv[1], sys.argv[1:])\n",
                                       CLI_PATH,
                                       "station",
                                       "--records",
                                       Records.string(),
                                       "--station",
                                       "line3-s1",
                                       "--timeout",
                                       "40",
                                       Pty};
    ChildProcess station("/usr/bin/python3", arguments, Options());
    const Finished result = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 128 + SIGTERM) << station.Outcome() << result.Err;
    EXPECT_EQ(ReadLines(Records).size(), 1000u) << "a unit was started and recorded";
    EXPECT_EQ(result.Out.find(Pty), std::string::npos) << result.Out;
}

// A scanner that cannot be opened ends the station before any unit starts or any record is written.
TEST_F(Scans, AScannerThatCannotBeOpenedEndsTheStation) {
    ChildProcess station(CLI_PATH, StationArguments({"--scanner", (Folder / "ttyUSB9").string()}), Options());
    Finished result = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 3) << result.Err;
    EXPECT_NE(result.Err.find("cannot open the scanner: " + (Folder / "ttyUSB9").string()), std::string::npos)
        << result.Err;
    EXPECT_FALSE(fs::exists(Records));
}

} // namespace
} // namespace kv::test
