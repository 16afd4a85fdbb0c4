// Live events: where they go (a file appended to, a FIFO only with its reader, a reader that goes away or
// stops taking lines), and what the station's decorator tells of what its front end hears.
#include "station/LiveEvents.h"

#include "StationRecorder.h"
#include "TempFolder.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::test {
namespace {

using Json = nlohmann::json;

std::vector<Json> EventsIn(const std::filesystem::path& file) {
    std::vector<Json> events;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        events.push_back(Json::parse(line));
    return events;
}

// As the programs do: a closed pipe is an EPIPE, not the end of the process.
class EventsOutputTest : public ::testing::Test {
protected:
    EventsOutputTest() { std::signal(SIGPIPE, SIG_IGN); }
    ~EventsOutputTest() override { std::signal(SIGPIPE, SIG_DFL); }
    TempFolder Folder{"kv-events"};
};

TEST_F(EventsOutputTest, AFileIsAppendedToLineByLine) {
    const auto file = Folder.Path() / "events.jsonl";
    std::ofstream(file) << "{\"event\":\"earlier\"}\n";
    EventsOutput output;
    ASSERT_EQ(output.Open(file.string()), "");
    EXPECT_EQ(output.Write("{\"event\":\"a\"}"), "");
    EXPECT_EQ(output.Write("{\"event\":\"b\"}"), "");
    const std::vector<Json> events = EventsIn(file);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["event"], "b");
    EXPECT_NE(output.Open((Folder.Path() / "none" / "events.jsonl").string()).find("cannot write"),
              std::string::npos);
}

// Opened without its reader, a FIFO would hold the start in open(), and events told to nobody are lost:
// it is refused at once.
TEST_F(EventsOutputTest, AFifoWithoutAReaderIsRefusedAtOnce) {
    const auto fifo = Folder.Path() / "events.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EventsOutput output;
    EXPECT_EQ(output.Open(fifo.string()),
              "--events: " + fifo.string() + " is a FIFO that no reader has open; start the reader first");
    EXPECT_FALSE(output.IsOpen());
}

// A reader that goes away, or one that takes nothing for 2 s, stops the events, said once; the writer goes
// on as if nothing happened.
TEST_F(EventsOutputTest, AReaderThatGoesAwayOrTakesNothingStopsTheEventsSaidOnce) {
    const auto fifo = Folder.Path() / "events.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool readerLeaves : {true, false}) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        EventsOutput output;
        ASSERT_EQ(output.Open(fifo.string()), "");
        EXPECT_EQ(output.Write("{\"event\":\"first\"}"), "");
        char taken[64] = {};
        EXPECT_EQ(read(reader, taken, sizeof taken), 18);
        if (readerLeaves)
            close(reader);
        // Far more than the pipe holds, for the reader that stays and takes nothing.
        std::string warning;
        const std::string line(4000, ' ');
        for (int i = 0; i < 40 && warning.empty(); ++i)
            warning = output.Write(line);
        EXPECT_EQ(warning, (readerLeaves ? "the events reader went away"
                                         : "the events reader has taken nothing for 2 s") +
                               std::string(" (") + fifo.string() + "): no more events are written");
        EXPECT_FALSE(output.IsOpen());
        EXPECT_EQ(output.Write(line), "");
        if (!readerLeaves)
            close(reader);
    }
}

// The decorator hands every call on and tells each unit's events once: its identity, the line's answer,
// progress at each 5 % (a restarted image from its start again), its end with its record.
TEST_F(EventsOutputTest, TheStationsEventsFollowWhatItsFrontEndHears) {
    const auto file = Folder.Path() / "events.jsonl";
    EventsOutput output;
    ASSERT_EQ(output.Open(file.string()), "");
    StationRecorder front;
    const RecordIdentity identity =
        MakeRecordIdentity("line3-s1", "kvuploader-cli 6", "Ann Li", std::nullopt);
    {
        StationEvents events(front, output, identity);
        UnitStatus unit;
        unit.Id = 1;
        unit.RecordId = "3f6c0b8e-5d2a-4c1e-9b7f-2a8d6e4c1f05";
        unit.Device = "/dev/ttyUSB3";
        unit.Tty = "/dev/ttyUSB3";
        events.OnUnitStarted(unit);
        unit.PartNumber = "4139";
        unit.Image = "ImageQ87B";
        events.OnUnitChanged(unit);
        unit.RouteCheck = RouteAnswer{RouteResult::Allowed, "", 0.25, true};
        events.OnUnitChanged(unit);
        unit.Upper = 1000;
        for (std::uint32_t position : {0u, 10u, 49u, 50u, 60u, 120u, 260u, 10u, 55u, 1000u}) {
            unit.Position = position;
            events.OnUnitChanged(unit);
        }
        events.OnDeviceWaiting("/dev/ttyUSB4", WaitReason::NeedsScan);
        events.OnReloaded(ReloadNews{});
        unit.Outcome = RunOutcome::Completed;
        UnitRecord record;
        record.RecordId = unit.RecordId;
        record.Outcome = "completed";
        events.OnUnitEnded(unit, record, true);
        events.OnStationEnding({1, 0, 0, 0}, false);
    }
    EXPECT_EQ(front.Started.size(), 1u);
    EXPECT_EQ(front.Changed.size(), 12u);
    EXPECT_EQ(front.Ended.size(), 1u);
    EXPECT_EQ(front.Waiting.size(), 1u);

    std::vector<std::string> names;
    std::vector<int> percents;
    const std::vector<Json> events = EventsIn(file);
    for (const Json& event : events) {
        names.push_back(event["event"]);
        if (event["event"] == "progress")
            percents.push_back(event["percent"]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"station-started", "unit-started", "identity", "route-check",
                                               "progress", "progress", "progress", "progress", "progress",
                                               "waiting", "reloaded", "unit-ended", "station-ending"}));
    EXPECT_EQ(percents, (std::vector<int>{5, 12, 26, 5, 100}));
    EXPECT_EQ(events[0]["operator"], "Ann Li");
    EXPECT_TRUE(events[0]["work_order"].is_null());
    EXPECT_EQ(events[2]["part_number"], "4139");
    EXPECT_EQ(events[3]["route_check"],
              Json::parse(R"({"result":"allowed","reason":null,"seconds":0.25,"went_on":true})"));
    EXPECT_EQ(events.back()["stopped"], false);
    EXPECT_EQ(events[11]["record"]["record_id"], "3f6c0b8e-5d2a-4c1e-9b7f-2a8d6e4c1f05");
    for (const Json& event : events)
        EXPECT_TRUE(event["time"].is_string()) << event;
}

} // namespace
} // namespace kv::test
