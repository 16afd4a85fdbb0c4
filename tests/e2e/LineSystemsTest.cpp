// The line's systems in the loop, over real HTTP and HTTPS on 127.0.0.1 (record-sink.py answering route
// checks) and real pipes: the route check's every answer with its record, words, metric, events and exit
// code, and a receiver the line refused that got no block; a stop during the check; the live events of a
// station and of update, and an events reader that goes away or was never there.
#include "EndToEnd.h"
#include "RecordSink.h"
#include "TestCertificates.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace kv::test {
namespace {

constexpr const char* Token = "Bearer line-7-route";
const std::string Allowed = R"({"allowed": true})";
const std::string Closed = R"({"allowed": false, "reason": "WO-4711 is closed at step 3"})";

std::vector<Json> JsonLines(const fs::path& file) {
    std::vector<Json> values;
    for (const std::string& line : ReadLines(file))
        values.push_back(Json::parse(line));
    return values;
}

std::vector<std::string> EventNames(const std::vector<Json>& events) {
    std::vector<std::string> names;
    for (const Json& event : events)
        if (event["event"] != "progress")
            names.push_back(event["event"]);
    return names;
}

std::vector<int> Percents(const std::vector<Json>& events) {
    std::vector<int> percents;
    for (const Json& event : events)
        if (event["event"] == "progress")
            percents.push_back(event["percent"]);
    return percents;
}

class LineSystems : public EndToEnd {
protected:
    LineSystems() { Environment.push_back(std::string("KVUPLOADER_POST_AUTHORIZATION=") + Token); }

    // A station of one unit on a fresh receiver that asks `route` (with the arguments given besides), its
    // records, metrics and events named after `name` in the test's folder.
    Finished RunStation(const std::string& name, const std::string& route, std::vector<std::string> extra,
                        std::unique_ptr<ChildProcess>& sim) {
        sim = StartSim({"--part", "4139"});
        std::vector<std::string> arguments{"station",
                                           "--records",
                                           (Folder / (name + ".jsonl")).string(),
                                           "--metrics",
                                           (Folder / (name + ".prom")).string(),
                                           "--events",
                                           (Folder / (name + "-events.jsonl")).string(),
                                           "--route-check",
                                           route,
                                           "--timeout",
                                           "30"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(Pty);
        return ChildProcess(CLI_PATH, arguments, Options()).Wait(std::chrono::seconds(60));
    }
};

// Each answer of the line, and what the unit, its record, the terminal, the metrics, the events and the
// receiver make of it. A unit the line did not let go on got no block.
TEST_F(LineSystems, EachAnswerOfTheRouteCheckHasItsRecordWordsMetricAndExit) {
    const struct {
        std::string Name;
        std::vector<std::string> Answer; // record-sink.py's arguments
        std::vector<std::string> Station;
        int ExitCode;
        std::string Outcome;
        std::string Result;
        Json Reason;
        std::string Detail;
    } cases[] = {
        {"allowed", {"--body", Allowed}, {}, 0, "completed", "allowed", nullptr, ""},
        {"refused",
         {"--body", Closed},
         {},
         8,
         "refused",
         "refused",
         "WO-4711 is closed at step 3",
         "the line refused the unit: WO-4711 is closed at step 3; nothing was sent"},
        {"failing",
         {"--status", "503", "--body", Allowed},
         {},
         8,
         "refused",
         "unanswered",
         "HTTP 503",
         "the line did not answer: HTTP 503; nothing was sent"},
        {"garbage",
         {"--body", "<html>upstream timed out</html>"},
         {},
         8,
         "refused",
         "unanswered",
         "the reply is not JSON",
         "the line did not answer: the reply is not JSON; nothing was sent"},
        {"slow",
         {"--delay", "8", "--body", Allowed},
         {},
         8,
         "refused",
         "unanswered",
         "no answer within 5 s",
         "the line did not answer: no answer within 5 s; nothing was sent"},
        {"offline-allowed",
         {"--status", "503"},
         {"--route-check-offline", "allow"},
         0,
         "completed",
         "unanswered",
         "HTTP 503",
         ""},
    };
    std::ofstream(Folder / "replies.txt") << Allowed << "\n" << Closed << "\n";
    EXPECT_TRUE(ValidLines({{"route-check-reply.schema.json", {(Folder / "replies.txt").string()}}}));
    for (const auto& c : cases) {
        RecordSink line(Folder / (c.Name + "-requests.jsonl"));
        ASSERT_TRUE(line.Start(c.Answer)) << c.Name;
        std::unique_ptr<ChildProcess> sim;
        const Finished station = RunStation(c.Name, line.Url("http", "/route"), c.Station, sim);
        EXPECT_EQ(station.ExitCode, c.ExitCode) << c.Name << station.Out << station.Err;
        const bool wentOn = c.Outcome == "completed";
        const std::string received = sim->Wait().Out;
        EXPECT_EQ(received.find("received: 0 of") != std::string::npos, !wentOn) << c.Name << received;

        const std::vector<Json> records = JsonLines(Folder / (c.Name + ".jsonl"));
        ASSERT_EQ(records.size(), 1u) << c.Name;
        const Json& record = records[0];
        EXPECT_EQ(record["outcome"], c.Outcome) << c.Name;
        EXPECT_EQ(record["detail"], c.Detail) << c.Name;
        EXPECT_EQ(record["route_check"]["result"], c.Result) << c.Name;
        EXPECT_EQ(record["route_check"]["reason"], c.Reason) << c.Name;
        EXPECT_EQ(record["route_check"]["went_on"], wentOn) << c.Name;
        EXPECT_EQ(record["blocks"] > 0, wentOn) << c.Name;
        // The terminal names the unit's end with the line's words.
        EXPECT_NE(station.Out.find(Pty + ": " + (wentOn ? std::string("completed") : "refused: " + c.Detail)),
                  std::string::npos)
            << c.Name << station.Out;
        std::ifstream metrics(Folder / (c.Name + ".prom"));
        const std::string figures{std::istreambuf_iterator<char>(metrics), {}};
        EXPECT_NE(figures.find("kvuploader_route_checks_total{station=\"" +
                               record["station"].get<std::string>() + "\",result=\"" + c.Result + "\"} 1"),
                  std::string::npos)
            << c.Name << figures;

        // Asked once, with the service's credential and the unit's facts as its record names them.
        const std::vector<Json> requests = line.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.Name;
        EXPECT_EQ(requests[0]["path"], "/route");
        EXPECT_EQ(requests[0]["headers"]["Authorization"], Token);
        EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
        const Json asked = Json::parse(requests[0]["body"].get<std::string>());
        EXPECT_EQ(asked["record_id"], record["record_id"]) << c.Name;
        EXPECT_EQ(asked["image_sha256"], record["sha256"]) << c.Name;
        EXPECT_EQ(asked["part_number"], "4139");
        std::ofstream(Folder / (c.Name + "-asked.txt")) << requests[0]["body"].get<std::string>() << "\n";
        EXPECT_TRUE(
            ValidLines({{"route-check-request.schema.json", {(Folder / (c.Name + "-asked.txt")).string()}}}));

        // The events tell the same, in order.
        const std::vector<Json> events = JsonLines(Folder / (c.Name + "-events.jsonl"));
        EXPECT_EQ(EventNames(events),
                  (std::vector<std::string>{"station-started", "unit-started", "identity", "route-check",
                                            "unit-ended", "station-ending"}))
            << c.Name;
        EXPECT_EQ(Percents(events).size(), wentOn ? 20u : 0u) << c.Name;
        for (const Json& event : events)
            if (event.contains("record_id")) {
                EXPECT_EQ(event["record_id"], record["record_id"]) << c.Name << event;
            }
    }
}

// Over https with the line's own CA, the route check takes --post's CA file and credential, and is asked
// before the record of the unit it let go on is posted.
TEST_F(LineSystems, TheRouteCheckTakesThePostsCaAndCredentialOverHttps) {
    ASSERT_TRUE(MakeCertificates(Folder, Options()));
    RecordSink line(Folder / "requests.jsonl");
    ASSERT_TRUE(line.Start({"--cert", (Folder / "server.pem").string(), "--key",
                            (Folder / "server.key").string(), "--body", Allowed}));
    std::unique_ptr<ChildProcess> sim;
    const Finished station =
        RunStation("https", line.Url("https", "/route"),
                   {"--post", line.Url("https"), "--post-ca", (Folder / "ca.pem").string(), "--spool",
                    (Folder / "spool").string()},
                   sim);
    EXPECT_EQ(station.ExitCode, 0) << station.Out << station.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    const std::vector<Json> requests = line.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["path"], "/route");
    EXPECT_EQ(requests[1]["path"], "/records");
    for (const Json& request : requests)
        EXPECT_EQ(request["headers"]["Authorization"], Token);
}

// Ctrl+C while the line is asked ends the unit at once as interrupted, before any block: the record says
// the check was stopped, not that the line let 5 s pass.
TEST_F(LineSystems, AStopDuringTheRouteCheckEndsTheUnitAsInterrupted) {
    RecordSink line(Folder / "requests.jsonl");
    ASSERT_TRUE(line.Start({"--hang"}));
    auto sim = StartSim({"--part", "4139"});
    const fs::path records = Folder / "records.jsonl";
    ChildProcess station(CLI_PATH,
                         {"station", "--records", records.string(), "--route-check",
                          line.Url("http", "/route"), "--timeout", "30", Pty},
                         Options());
    ASSERT_TRUE(Eventually([&] { return !line.Requests().empty(); }, std::chrono::seconds(20)));
    station.Signal(SIGINT);
    const Finished ended = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(ended.ExitCode, 130) << ended.Err;
    EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
    const std::vector<Json> written = JsonLines(records);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["outcome"], "interrupted");
    EXPECT_EQ(written[0]["detail"], "interrupted before any block was sent");
    EXPECT_EQ(written[0]["route_check"]["result"], "stopped");
    EXPECT_EQ(written[0]["route_check"]["went_on"], false);
}

// With --events -, update's standard output carries its events alone, one JSON object per line; the
// lines for people go to standard error.
TEST_F(LineSystems, UpdateWritesItsEventsAloneOnStandardOutput) {
    auto sim = StartSim({"--part", "4139"});
    const Finished update = Update({"--events", "-", "--records", (Folder / "records.jsonl").string()});
    ASSERT_EQ(update.ExitCode, 0) << update.Err;
    std::ofstream(Folder / "update-events.jsonl") << update.Out;
    const std::vector<Json> events = JsonLines(Folder / "update-events.jsonl");
    EXPECT_EQ(EventNames(events), (std::vector<std::string>{"unit-started", "identity", "unit-ended"}));
    EXPECT_EQ(Percents(events), (std::vector<int>{5,  10, 15, 20, 25, 30, 35, 40, 45, 50,
                                                  55, 60, 65, 70, 75, 80, 85, 90, 95, 100}));
    EXPECT_EQ(events.back()["record"], Json::parse(ReadLines(Folder / "records.jsonl").at(0)));
    EXPECT_NE(update.Err.find("Completed!"), std::string::npos) << update.Err;
}

// A FIFO that no reader has open is refused at the start, before anything is opened or written; one whose
// reader goes away costs the station nothing but its events, said once.
TEST_F(LineSystems, AnEventsReaderThatGoesAwayLeavesTheStationRunning) {
    const fs::path fifo = Folder / "events.fifo", records = Folder / "records.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Finished refused =
        ChildProcess(CLI_PATH,
                     {"station", "--events", fifo.string(), "--records", records.string(), "/dev/null"},
                     Options())
            .Wait(std::chrono::seconds(30));
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_NE(refused.Err.find(fifo.string() + " is a FIFO that no reader has open; start the reader first"),
              std::string::npos)
        << refused.Err;
    EXPECT_FALSE(fs::exists(records));

    const fs::path watched = Folder / "by-path";
    fs::create_directories(watched);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildProcess station(CLI_PATH,
                         {"station", "--events", fifo.string(), "--records", records.string(), "--watch",
                          watched.string(), "--units", "1", "--timeout", "30"},
                         Options());
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    char first[512] = {};
    EXPECT_GT(read(reader, first, sizeof first - 1), 0);
    EXPECT_EQ(Json::parse(std::string(first).substr(0, std::string(first).find('\n')))["event"],
              "station-started");
    close(reader);
    // A unit after the reader went away: its events meet the closed pipe.
    auto sim =
        StartSim({"--part", "4139", "--link", (watched / "pci-0000:00:14.0-usb-0:1:1.0-port0").string()});
    const Finished ended = station.Wait(std::chrono::seconds(60));
    EXPECT_EQ(ended.ExitCode, 0) << ended.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    const std::string warning =
        "the events reader went away (" + fifo.string() + "): no more events are written";
    const std::size_t said = ended.Err.find(warning);
    EXPECT_NE(said, std::string::npos) << ended.Err;
    EXPECT_EQ(ended.Err.find(warning, said + 1), std::string::npos) << ended.Err;
    ASSERT_EQ(ReadLines(records).size(), 1u);
    EXPECT_EQ(Json::parse(ReadLines(records)[0])["outcome"], "completed");
}

} // namespace
} // namespace kv::test
