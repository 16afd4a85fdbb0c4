// The station engine without a front end: what its observer hears and what it records, with units on
// pseudo-terminals that never answer (stopped by the test) and devices that cannot be opened.
#include "PtyPeer.h"
#include "StationRecorder.h"
#include "TempFolder.h"
#include "delivery/RecordDelivery.h"
#include "records/RecordsFile.h"
#include "records/RecordsRecovery.h"
#include "records/UnitRecord.h"
#include "station/Station.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class StationEngine : public ::testing::Test {
protected:
    StationEngine() { EXPECT_TRUE(Records.Open((Folder.Path() / "records.jsonl").string())); }

    // A station of these settings in place of Engine, for TendUntil; it tells Observer too.
    Station& Use(StationSettings settings) {
        return Custom.emplace(std::move(settings), FirmwareStore::Load(""), &Records, Observer);
    }
    Station& Tended() { return Custom ? *Custom : Engine; }

    // A station of these settings in place of Engine (as Use) that watches Watched.
    ::testing::AssertionResult UseWatching(StationSettings settings) {
        if (Use(std::move(settings)).Watch(Watched.string()).Ok())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "cannot watch " << Watched;
    }

    // Tends the station until the condition holds; false when it did not within the bound.
    bool TendUntil(const std::function<bool()>& condition,
                   std::chrono::seconds bound = std::chrono::seconds(20)) {
        return test::TendUntil(Tended(), condition, bound, Done);
    }

    // Stops every unit and tends the station until it is done; false when it did not end within the bound.
    bool StopAll() {
        Tended().StopAll();
        return TendUntil([&] { return Done; });
    }

    // A new folder in the test's own.
    fs::path NewFolder(const std::string& name) const {
        fs::create_directories(Folder.Path() / name);
        return Folder.Path() / name;
    }

    // Plugs `receiver` into the watched folder as `link` and checks that it starts as the station's one unit,
    // on its link and its line, and that no other starts before every unit is stopped.
    void PlugInTheOneUnit(const PtyPeer& receiver, const fs::path& link) {
        fs::create_symlink(receiver.SlavePath(), link);
        ASSERT_TRUE(TendUntil([&] { return !Observer.Started.empty(); }));
        EXPECT_EQ(Observer.Started[0].Device, link.string());
        EXPECT_EQ(Observer.Started[0].Tty, receiver.SlavePath());
        ASSERT_TRUE(StopAll());
        EXPECT_EQ(Observer.Started.size(), 1u);
    }

    std::vector<Json> RecordLines() const {
        std::vector<Json> lines;
        std::ifstream in(Folder.Path() / "records.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }

    TempFolder Folder{"kv-station"};
    const fs::path Watched = NewFolder("by-id"); // for the tests of a watched folder
    RecordsFile Records;
    StationRecorder Observer;
    Station Engine{StationSettings{}, FirmwareStore::Load(""), &Records, Observer};
    std::optional<Station> Custom;
    bool Done = false;
};

// A record the spool cannot take is still appended, and the unit's end says so, for the window's alarm.
TEST_F(StationEngine, AnEndSaysWhenTheSpoolCouldNotTakeTheRecord) {
    std::ofstream(Folder.Path() / "file") << "x";
    // Nothing listens at the server's address, and the spool's parent is a file.
    RecordDelivery delivery(
        {"", {"http://127.0.0.1:9/records", "", ""}, (Folder.Path() / "file/spool").string()},
        [](const std::string&) {});
    Engine.SetDelivery(&delivery);
    Engine.Add((Folder.Path() / "ttyUSB9").string());
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_FALSE(Observer.Ended[0].Spooled);
    EXPECT_TRUE(Observer.Recorded[0]);
    EXPECT_EQ(RecordLines().size(), 1u);
    EXPECT_EQ(delivery.Finish().Lost, 1);
}

TEST_F(StationEngine, ADeviceThatCannotBeOpenedEndsAsAFailedUnitWithItsRecord) {
    const std::string absent = (Folder.Path() / "ttyUSB9").string();
    Engine.Add(absent);
    ASSERT_EQ(Observer.Started.size(), 1u);
    EXPECT_EQ(Observer.Started[0].Id, 1);
    EXPECT_EQ(Observer.Started[0].Device, absent);
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::CannotOpen);
    // Named by its device, each thing said once.
    EXPECT_EQ(Observer.Ended[0].Detail, "no such device (No such file or directory)");
    EXPECT_TRUE(Observer.Recorded[0]);
    Station::Counts counts = Engine.GetCounts();
    EXPECT_EQ(counts.Completed, 0);
    EXPECT_EQ(counts.Failed, 1);
    EXPECT_EQ(counts.Running, 0);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["device"], absent);
    EXPECT_EQ(lines[0]["outcome"], "cannot-open");
}

TEST_F(StationEngine, AUnitFromTheWatchedFolderRunsOnItsNodeUntilStopped) {
    const fs::path watched = NewFolder("by-path");
    ASSERT_TRUE(Engine.Watch(watched.string()).Ok());
    PtyPeer receiver;
    const fs::path link = watched / "pci-0000:00:14.0-usb-0:1:1.0-port0";
    // As udev makes a link: under a hidden temporary name, seen by the station, then renamed into place.
    const fs::path temporary = watched / ".#pci-0000:00:14.0-usb-0:1:1.0-port0a1b2c3";
    fs::create_symlink(receiver.SlavePath(), temporary);
    std::vector<pollfd> waits;
    for (int handle : Engine.Handles())
        waits.push_back({handle, POLLIN, 0});
    ASSERT_GT(poll(waits.data(), waits.size(), 5000), 0);
    Done = Engine.Tend();
    EXPECT_TRUE(Observer.Started.empty()) << "a temporary name is no unit";
    fs::rename(temporary, link);
    std::ofstream(watched / "README") << "not a device\n";
    ASSERT_TRUE(TendUntil([&] { return !Observer.Started.empty(); }));
    EXPECT_EQ(Observer.Started[0].Device, link.string());
    EXPECT_EQ(Observer.Started[0].Tty, receiver.SlavePath());
    EXPECT_FALSE(Done);                            // still watching
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // the handshake goes out on the receiver's line
    ASSERT_TRUE(StopAll());
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::Interrupted);
    EXPECT_EQ(Observer.Ended[0].Detail, "interrupted before any block was sent");
    EXPECT_EQ(Observer.Started.size(), 1u);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tty"], receiver.SlavePath());
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
}

// logrotate's `create` (or an operator's mv) during a run: the next record goes to a new file at the
// records path, and the unit under way keeps its intent where a recovery of that path looks.
TEST_F(StationEngine, ARecordsFileMovedAwayDuringARunIsFollowedToANewFileAtItsPath) {
    const fs::path records = Folder.Path() / "records.jsonl";
    Station& station = Use(StationSettings{}); // made when the records file is open: with intents
    station.Add((Folder.Path() / "ttyUSB9").string());
    ASSERT_TRUE(TendUntil([&] { return Observer.Ended.size() == 1; }));
    PtyPeer receiver;
    station.Add(receiver.SlavePath());
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // under way
    fs::rename(records, Folder.Path() / "records.jsonl.1");
    EXPECT_EQ(
        std::distance(fs::directory_iterator(IntentFolderOf(records.string())), fs::directory_iterator()), 1);
    station.StopAll();
    ASSERT_TRUE(TendUntil([&] { return Observer.Ended.size() == 2; }));
    ASSERT_EQ(Observer.Recorded.size(), 2u);
    EXPECT_TRUE(Observer.Recorded[1]);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tty"], receiver.SlavePath());
    std::ifstream rotated(Folder.Path() / "records.jsonl.1");
    std::string first;
    ASSERT_TRUE(std::getline(rotated, first));
    EXPECT_EQ(Json::parse(first)["outcome"], "cannot-open");
    EXPECT_FALSE(std::getline(rotated, first));
    EXPECT_TRUE(fs::is_empty(IntentFolderOf(records.string())));
}

// Whoever lets a station go while a unit is under way (a window closing, an early return), the unit ends
// as interrupted with its record.
TEST_F(StationEngine, AStationLetGoMidRunRecordsTheUnitsUnderWay) {
    PtyPeer receiver;
    Station& station = Use(StationSettings{});
    station.Add(receiver.SlavePath());
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // the unit is handshaking
    Custom.reset();
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::Interrupted);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
}

TEST_F(StationEngine, AUnitNamesItsSocketWhereTheAdapterHasOne) {
    const fs::path byPath = NewFolder("by-path");
    PtyPeer onHub, elsewhere;
    fs::create_symlink(onHub.SlavePath(), byPath / "pci-0000:00:14.0-usbv2-0:1.2:1.0-port0");
    fs::create_symlink(onHub.SlavePath(), byPath / "pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    StationRecorder observer;
    StationSettings settings;
    settings.SocketFolder = byPath.string();
    Station engine(settings, FirmwareStore::Load(""), &Records, observer);
    engine.Add(onHub.SlavePath());
    engine.Add(elsewhere.SlavePath());
    ASSERT_EQ(observer.Started.size(), 2u);
    EXPECT_EQ(observer.Started[0].Socket, "pci-0000:00:14.0-usb-0:1.2:1.0-port0");
    EXPECT_EQ(observer.Started[1].Socket, "");
    engine.StopAll();
    while (!engine.Tend())
        poll(nullptr, 0, 10);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 2u);
    for (const Json& line : lines)
        if (line["tty"] == onHub.SlavePath())
            EXPECT_EQ(line["socket"], "pci-0000:00:14.0-usb-0:1.2:1.0-port0");
        else
            EXPECT_TRUE(line["socket"].is_null()) << line;
}

TEST_F(StationEngine, ADeviceGivenTwiceIsOneUnitAndTheDuplicateIsNamed) {
    PtyPeer receiver;
    const fs::path link = Folder.Path() / "receiver";
    fs::create_symlink(receiver.SlavePath(), link);
    Engine.Add(receiver.SlavePath());
    Engine.Add(link.string());
    Engine.Add("COM4", receiver.SlavePath());
    ASSERT_EQ(Observer.Started.size(), 1u);
    ASSERT_EQ(Observer.Notices.size(), 2u);
    EXPECT_NE(Observer.Notices[0].find(link.string()), std::string::npos) << Observer.Notices[0];
    EXPECT_NE(Observer.Notices[1].find("COM4"), std::string::npos) << Observer.Notices[1];
    ASSERT_TRUE(StopAll());
    EXPECT_EQ(RecordLines().size(), 1u);
    EXPECT_EQ(Engine.GetCounts().Failed, 1);
}

TEST_F(StationEngine, TheWatchWaitsForItsFolderAndFollowsItWhenItIsMadeAgain) {
    const fs::path serial = Folder.Path() / "serial";
    const fs::path watched = serial / "by-path";
    ASSERT_TRUE(Engine.Watch(watched.string()).Ok());
    ASSERT_EQ(Observer.Notices.size(), 1u);
    EXPECT_EQ(Observer.Notices[0], "waiting for " + watched.string() + " to appear");

    // udev makes the folder with the first adapter's link in it.
    PtyPeer first, second;
    fs::create_directories(serial / "tmp");
    fs::create_symlink(first.SlavePath(), serial / "tmp" / "port0");
    fs::rename(serial / "tmp", watched);
    ASSERT_TRUE(TendUntil([&] { return Observer.Started.size() == 1; }));
    EXPECT_EQ(Observer.Notices.back(), watched.string() + " appeared; watching it");
    EXPECT_EQ(Observer.Started[0].Device, (watched / "port0").string());

    // ... and removes it with the last one.
    fs::remove_all(watched);
    ASSERT_TRUE(TendUntil([&] { return !Observer.Removed.empty() && Observer.Notices.size() == 3; }));
    EXPECT_EQ(Observer.Removed[0], (watched / "port0").string());
    EXPECT_EQ(Observer.Notices[2], "waiting for " + watched.string() + " to appear");

    fs::create_directories(watched);
    ASSERT_TRUE(TendUntil([&] { return Observer.Notices.size() == 4; }));
    fs::create_symlink(second.SlavePath(), watched / "port1");
    ASSERT_TRUE(TendUntil([&] { return Observer.Started.size() == 2; }));
    EXPECT_EQ(Observer.Started[1].Tty, second.SlavePath());
    ASSERT_TRUE(StopAll());
    EXPECT_EQ(Observer.Notices.size(), 4u);
    // The devices of a folder that appears later are new units, not devices present at start.
    EXPECT_TRUE(Observer.Present.empty());
}

// Paused, a receiver plugged in waits and starts when new units are taken again; one unplugged while it
// waits is gone.
TEST_F(StationEngine, ADeviceAppearingWhilePausedWaitsAndStartsOnResume) {
    ASSERT_TRUE(Engine.Watch(Watched.string()).Ok());
    Engine.SetTakingNewUnits(false);
    PtyPeer receiver, pulled;
    fs::create_symlink(receiver.SlavePath(), Watched / "port0");
    fs::create_symlink(pulled.SlavePath(), Watched / "port1");
    ASSERT_TRUE(TendUntil([&] { return Observer.Waiting.size() == 2; }));
    using Heard = std::pair<std::string, WaitReason>;
    EXPECT_EQ(Observer.Waiting[0], Heard((Watched / "port0").string(), WaitReason::Paused));
    EXPECT_EQ(Observer.Waiting[1], Heard((Watched / "port1").string(), WaitReason::Paused));
    EXPECT_TRUE(Observer.Started.empty());
    fs::remove(Watched / "port1");
    ASSERT_TRUE(TendUntil([&] { return !Observer.Removed.empty(); }));
    EXPECT_EQ(Observer.Removed[0], (Watched / "port1").string());
    Engine.SetTakingNewUnits(true);
    ASSERT_EQ(Observer.Started.size(), 1u);
    EXPECT_EQ(Observer.Started[0].Device, (Watched / "port0").string());
    EXPECT_EQ(Observer.Started[0].Tty, receiver.SlavePath());
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // the handshake goes out on the receiver's line
    ASSERT_TRUE(StopAll());
    EXPECT_EQ(Observer.Started.size(), 1u);
}

// A receiver plugged in before may be half-way through an update or done: it is named, so that nobody
// waits for it, and is no unit.
TEST_F(StationEngine, ReceiversPresentWhenTheWatchStartsAreNoUnitsOnlyLaterOnesAre) {
    PtyPeer before, after;
    fs::create_symlink(before.SlavePath(), Watched / "port0");
    fs::create_symlink("/dev/null", Watched / "null");
    ASSERT_TRUE(Engine.Watch(Watched.string()).Ok());
    EXPECT_EQ(Observer.Present, std::vector<std::string>{(Watched / "port0").string()});
    PlugInTheOneUnit(after, Watched / "port1");
}

TEST_F(StationEngine, OnlySerialPortsInTheWatchedFolderAreUnits) {
    StationSettings settings;
    settings.Units = 1;
    ASSERT_TRUE(UseWatching(settings));
    std::ofstream(Folder.Path() / "notes.txt") << "not a device\n";
    const std::string others[] = {"/dev/null", "/dev/tty", (Folder.Path() / "notes.txt").string()};
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < std::size(others); ++i) {
        const fs::path link = Watched / ("other" + std::to_string(i));
        fs::create_symlink(others[i], link);
        expected.push_back(link.string() + " is not a serial port; skipped");
    }
    ASSERT_TRUE(TendUntil([&] { return Observer.Notices.size() >= expected.size(); }));
    EXPECT_EQ(Observer.Notices, expected);
    // None of them counted toward the one unit: a receiver that comes after is that unit.
    PtyPeer receiver;
    PlugInTheOneUnit(receiver, Watched / "port0");
}

TEST_F(StationEngine, AReceiverPluggedStraightBackOnItsNodeIsANewUnit) {
    // The receiver never answers, so its unit ends by the time-out and wakes the station only then.
    StationSettings settings;
    settings.TimeoutSeconds = 1;
    ASSERT_TRUE(UseWatching(settings));
    PtyPeer receiver;
    const fs::path link = Watched / "port0";
    fs::create_symlink(receiver.SlavePath(), link);
    ASSERT_TRUE(TendUntil([&] { return Observer.Started.size() == 1; }));
    // Unplugged and plugged back in on the same node; the station tends both once the unit has ended.
    fs::remove(link);
    fs::create_symlink(receiver.SlavePath(), link);
    pollfd wake{Tended().Handles().front(), POLLIN, 0}; // the station's own wake comes first; the watch after
    ASSERT_EQ(poll(&wake, 1, 20000), 1) << "the unit did not end";
    ASSERT_TRUE(TendUntil([&] { return Observer.Started.size() == 2 || !Observer.Notices.empty(); }));
    EXPECT_EQ(Observer.Notices, std::vector<std::string>{});
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::Timeout);
    ASSERT_EQ(Observer.Started.size(), 2u);
    EXPECT_EQ(Observer.Started[1].Tty, receiver.SlavePath());
    EXPECT_EQ(Observer.Started[1].Attempt, 2);
    ASSERT_TRUE(StopAll());
}

TEST_F(StationEngine, AttemptsCountPerSocketWhateverNodeTheReceiverComesBackOn) {
    // The same socket under another node (a renumbered ttyUSB, a swapped adapter) is the same place; a
    // device without a socket counts on its own.
    const fs::path byPath = NewFolder("by-path");
    const fs::path socket = byPath / "pci-0000:00:14.0-usb-0:1.2:1.0-port0";
    PtyPeer first, renumbered, loose;
    StationSettings settings;
    settings.SocketFolder = byPath.string();
    Station& engine = Use(settings);
    fs::create_symlink(first.SlavePath(), socket);
    engine.Add(first.SlavePath());
    fs::remove(socket);
    fs::create_symlink(renumbered.SlavePath(), socket);
    engine.Add(renumbered.SlavePath());
    engine.Add(loose.SlavePath());
    ASSERT_EQ(Observer.Started.size(), 3u);
    EXPECT_EQ(Observer.Started[1].Socket, socket.filename().string());
    const int attempts[] = {1, 2, 1};
    for (std::size_t i = 0; i < std::size(attempts); ++i)
        EXPECT_EQ(Observer.Started[i].Attempt, attempts[i]) << Observer.Started[i].Tty;
    ASSERT_TRUE(StopAll());
    for (const Json& line : RecordLines())
        EXPECT_EQ(line["attempt"], line["tty"] == renumbered.SlavePath() ? 2 : 1) << line;
}

// Scans wait in a queue, each for the next unit that starts; a unit with none has no serial number.
TEST_F(StationEngine, ScansGoToTheUnitsThatStartNextInTheirOrder) {
    EXPECT_EQ(Engine.Scan("SN-1\r\n").Verdict, ScanVerdict::Accepted);
    EXPECT_EQ(Engine.Scan("SN-2").Verdict, ScanVerdict::Accepted);
    ASSERT_FALSE(Observer.Scans.empty());
    EXPECT_EQ(Observer.Scans.back(), (std::vector<std::string>{"SN-1", "SN-2"}));
    const std::string devices[] = {(Folder.Path() / "ttyUSB7").string(), (Folder.Path() / "ttyUSB8").string(),
                                   (Folder.Path() / "ttyUSB9").string()};
    for (const std::string& device : devices)
        Engine.Add(device);
    ASSERT_EQ(Observer.Started.size(), 3u);
    EXPECT_EQ(Observer.Started[0].UnitSerial, "SN-1");
    EXPECT_EQ(Observer.Started[1].UnitSerial, "SN-2");
    EXPECT_EQ(Observer.Started[2].UnitSerial, "");
    EXPECT_TRUE(Observer.Scans.back().empty());
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    std::map<std::string, Json> records;
    for (const Json& line : RecordLines())
        records[line["device"].get<std::string>()] = line;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[devices[0]]["unit_serial"], "SN-1");
    EXPECT_EQ(records[devices[1]]["unit_serial"], "SN-2");
    EXPECT_TRUE(records[devices[2]]["unit_serial"].is_null());
    EXPECT_EQ(records[devices[0]]["schema"], 4);
}

// With a serial number required, a device waits for its scan (the station is not done meanwhile); a scan
// that the pattern refuses starts nothing.
TEST_F(StationEngine, WithASerialRequiredADeviceWaitsForItsScan) {
    StationSettings settings;
    settings.RequireSerial = true;
    settings.SerialPattern = "SN-[0-9]+";
    Station& engine = Use(settings);
    PtyPeer receiver;
    engine.Add(receiver.SlavePath());
    EXPECT_TRUE(Observer.Started.empty());
    using Heard = std::pair<std::string, WaitReason>;
    EXPECT_EQ(Observer.Waiting, std::vector<Heard>{Heard(receiver.SlavePath(), WaitReason::NeedsScan)});
    EXPECT_FALSE(engine.Tend());
    EXPECT_EQ(engine.Scan("label").Verdict, ScanVerdict::Refused);
    EXPECT_TRUE(Observer.Started.empty());
    const ScanResult taken = engine.Scan("SN-7");
    EXPECT_EQ(taken.Verdict, ScanVerdict::Accepted);
    EXPECT_EQ(taken.Message, "SN-7 goes to the unit on " + receiver.SlavePath());
    ASSERT_EQ(Observer.Started.size(), 1u);
    EXPECT_EQ(Observer.Started[0].UnitSerial, "SN-7");
    EXPECT_EQ(Observer.Started[0].Tty, receiver.SlavePath());
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // the handshake goes out on the receiver's line
    ASSERT_TRUE(StopAll());
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["unit_serial"], "SN-7");
}

// Paused and needing a scan, a device says why it waits as that changes; a stop lets it go.
TEST_F(StationEngine, AWaitingDeviceIsToldEachReasonAndLetGoByAStop) {
    StationSettings settings;
    settings.RequireSerial = true;
    Station& engine = Use(settings);
    engine.SetTakingNewUnits(false);
    const std::string device = (Folder.Path() / "ttyUSB9").string();
    engine.Add(device);
    EXPECT_EQ(engine.Scan("SN-1").Verdict, ScanVerdict::Accepted); // paused: the scan waits too
    engine.ClearScans();
    EXPECT_TRUE(Observer.Scans.back().empty());
    engine.SetTakingNewUnits(true);
    using Heard = std::pair<std::string, WaitReason>;
    EXPECT_EQ(Observer.Waiting,
              (std::vector<Heard>{{device, WaitReason::Paused}, {device, WaitReason::NeedsScan}}));
    EXPECT_TRUE(Observer.Started.empty());
    ASSERT_TRUE(StopAll());
    EXPECT_EQ(Observer.Notices,
              std::vector<std::string>{device + " waited and is not updated: the station is stopping"});
    EXPECT_TRUE(RecordLines().empty());
}

// A unit scanned again is its next attempt wherever it is plugged in; a unit without a scan counts on its
// device.
TEST_F(StationEngine, AttemptsCountPerSerialNumberWhereThereIsOne) {
    const std::string first = (Folder.Path() / "ttyUSB7").string(),
                      second = (Folder.Path() / "ttyUSB8").string();
    const std::pair<std::string, std::string> units[] = {
        {"SN-1", first}, {"SN-2", first}, {"SN-1", second}, {"", first}};
    for (const auto& [serial, device] : units) {
        if (!serial.empty())
            (void)Engine.Scan(serial);
        Engine.Add(device);
        Done = false;
        ASSERT_TRUE(TendUntil([&] { return Done; })) << serial << " on " << device;
    }
    ASSERT_EQ(Observer.Started.size(), 4u);
    const int attempts[] = {1, 1, 2, 3};
    for (std::size_t i = 0; i < std::size(attempts); ++i)
        EXPECT_EQ(Observer.Started[i].Attempt, attempts[i]) << i;
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2]["attempt"], 2);
    EXPECT_EQ(lines[2]["unit_serial"], "SN-1");
}

// What the records file says of today is read at the start and kept up to date as units end.
TEST_F(StationEngine, AUnitCompletedTodayOnThisStationIsWarnedOfUntilItsNextRecord) {
    std::ofstream(Folder.Path() / "records.jsonl")
        << R"({"time":")" << RecordTimeText(std::chrono::system_clock::now())
        << R"(","outcome":"completed","unit_serial":"SN-5"})"
        << "\n";
    StationSettings settings;
    Station& engine = Use(settings);
    const ScanResult again = engine.Scan("SN-5");
    EXPECT_EQ(again.Verdict, ScanVerdict::AlreadyUpdated);
    EXPECT_NE(again.Message.find(" on this station"), std::string::npos) << again.Message;
    engine.Add((Folder.Path() / "ttyUSB9").string()); // it fails this time
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    EXPECT_EQ(engine.Scan("SN-5").Verdict, ScanVerdict::Accepted);
}

// A serial scanner's device is never a unit, also when it appears in the watched folder.
TEST_F(StationEngine, TheScannerIsNoUnit) {
    PtyPeer scanner, receiver;
    StationSettings settings;
    settings.Scanner = scanner.SlavePath();
    ASSERT_TRUE(UseWatching(settings));
    fs::create_symlink(scanner.SlavePath(), Watched / "scanner");
    ASSERT_TRUE(TendUntil([&] { return !Observer.Notices.empty(); }));
    EXPECT_EQ(Observer.Notices[0],
              (Watched / "scanner").string() + " is the scanner (" + scanner.SlavePath() + "); not a unit");
    PlugInTheOneUnit(receiver, Watched / "receiver");
}

// The records file takes a record whole or not at all, and says why not.
TEST(RecordsFile, ARecordThatCannotBeWrittenFailsWithItsReason) {
    RecordsFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    UnitRecord record;
    record.Device = "/dev/ttyUSB0";
    record.Outcome = "completed";
    const OsResult appended = full.Append(record);
    EXPECT_FALSE(appended);
    EXPECT_EQ(appended.Error, ENOSPC);
}

// Moved (logrotate's `create` makes the new file before the next record, mv does not) or removed: the
// record goes to the file the path names then, created with the old one's permissions when missing.
TEST(RecordsFile, ARecordGoesToTheFileThePathNamesNow) {
    struct Case {
        const char* Name;
        bool CreatedBeforeTheRecord;
    };
    for (const Case& c : {Case{"moved and none made", false}, Case{"moved and a new one made", true}}) {
        SCOPED_TRACE(c.Name);
        TempFolder folder("kv-records");
        const fs::path path = folder.Path() / "records.jsonl";
        RecordsFile records;
        ASSERT_TRUE(records.Open(path.string()));
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        UnitRecord record;
        record.Device = "/dev/ttyUSB0";
        record.Outcome = "completed";
        ASSERT_TRUE(records.Append(record));
        const std::string first = RecordLine(record);
        fs::rename(path, folder.Path() / "records.jsonl.1");
        if (c.CreatedBeforeTheRecord)
            std::ofstream{path};
        record.Device = "/dev/ttyUSB1";
        ASSERT_TRUE(records.Append(record));
        ASSERT_TRUE(records.Append(record));
        std::ifstream now(path);
        std::string line;
        std::vector<std::string> lines;
        while (std::getline(now, line))
            lines.push_back(line + "\n");
        EXPECT_EQ(lines, std::vector<std::string>(2, RecordLine(record)));
        std::ifstream rotated(folder.Path() / "records.jsonl.1");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(rotated), {}), first);
        if (!c.CreatedBeforeTheRecord) {
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
    }
}

TEST(RecordsFile, AFifoWithoutAReaderFailsAtOnceAndOneWithAReaderTakesRecords) {
    TempFolder folder("kv-records");
    const std::string fifo = (folder.Path() / "records").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RecordsFile unread;
    const OsResult opened = unread.Open(fifo);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.Error, ENXIO);

    UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    RecordsFile withReader;
    ASSERT_TRUE(withReader.Open(fifo));
    UnitRecord record;
    record.Device = "/dev/ttyUSB0";
    record.Outcome = "completed";
    EXPECT_TRUE(withReader.Append(record)); // no disk to flush a FIFO to, and no error for it
    char line[4096];
    ssize_t length = ::read(reader.Get(), line, sizeof line);
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::string(line, static_cast<std::size_t>(length)), RecordLine(record));
}

// A unit under way has its intent file, locked, so a recovery beside the running station leaves it alone;
// once the unit's record is in the file the intent is gone, and the record carries the intent's id.
TEST_F(StationEngine, AUnitUnderWayHasAnIntentThatARecoveryLeavesAloneUntilItsRecordIsWritten) {
    PtyPeer receiver;
    Use(StationSettings{}).Add(receiver.SlavePath()); // made with the records file open
    ASSERT_TRUE(receiver.ReadFrame().has_value());    // the unit is handshaking
    const fs::path intents = IntentFolderOf(Records.Path());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(intents))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".intent");
    RecordsFile beside; // as another station sharing the file, or records push, would recover
    ASSERT_TRUE(beside.Open(Records.Path()));
    EXPECT_TRUE(RecoverUnits(beside, {}).empty());
    EXPECT_TRUE(RecordLines().empty());

    ASSERT_TRUE(StopAll());
    const std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
    EXPECT_EQ(files[0].stem(), lines[0]["record_id"].get<std::string>());
    EXPECT_TRUE(fs::is_empty(intents));
}

// A records file that refuses a record (a FIFO whose reader went): the engine holds the record, counts the
// unit as failed, makes new units wait, and appends the held record, in order, once the file takes records.
TEST_F(StationEngine, ARefusedRecordIsHeldNewUnitsWaitAndItIsWrittenOnceTheFileTakesRecords) {
    const fs::path fifo = Folder.Path() / "records.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto ignored = std::signal(SIGPIPE, SIG_IGN); // a write with no reader fails with EPIPE
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    RecordsFile refusing;
    ASSERT_TRUE(refusing.Open(fifo.string()));
    close(reader);
    StationSettings settings;
    Station& station = Custom.emplace(settings, FirmwareStore::Load(""), &refusing, Observer);
    const std::string first = (Folder.Path() / "ttyUSB8").string(),
                      second = (Folder.Path() / "ttyUSB9").string();
    station.Add(first); // no such device: it ends at once
    ASSERT_TRUE(TendUntil([&] { return Observer.Ended.size() == 1; }));
    EXPECT_FALSE(Observer.Recorded[0]);
    EXPECT_EQ(station.GetCounts().Failed, 1);
    EXPECT_EQ(station.GetCounts().Unwritten, 1);
    ASSERT_FALSE(Observer.Counts.empty());
    EXPECT_EQ(Observer.Counts.back().Failed, 1);
    ASSERT_EQ(station.UnwrittenRecords().size(), 1u);
    EXPECT_EQ(station.UnwrittenRecords()[0].Device, first);

    station.Add(second);
    ASSERT_EQ(Observer.Waiting.size(), 1u);
    EXPECT_EQ(Observer.Waiting[0], std::make_pair(second, WaitReason::RecordsRefused));
    EXPECT_EQ(Observer.Started.size(), 1u);

    reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(TendUntil([&] { return Observer.Ended.size() == 2; }));
    EXPECT_TRUE(Observer.Recorded[1]);
    EXPECT_TRUE(station.UnwrittenRecords().empty());
    char buffer[8192];
    const ssize_t got = read(reader, buffer, sizeof buffer);
    close(reader);
    std::signal(SIGPIPE, ignored);
    ASSERT_GT(got, 0);
    std::vector<std::string> devices;
    std::istringstream lines(std::string(buffer, static_cast<std::size_t>(got)));
    for (std::string line; std::getline(lines, line);)
        devices.push_back(Json::parse(line)["device"]);
    EXPECT_EQ(devices, (std::vector<std::string>{first, second}));
    EXPECT_EQ(station.GetCounts().Failed, 2);
    // The view of the held unit hears that its record is in the file now.
    EXPECT_EQ(Observer.HeldWritten, std::vector<std::string>{first});
}

// No unit starts without its intent: while it cannot be written, the device waits as for a records file
// that takes no records, and the unit starts once it can be (tried every 2 s).
TEST_F(StationEngine, AUnitWhoseIntentCannotBeWrittenWaitsUntilItCan) {
    const fs::path intents = IntentFolderOf(Records.Path());
    std::ofstream(intents) << "a file where the intents' folder belongs";
    Station& station = Use(StationSettings{});
    const std::string device = (Folder.Path() / "ttyUSB9").string(); // no such device: it ends at once
    station.Add(device);
    EXPECT_TRUE(Observer.Started.empty());
    ASSERT_EQ(Observer.Waiting.size(), 1u);
    EXPECT_EQ(Observer.Waiting[0], std::make_pair(device, WaitReason::RecordsRefused));
    ASSERT_EQ(Observer.Notices.size(), 1u);
    EXPECT_EQ(Observer.Notices[0].rfind("cannot write the intent of the unit on " + device, 0), 0u)
        << Observer.Notices[0];
    fs::remove(intents);
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    ASSERT_EQ(Observer.Started.size(), 1u);
    const std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["device"], device);
}

} // namespace
} // namespace kv::test
