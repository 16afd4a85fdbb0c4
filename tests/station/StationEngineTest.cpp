// The station engine without a front end: what its observer hears and what it records, with units on
// pseudo-terminals that never answer (stopped by the test) and devices that cannot be opened.
#include "PtyPeer.h"
#include "TempFolder.h"
#include "station/RecordsFile.h"
#include "station/Station.h"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class Recorder final : public StationObserver {
public:
    void OnUnitStarted(const UnitStatus& status) override { Started.push_back(status); }
    void OnUnitChanged(const UnitStatus& status) override { Changed.push_back(status); }
    void OnUnitEnded(const UnitStatus& status, const UnitRecord& record, bool recorded) override {
        Ended.push_back(status);
        Records.push_back(record);
        Recorded.push_back(recorded);
    }
    void OnDeviceRemoved(const std::string& device) override { Removed.push_back(device); }
    void OnNotice(const std::string& text) override { Notices.push_back(text); }

    std::vector<UnitStatus> Started, Changed, Ended;
    std::vector<UnitRecord> Records;
    std::vector<bool> Recorded;
    std::vector<std::string> Removed, Notices;
};

class StationEngine : public ::testing::Test {
protected:
    StationEngine() { EXPECT_TRUE(Records.Open((Folder.Path() / "records.jsonl").string())); }

    // Tends the station until the condition holds; false when it did not within the bound.
    bool TendUntil(const std::function<bool()>& condition,
                   std::chrono::seconds bound = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::vector<pollfd> waits;
            for (int handle : Engine.Handles())
                waits.push_back({handle, POLLIN, 0});
            poll(waits.data(), waits.size(), 100);
            Done = Engine.Tend();
        }
        return true;
    }

    std::vector<Json> RecordLines() const {
        std::vector<Json> lines;
        std::ifstream in(Folder.Path() / "records.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(Json::parse(line));
        return lines;
    }

    TempFolder Folder{"kv-station"};
    RecordsFile Records;
    Recorder Observer;
    Station Engine{StationSettings{}, FirmwareStore::Load(""), &Records, Observer};
    bool Done = false;
};

TEST_F(StationEngine, ADeviceThatCannotBeOpenedEndsAsAFailedUnitWithItsRecord) {
    const std::string absent = (Folder.Path() / "ttyUSB9").string();
    Engine.Add(absent);
    ASSERT_EQ(Observer.Started.size(), 1u);
    EXPECT_EQ(Observer.Started[0].Id, 1);
    EXPECT_EQ(Observer.Started[0].Device, absent);
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::CannotOpen);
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
    const fs::path watched = Folder.Path() / "by-path";
    fs::create_directories(watched);
    ASSERT_TRUE(Engine.Watch(watched.string()));
    PtyPeer receiver;
    const fs::path link = watched / "pci-0000:00:14.0-usb-0:1:1.0-port0";
    fs::create_symlink(receiver.SlavePath(), link);
    std::ofstream(watched / "README") << "not a device\n";
    ASSERT_TRUE(TendUntil([&] { return !Observer.Started.empty(); }));
    EXPECT_EQ(Observer.Started[0].Device, link.string());
    EXPECT_EQ(Observer.Started[0].Tty, receiver.SlavePath());
    EXPECT_FALSE(Done);                            // still watching
    ASSERT_TRUE(receiver.ReadFrame().has_value()); // the handshake goes out on the receiver's line
    Engine.StopAll();
    ASSERT_TRUE(TendUntil([&] { return Done; }));
    ASSERT_EQ(Observer.Ended.size(), 1u);
    EXPECT_EQ(Observer.Ended[0].Outcome, RunOutcome::Interrupted);
    EXPECT_EQ(Observer.Started.size(), 1u);
    std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["tty"], receiver.SlavePath());
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
}

} // namespace
} // namespace kv::test
