// The production station: many simulated receivers updated at once by one kvuploader-cli, each unit
// independent, one JSON record per unit.
#include "EndToEnd.h"
#include "OpenWatch.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

// Fixture for the station tests: simulated receivers started through StartSim are kept in
// Receivers for the test's life. The station is told to write its records to Records() in the
// test's folder, and RecordsByDevice reads them back from there.
class Station : public EndToEnd {
protected:
    // Starts a receiver; returns its terminal.
    std::string AddReceiver(std::vector<std::string> arguments) {
        // Pty is read straight after StartSim, so the terminal returned is the one of the receiver
        // just started; keep the two steps together and in this order.
        Receivers.push_back(StartSim(std::move(arguments)));
        return Pty;
    }

    // Each unit bounded by --timeout near a whole run's length on a loaded machine, so that a broken
    // protocol fails the test in well under a minute.
    std::vector<std::string> StationArguments(std::vector<std::string> extra, int timeout = 40) const {
        // The fixed options come first and the test's own flags and devices follow them. The 40 s
        // default can be lowered by a test that wants a known timeout text; for example 3 gives
        // the detail "no outcome within 3 s".
        std::vector<std::string> arguments{"station", "--records", Records().string(), "--timeout",
                                           std::to_string(timeout)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    fs::path Records() const { return Folder / "records.jsonl"; }

    // Every line of the records file as JSON, by device.
    std::map<std::string, Json> RecordsByDevice() const {
        // Records are keyed by their "device" string, so a later record for the same device
        // replaces an earlier one. Tests that must count lines read the file with ReadLines
        // instead.
        std::map<std::string, Json> records;
        for (const std::string& line : ReadLines(Records())) {
            Json record = Json::parse(line);
            records[record["device"].get<std::string>()] = record;
        }
        return records;
    }

    // The receiver processes, owned here so that tests can wait for them or signal them after
    // AddReceiver returns.
    std::vector<std::unique_ptr<ChildProcess>> Receivers;
};

// Three receivers, each with its own part number, are given as plain device arguments with no
// watched folder, so one station updates all three at once. An exit code of 0 is expected only
// because every unit completes.
TEST_F(Station, ReceiversUpdatedAtOnceAllCompleteWithTheirRecords) {
    std::string single = AddReceiver({"--part", "4139"});
    std::string fast = AddReceiver({"--part", "41S6"});
    std::string twoStage = AddReceiver({"--part", "4933"});
    ChildProcess station(CLI_PATH, StationArguments({single, fast, twoStage}), Options());
    Finished result = station.Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    // Each simulator exits 0 once its own update has completed, which checks the receivers' side
    // of every unit.
    for (auto& receiver : Receivers)
        EXPECT_EQ(receiver->Wait().ExitCode, 0);

    std::map<std::string, Json> records = RecordsByDevice();
    // Exactly three records are expected: one per device and none for anything else.
    ASSERT_EQ(records.size(), 3u) << result.Out;
    const Json& first = records[single];
    EXPECT_EQ(first["tty"], single);
    // The unit is a pty, so its record has no USB details; the field is expected to be null.
    EXPECT_TRUE(first["usb"].is_null());
    EXPECT_EQ(first["part_number"], "4139");
    EXPECT_EQ(first["image"], "ImageQ87B");
    EXPECT_EQ(first["firmware"], "test");
    // 615 blocks of 129 bytes each gives 615 * 129 = 79335 bytes, the figure expected in "bytes".
    EXPECT_EQ(first["bytes"], 615 * 129); // the image's length, segment bytes included
    EXPECT_EQ(first["blocks"], 615);
    EXPECT_EQ(first["outcome"], "completed");
    EXPECT_EQ(first["detail"], "");
    // 64 characters is the length of a SHA-256 digest written in hex.
    EXPECT_EQ(first["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(records[twoStage]["image"], "PXA271+FPGA");
    // A two-stage image counts the blocks of both stages: 3388 + 8006 = 11394.
    EXPECT_EQ(records[twoStage]["blocks"], 3388 + 8006);
    EXPECT_EQ(records[fast]["outcome"], "completed");
    EXPECT_EQ(records[fast]["part_number"], "41S6"); // as reported, not the code it stands for
    // Not a terminal: one line per event.
    EXPECT_NE(result.Out.find(single + ": part number 4139"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(single + ": 50 %"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(single + ": completed"), std::string::npos) << result.Out;
}

TEST_F(Station, AFailingUnitNeverHoldsUpTheOthers) {
    // The first three receivers are set up by the simulator's flags to fail in different ways, and
    // the fourth is healthy. "--stall 2" makes the station give up on a silent receiver after 2 s.
    std::string stalls = AddReceiver({"--part", "Q31A", "--drop-ack", "5"});
    std::string hangsUp = AddReceiver({"--part", "Q31A", "--hangup-after", "20"});
    std::string unknown = AddReceiver({"--part", "ABCD"});
    std::string healthy = AddReceiver({"--part", "4139"});
    ChildProcess station(CLI_PATH, StationArguments({"--stall", "2", stalls, hangsUp, unknown, healthy}),
                         Options());
    Finished result = station.Wait(std::chrono::seconds(60));
    // Exit code 8, because three of the four units fail.
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    // Only the healthy receiver is waited on, since it alone is expected to finish. The others are
    // ended with SIGTERM at the end of the test.
    EXPECT_EQ(Receivers.back()->Wait().ExitCode, 0);

    std::map<std::string, Json> records = RecordsByDevice();
    EXPECT_EQ(records[stalls]["outcome"], "stalled");
    EXPECT_NE(records[stalls]["detail"].get<std::string>().find("at block address 200"), std::string::npos);
    EXPECT_EQ(records[hangsUp]["outcome"], "port-lost");
    // Each thing said once, the unit named by its device and by no COM name of the station's own.
    EXPECT_EQ(records[stalls]["detail"], "no answer from the receiver for 2 s at block address 200");
    EXPECT_NE(
        result.Out.find(stalls + ": stalled: no answer from the receiver for 2 s at block address 200\n"),
        std::string::npos)
        << result.Out;
    // rfind with position 0 tests for a prefix; the block address that follows it is not fixed.
    EXPECT_EQ(
        records[hangsUp]["detail"].get<std::string>().rfind("the device went away at block address ", 0), 0u)
        << records[hangsUp];
    // No COM-style name may appear; units are named only by their device paths.
    EXPECT_EQ(result.Out.find("COM1"), std::string::npos) << result.Out;
    EXPECT_EQ(records[unknown]["outcome"], "no-firmware");
    EXPECT_EQ(records[unknown]["part_number"], "ABCD");
    EXPECT_EQ(records[healthy]["outcome"], "completed");
    for (auto& receiver : Receivers)
        receiver->Signal(SIGTERM);
}

// Every appearance of a device in the watched folder is a unit, and the station ends after the
// number given by --units. The same link name is reused to stand for unplugging the adapter and
// plugging it in again.
TEST_F(Station, AWatchedFolderMakesAUnitOfEveryAppearance) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    const fs::path adapter = watched / "usb-Example_Adapter-if00-port0";
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string(), "--units", "2"}),
                         Options());
    // The links are only made after the station reports that it is watching, so each one is a new
    // appearance.
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    // A device that is no serial port is named, and no unit: it does not count toward --units.
    fs::create_symlink("/dev/null", watched / "null");
    ASSERT_TRUE(station.WaitForError((watched / "null").string() + " is not a serial port; skipped"));
    // Plugged in, updated, pulled out, plugged in again: two units.
    for (int unit = 0; unit < 2; ++unit) {
        std::string pty = AddReceiver({"--part", "4139"});
        // The receiver is waited on before the link is removed, so the first update has finished
        // before the second appearance.
        fs::create_symlink(pty, adapter);
        EXPECT_EQ(Receivers.back()->Wait().ExitCode, 0) << "unit " << unit;
        fs::remove(adapter);
    }
    // A file that is not a device is no unit.
    std::ofstream(watched / "README") << "not a device\n";
    Finished result = station.Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(Records());
    // Both records carry the link's path as their device, since the same name was plugged in
    // twice.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        Json record = Json::parse(line);
        EXPECT_EQ(record["device"], adapter.string());
        EXPECT_EQ(record["outcome"], "completed");
    }
}

// A receiver plugged in before the station started may be half-way through an update, or done: it is named
// in a line of its own (also with --quiet), so that nobody waits for it, and updated once plugged in again.
TEST_F(Station, AReceiverPresentAtStartIsNamedAndUpdatedWhenPluggedInAgain) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    const fs::path adapter = watched / "usb-Example_Adapter-if00-port0";
    const std::string pty = AddReceiver({"--part", "4139"});
    // The link exists before the station starts, so the station sees the receiver as already
    // present.
    fs::create_symlink(pty, adapter);
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string(), "--units", "1", "--quiet"}),
                         Options());
    // This line is expected even with --quiet on.
    ASSERT_TRUE(station.WaitForOutput(adapter.string() +
                                      ": present when the station started: unplug and plug in again to "
                                      "update it\n"));
    // Removing the link and making it again stands for unplugging and plugging in; only this
    // second appearance starts a unit.
    fs::remove(adapter);
    fs::create_symlink(pty, adapter);
    EXPECT_EQ(Receivers.back()->Wait().ExitCode, 0);
    Finished result = station.Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    // Exactly one record, because being present at start made no unit of its own.
    ASSERT_EQ(ReadLines(Records()).size(), 1u);
    EXPECT_EQ(Json::parse(ReadLines(Records())[0])["outcome"], "completed");
}

// SIGINT is sent only after both units have reported their part number, so both are under way when
// it arrives.
TEST_F(Station, CtrlCStopsTheRunsUnderWayAndRecordsThem) {
    std::string first = AddReceiver({"--part", "4139", "--pace"});
    std::string second = AddReceiver({"--part", "4139", "--pace"});
    ChildProcess station(CLI_PATH, StationArguments({first, second}), Options());
    ASSERT_TRUE(station.WaitForOutput(first + ": part number 4139"));
    ASSERT_TRUE(station.WaitForOutput(second + ": part number 4139"));
    station.Signal(SIGINT);
    Finished result = station.Wait(std::chrono::seconds(30));
    // 130 is 128 plus SIGINT's number 2, the shell's usual code for a process ended by Ctrl-C.
    EXPECT_EQ(result.ExitCode, 130) << result.Out << result.Err;
    std::map<std::string, Json> records = RecordsByDevice();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[first]["outcome"], "interrupted");
    EXPECT_EQ(records[second]["outcome"], "interrupted");
    for (auto& receiver : Receivers)
        receiver->Signal(SIGTERM);
}

// Two stations run at the same time, each with its own name and two receivers, and both append to
// one records file. Four lines that all parse as JSON show that no record was lost or mixed up
// with another.
TEST_F(Station, TwoStationsShareOneRecordsFile) {
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int s = 0; s < 2; ++s) {
        std::string a = AddReceiver({"--part", "4139"});
        std::string b = AddReceiver({"--part", "Q31A"});
        // Two stations on one host go by two names.
        stations.push_back(std::make_unique<ChildProcess>(
            CLI_PATH, StationArguments({"--station", "s" + std::to_string(s), a, b}), Options()));
    }
    for (auto& station : stations)
        EXPECT_EQ(station->Wait(std::chrono::seconds(60)).ExitCode, 0);
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_EQ(Json::parse(line)["outcome"], "completed") << line;
}

// The filler line is 4050 + 14 = 4064 bytes, which leaves 32 bytes under the 4096 limit; that is
// too little for a record, so the limit is reached part-way through it.
TEST_F(Station, RecordsThatCannotBeWrittenAreReportedPrintedAndEndTheStationWith8) {
    // A record that does not fit under the file size limit, which is reached within the record.
    const std::string filler = "{\"filler\":\"" + std::string(4050, 'x') + "\"}\n";
    // Records is the path given to the station, Prefix is a command the station runs under, and
    // Reason is the error text expected in the message.
    struct Case {
        std::string Records;
        std::vector<std::string> Prefix; // runs the station
        std::string Reason;
    };
    for (const Case& row :
         {Case{"/dev/full", {}, "No space left on device"},
          Case{Records().string(), {"/usr/bin/prlimit", "--fsize=4096"}, "File too large"}}) {
        if (row.Records == Records().string()) {
            std::ofstream(Records()) << filler;
            NotValidated(Records(), 1);
        }
        std::string pty = AddReceiver({"--part", "4139"});
        // With an empty prefix the first argument is CLI_PATH itself. Otherwise prlimit is the
        // program run, and it is given the rest of the arguments.
        std::vector<std::string> arguments = row.Prefix;
        arguments.insert(arguments.end(),
                         {CLI_PATH, "station", "--records", row.Records, "--timeout", "30", pty});
        ChildProcess station(arguments.front(),
                             std::vector<std::string>(arguments.begin() + 1, arguments.end()), Options());
        Finished result = station.Wait(std::chrono::seconds(60));
        EXPECT_EQ(result.ExitCode, 8) << row.Records << result.Out << result.Err;
        // The unit itself still completes; only writing its record fails.
        EXPECT_NE(result.Out.find(pty + ": completed"), std::string::npos) << result.Out;
        EXPECT_NE(result.Err.find("cannot append to the records file " + row.Records + ": " + row.Reason),
                  std::string::npos)
            << result.Err;
        // The closing message names the device whose record is missing, one unit here.
        EXPECT_NE(result.Err.find("lacks 1 unit(s): " + pty), std::string::npos) << result.Err;
        // The record itself, on stderr, whole.
        std::size_t start = result.Err.find("{\"time\"");
        ASSERT_NE(start, std::string::npos) << result.Err;
        Json record = Json::parse(result.Err.substr(start, result.Err.find('\n', start) - start));
        EXPECT_EQ(record["device"], pty);
        EXPECT_EQ(record["outcome"], "completed");
        if (row.Records == Records().string()) {
            std::ifstream in(Records());
            // The file must still hold only the filler, with no piece of the record appended.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), filler); // nothing cut is left
        }
    }
}

TEST_F(Station, ARecordsFifoWithoutAReaderIsRefusedAtOnceAndOneWithAReaderTakesTheRecords) {
    const std::string fifo = (Folder / "records.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string absent = (Folder / "ttyUSB9").string();
    // With no reader on the fifo, the station must refuse at once with exit code 1; the 10 s wait
    // bounds "at once".
    ChildProcess unread(CLI_PATH, {"station", "--records", fifo, absent}, Options());
    Finished refused = unread.Wait(std::chrono::seconds(10));
    EXPECT_EQ(refused.ExitCode, 1) << refused.Err;
    EXPECT_NE(refused.Err.find("cannot write the records file " + fifo), std::string::npos) << refused.Err;

    // O_NONBLOCK lets the read end open without waiting for a writer. Keeping it open gives the
    // station's write side a reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildProcess station(CLI_PATH, {"station", "--records", fifo, absent}, Options());
    Finished result = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 8) << result.Err; // the unit failed; its record did not
    EXPECT_EQ(result.Err.find("cannot append"), std::string::npos) << result.Err;
    char buffer[4096];
    // A single read of up to 4096 bytes, taken after the station has exited, expects the whole
    // record to be waiting in the pipe.
    ssize_t length = read(reader, buffer, sizeof buffer);
    close(reader);
    ASSERT_GT(length, 0);
    // The whole buffer is parsed as one JSON value, which checks that exactly one record was
    // written.
    Json record = Json::parse(std::string(buffer, static_cast<std::size_t>(length)));
    EXPECT_EQ(record["outcome"], "cannot-open");
    EXPECT_EQ(record["detail"], "no such device (No such file or directory)");
}

TEST_F(Station, WithStandardOutputClosedNothingOfTheConsoleLandsInTheRecords) {
    const std::string absent = (Folder / "ttyUSB9").string();
    // ">&-" closes standard output for the CLI. The next file it opens would then get descriptor
    // 1, so console text could end up in the records; a single record line naming the device shows
    // that none did.
    auto station = CliThroughShell(">&-", StationArguments({absent}, 10));
    Finished result = station->Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 8) << result.Err;
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["device"], absent) << lines[0];
}

TEST_F(Station, ADeviceGivenTwiceIsOneUnitAndARelativePathWorks) {
    std::string pty = AddReceiver({"--part", "4139"});
    // The pty must be under /dev/ for the relative name below to work.
    ASSERT_EQ(pty.rfind("/dev/", 0), 0u);
    // substr(5) drops the 5 characters of "/dev/", so "/dev/pts/3" becomes "pts/3", which resolves
    // from the /dev directory.
    const std::string relative = pty.substr(5);
    const std::string link = (Folder / "receiver").string();
    fs::create_symlink(pty, link);
    // Three names for one node are given: relative, absolute and through a link. The first name
    // given becomes the unit's device, and each of the other two must be reported as that device's
    // duplicate.
    auto station = CliThroughShell("cd /dev &&", StationArguments({relative, pty, link}, 30));
    Finished result = station->Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    EXPECT_EQ(record["device"], relative);
    EXPECT_EQ(record["tty"], pty);
    // The "socket" key must be present with a null value, not left out.
    EXPECT_TRUE(record.contains("socket") && record["socket"].is_null()) << record;
    EXPECT_EQ(record["outcome"], "completed");
    for (const std::string& duplicate : {pty, link})
        EXPECT_NE(result.Err.find(duplicate + " is the device of " + relative), std::string::npos)
            << result.Err;
}

TEST_F(Station, AFailedUnitCountsTowardUnitsAndAWatchedFolderMayComeLater) {
    const fs::path watched = Folder / "serial" / "by-id";
    // The watched folder does not exist yet. The station must wait for it to appear and then watch
    // it.
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string(), "--units", "1"}, 30),
                         Options());
    ASSERT_TRUE(station.WaitForError("waiting for " + watched.string() + " to appear"));
    std::string pty = AddReceiver({"--part", "ABCD"});
    fs::create_directories(watched);
    fs::create_symlink(pty, watched / "usb-Example_Adapter-if00-port0");
    Finished result = station.Wait(std::chrono::seconds(30));
    // The unit fails with no-firmware, yet it still counts toward --units 1, so the station ends,
    // with exit code 8.
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    EXPECT_NE(result.Err.find(watched.string() + " appeared; watching it"), std::string::npos) << result.Err;
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    EXPECT_EQ(record["outcome"], "no-firmware");
    EXPECT_EQ(record["device"], (watched / "usb-Example_Adapter-if00-port0").string());
    EXPECT_EQ(record["tty"], pty); // the node the link leads to
}

TEST_F(Station, ADeviceThatAppearsWhileTheLastUnitRunsIsNotTaken) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    // A 3 s timeout and a silent receiver make the only unit end with "timeout".
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string(), "--units", "1"}, 3),
                         Options());
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    std::string silent = AddReceiver({"--part", "4139", "--silent"});
    fs::create_symlink(silent, watched / "first");
    ASSERT_TRUE(station.WaitForOutput((watched / "first").string() + ": started"));
    std::string late = AddReceiver({"--part", "4139"});
    // The second link appears while the one unit allowed by --units is still running. It must
    // neither be mentioned in the output nor get a record.
    fs::create_symlink(late, watched / "second");
    Finished result = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    EXPECT_EQ(result.Out.find((watched / "second").string()), std::string::npos) << result.Out;
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["outcome"], "timeout");
    EXPECT_EQ(Json::parse(lines[0])["detail"], "no outcome within 3 s");
}

TEST_F(Station, CtrlCEndsAnIdleWatchingStationPromptly) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    // With no --units given, the station watches until it is stopped.
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string()}), Options());
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    station.Signal(SIGINT);
    Finished result = station.Wait(std::chrono::seconds(10));
    // Ctrl-C ends the idle station within the 10 s wait, with code 130 and no records.
    EXPECT_EQ(result.ExitCode, 130) << result.Err;
    EXPECT_TRUE(ReadLines(Records()).empty());
}

TEST_F(Station, CtrlCSaysWhereEachUnitWasLeftAndASecondSignalKeepsTheFirstOnesCode) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    std::string updating = AddReceiver({"--part", "41S6", "--pace"});
    std::string silent = AddReceiver({"--part", "4139", "--silent"});
    ChildProcess station(CLI_PATH, StationArguments({"--watch", watched.string(), updating}, 60), Options());
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    fs::create_symlink(silent, watched / "silent");
    ASSERT_TRUE(station.WaitForOutput((watched / "silent").string() + ": started"));
    // The updating unit must be a quarter through before the signals, so its record can name a
    // partial image. The silent unit has sent no block yet.
    ASSERT_TRUE(station.WaitForOutput(updating + ": 25 %", std::chrono::seconds(40)));
    station.Signal(SIGINT);
    // SIGTERM follows straight after SIGINT, and the exit code must stay SIGINT's 130.
    station.Signal(SIGTERM);
    Finished result = station.Wait(std::chrono::seconds(10));
    EXPECT_EQ(result.ExitCode, 130) << result.Out << result.Err;
    std::map<std::string, Json> records = RecordsByDevice();
    ASSERT_EQ(records.size(), 2u);
    // The detail names where the unit was left, and it must also appear unchanged on the console
    // line for that device.
    const std::string partial = records[updating]["detail"];
    EXPECT_EQ(records[updating]["outcome"], "interrupted");
    EXPECT_EQ(partial.rfind("interrupted at block address ", 0), 0u) << partial;
    EXPECT_NE(partial.find(": the receiver holds a partial image"), std::string::npos) << partial;
    EXPECT_NE(result.Out.find(updating + ": " + partial + "\n"), std::string::npos) << result.Out;
    EXPECT_EQ(records[(watched / "silent").string()]["detail"], "interrupted before any block was sent");
}

TEST_F(Station, AHeldPortIsBusyWithItsHolderAndAnAbsentOneCannotBeOpened) {
    std::string silent = AddReceiver({"--part", "4139", "--silent"});
    // A first station, named "holder", keeps the silent receiver's port open for up to its 30 s
    // timeout.
    ChildProcess holder(CLI_PATH, {"station", "--station", "holder", "--timeout", "30", silent}, Options());
    ASSERT_TRUE(holder.WaitForOutput(silent + ": started"));
    // "started" comes before the unit's own thread opens the port.
    ASSERT_TRUE(Eventually([&] { return HoldsOpen(holder.Id(), silent); }, std::chrono::seconds(20)));
    const std::string absent = (Folder / "ttyUSB9").string();
    ChildProcess station(CLI_PATH, StationArguments({silent, absent}, 10), Options());
    Finished result = station.Wait(std::chrono::seconds(30));
    // The holder is stopped only after the second station has finished, so the port stays held
    // throughout.
    holder.Signal(SIGINT);
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    std::map<std::string, Json> records = RecordsByDevice();
    EXPECT_EQ(records[silent]["outcome"], "busy");
    // The busy detail must name the holding process's program.
    EXPECT_NE(records[silent]["detail"].get<std::string>().find("kvuploader-cli"), std::string::npos)
        << records[silent];
    EXPECT_EQ(records[absent]["outcome"], "cannot-open");
    EXPECT_EQ(records[absent]["detail"], "no such device (No such file or directory)");
    EXPECT_EQ(result.Out.find("COM1"), std::string::npos) << result.Out;
    // The outcome word must not be repeated at the start of the detail.
    EXPECT_EQ(result.Out.find("busy: busy"), std::string::npos) << result.Out;
}

TEST_F(Station, OnATerminalOnlyTheRowsThatFitAreRedrawn) {
    // Eight silent receivers with a 2 s timeout, so every unit ends in "timeout".
    std::vector<std::string> arguments = StationArguments({}, 2);
    for (int unit = 0; unit < 8; ++unit)
        arguments.push_back(AddReceiver({"--part", "4139", "--silent"}));
    // The terminal is set to 6 rows before the CLI replaces the shell; each argument is wrapped in
    // single quotes.
    std::string command = "stty rows 6 cols 200; exec '" + std::string(CLI_PATH) + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    // script runs the command on a pseudo-terminal: -q is quiet, -f flushes, -e returns the
    // command's exit code and -c gives the command. /dev/null takes the typescript.
    ChildProcess terminal("/usr/bin/script", {"-qfec", command, "/dev/null"}, Options());
    Finished result = terminal.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 8) << result.Out;
    EXPECT_NE(result.Out.find("... and 5 more running"), std::string::npos) << result.Out;
    // The cursor never goes up further than the 5 rows above the bottom one.
    for (std::size_t at = result.Out.find("\033["); at != std::string::npos;
         at = result.Out.find("\033[", at + 1)) {
        std::size_t end = result.Out.find_first_not_of("0123456789", at + 2);
        if (end != std::string::npos && result.Out[end] == 'F') {
            EXPECT_LE(std::stoi(result.Out.substr(at + 2, end - at - 2)), 5);
        }
    }
    // Every unit that ended keeps its line.
    for (std::size_t unit = 5; unit < arguments.size(); ++unit)
        EXPECT_NE(result.Out.find(arguments[unit] + "  timeout: no outcome within 2 s"), std::string::npos)
            << arguments[unit];
}

TEST(StationCommandLine, NamesThatAreNoDeviceAndUnwritableRecordsAreRefused) {
    // Each command line must be refused with exit code 1. The cases are: no device at all, names
    // that are no device, --units with a plain device, a records path in a folder that does not
    // exist, and an empty records path.
    for (std::vector<std::string> arguments : {std::vector<std::string>{"station"},
                                               {"station", "COM7", "--device", "x"},
                                               {"station", "--units", "2", "/dev/null"},
                                               {"station", "--records", "/nonexistent/r.jsonl", "/dev/null"},
                                               {"station", "--records", "", "/dev/null"}}) {
        ChildProcess cli(CLI_PATH, arguments);
        Finished result = cli.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << result.Err;
    }
}

} // namespace
} // namespace kv::test
