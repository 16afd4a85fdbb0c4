// Records delivered to the line's server without loss: spooled while it is away or failing, sent once
// each with its key when it answers, pushed by hand; and what `report` makes of records files.
#include "EndToEnd.h"
#include "RecordSink.h"
#include "station/RecordId.h"
#include "station/RecordPoster.h"

#include <algorithm>
#include <csignal>
#include <mutex>
#include <set>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* Secret = "Bearer line-7-secret";

class Delivery : public EndToEnd {
protected:
    // The programs a test starts take the authorization from their environment; the posters run in this
    // process are given it.
    Delivery() : Sink(Folder / "requests.jsonl"), Outbox(Folder / "spool") {
        Environment.push_back(std::string("KVUPLOADER_POST_AUTHORIZATION=") + Secret);
    }

    std::function<void(const std::string&)> Reporter() {
        return [this](const std::string& line) {
            std::lock_guard lock(Lock);
            Reports.push_back(line);
        };
    }
    std::vector<std::string> Reported() {
        std::lock_guard lock(Lock);
        return Reports;
    }

    RecordSink Sink;
    Spool Outbox;
    std::mutex Lock;
    std::vector<std::string> Reports;
};

TEST_F(Delivery, RecordsSpooledWhileTheServerIsDownAreDeliveredOnceEachWithTheirKey) {
    std::map<std::string, std::string> sent; // id, line
    {
        RecordPoster poster({Sink.Url(), "", Secret}, Outbox, Reporter());
        for (int unit = 0; unit < 3; ++unit) {
            std::string id = NewRecordId();
            sent[id] = "{\"record_id\":\"" + id + "\",\"outcome\":\"completed\"}\n";
            EXPECT_EQ(poster.Submit(id, sent[id]), "");
        }
        ASSERT_TRUE(WaitUntil([&] { return !Reported().empty(); }));
        EXPECT_NE(Reported().front().find("not delivered"), std::string::npos) << Reported().front();
        EXPECT_EQ(Outbox.Waiting().size(), 3u);
        // The server comes up: the next retry delivers them all.
        ASSERT_TRUE(Sink.Start());
        ASSERT_TRUE(WaitUntil([&] { return Outbox.Waiting().empty(); }));
    }
    std::vector<Json> requests = Sink.Requests();
    ASSERT_EQ(requests.size(), 3u);
    std::set<std::string> keys;
    for (const Json& request : requests) {
        const Json& headers = request["headers"];
        std::string key = headers["Idempotency-Key"];
        keys.insert(key);
        EXPECT_EQ(request["body"], sent[key]);
        EXPECT_EQ(headers["Content-Type"], "application/json");
        EXPECT_EQ(headers["Authorization"], Secret);
        EXPECT_EQ(request["path"], "/records");
    }
    EXPECT_EQ(keys.size(), 3u);
    for (const std::string& line : Reported())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(Reported().back(), "records delivered again");
}

TEST_F(Delivery, AFailingServerKeepsTheRecordsSpooledForRecordsPush) {
    ASSERT_TRUE(Sink.Start({"--status", "500"}));
    const std::string id = NewRecordId();
    {
        RecordPoster poster({Sink.Url(), "", Secret}, Outbox, Reporter());
        poster.Submit(id, "{\"outcome\":\"stalled\"}\n");
        ASSERT_TRUE(WaitUntil([&] { return !Reported().empty(); }));
    }
    EXPECT_NE(Reported().front().find("(HTTP 500)"), std::string::npos) << Reported().front();
    ASSERT_EQ(Outbox.Waiting().size(), 1u);

    const std::vector<std::string> push{"records",  "push",    "--post",
                                        Sink.Url(), "--spool", Outbox.Path().string()};
    Finished refused = ChildProcess(CLI_PATH, push, Options()).Wait(std::chrono::seconds(60));
    EXPECT_EQ(refused.ExitCode, 9) << refused.Err;
    EXPECT_NE(refused.Err.find(id + ": not delivered: HTTP 500"), std::string::npos) << refused.Err;
    EXPECT_EQ(refused.Out, "0 delivered, 1 left in " + Outbox.Path().string() + "\n");

    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    Finished pushed = ChildProcess(CLI_PATH, push, Options()).Wait(std::chrono::seconds(60));
    EXPECT_EQ(pushed.ExitCode, 0) << pushed.Err;
    EXPECT_EQ(pushed.Out, "1 delivered, 0 left in " + Outbox.Path().string() + "\n");
    EXPECT_EQ(Sink.Requests().back()["headers"]["Idempotency-Key"], id);
    EXPECT_EQ(pushed.Err.find("secret"), std::string::npos);
}

TEST_F(Delivery, HttpsTrustsAPrivateCaOnlyWhenGivenAndNoAnswerIsNoDelivery) {
    // A private CA and a certificate for 127.0.0.1 signed by it.
    const std::string make =
        "cd '" + Folder.string() +
        "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key "
        "-out ca.pem -days 2 -subj /CN=Line-CA && openssl req -newkey ec -pkeyopt "
        "ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && openssl x509 -req -in server.csr -CA ca.pem "
        "-CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf";
    ASSERT_EQ(ChildProcess("/bin/sh", {"-c", make}, Options()).Wait(std::chrono::seconds(60)).ExitCode, 0);
    ASSERT_TRUE(
        Sink.Start({"--cert", (Folder / "server.pem").string(), "--key", (Folder / "server.key").string()}));
    const std::string line = "{\"outcome\":\"completed\"}\n";
    PostReply untrusted = PostRecord({Sink.Url("https"), "", Secret}, NewRecordId(), line);
    EXPECT_FALSE(untrusted.Delivered);
    EXPECT_FALSE(untrusted.Answered);
    PostReply trusted =
        PostRecord({Sink.Url("https"), (Folder / "ca.pem").string(), Secret}, NewRecordId(), line);
    EXPECT_TRUE(trusted.Delivered) << trusted.Problem;
    ASSERT_EQ(Sink.Requests().size(), 1u);
    EXPECT_EQ(Sink.Requests()[0]["headers"]["Authorization"], Secret);

    // A server that takes the request and never answers: not delivered after 15 s.
    Sink.Stop();
    ASSERT_TRUE(Sink.Start({"--hang"}));
    PostReply silent = PostRecord({Sink.Url(), "", Secret}, NewRecordId(), line);
    EXPECT_FALSE(silent.Delivered);
    EXPECT_EQ(silent.Problem, "no answer within 15 s");
}

// The record ids of a records file, in order.
std::vector<std::string> RecordIds(const fs::path& records) {
    std::vector<std::string> ids;
    for (const std::string& line : ReadLines(records))
        ids.push_back(Json::parse(line)["record_id"]);
    return ids;
}

class StationDelivery : public Delivery {
protected:
    std::vector<std::string> StationArguments(const std::vector<std::string>& devices) const {
        std::vector<std::string> arguments{"station",   "--records", Records.string(),
                                           "--timeout", "120",       "--post",
                                           Sink.Url(),  "--spool",   Outbox.Path().string()};
        arguments.insert(arguments.end(), devices.begin(), devices.end());
        return arguments;
    }
    // Starts a receiver; its terminal in Pty.
    void Receiver(const std::string& part) { Receivers.push_back(StartSim({"--part", part})); }

    fs::path Records = Folder / "records.jsonl";
    std::vector<std::unique_ptr<ChildProcess>> Receivers;
};

TEST_F(StationDelivery, WhileTheServerIsDownUnitsCompleteAndRecordsWaitForTheNextStart) {
    std::vector<std::string> devices;
    for (const char* part : {"4139", "Q31A"}) {
        Receiver(part);
        devices.push_back(Pty);
    }
    Finished down =
        ChildProcess(CLI_PATH, StationArguments(devices), Options()).Wait(std::chrono::seconds(150));
    EXPECT_EQ(down.ExitCode, 0) << down.Out << down.Err;
    EXPECT_NE(down.Err.find("not delivered"), std::string::npos) << down.Err;
    EXPECT_EQ(Outbox.Waiting().size(), 2u);

    // The next start, with the server up, sends what was left and its own record.
    ASSERT_TRUE(Sink.Start());
    Receiver("4139");
    Finished up = ChildProcess(CLI_PATH, StationArguments({Pty}), Options()).Wait(std::chrono::seconds(150));
    EXPECT_EQ(up.ExitCode, 0) << up.Out << up.Err;
    EXPECT_TRUE(Outbox.Waiting().empty());
    std::vector<std::string> ids = RecordIds(Records);
    ASSERT_EQ(ids.size(), 3u);
    std::vector<std::string> keys;
    for (const Json& request : Sink.Requests()) {
        keys.push_back(request["headers"]["Idempotency-Key"]);
        EXPECT_EQ(Json::parse(request["body"].get<std::string>())["record_id"], keys.back());
        EXPECT_EQ(request["headers"]["Authorization"], Secret);
    }
    std::sort(ids.begin(), ids.end());
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, ids); // each once
    for (const std::string& output : {down.Out, down.Err, up.Out, up.Err})
        EXPECT_EQ(output.find("secret"), std::string::npos) << output;
}

TEST_F(StationDelivery, AStationKilledWhilePostingLosesNoRecord) {
    ASSERT_TRUE(Sink.Start({"--hang"}));
    std::vector<std::string> devices;
    for (const char* part : {"4139", "Q31A"}) {
        Receiver(part);
        devices.push_back(Pty);
    }
    ChildProcess station(CLI_PATH, StationArguments(devices), Options());
    ASSERT_TRUE(WaitUntil([&] { return ReadLines(Records).size() == 2 && !Sink.Requests().empty(); },
                          std::chrono::seconds(150)));
    station.Signal(SIGKILL);
    station.Wait(std::chrono::seconds(30));
    std::set<std::string> spooled;
    for (const SpooledRecord& record : Outbox.Waiting())
        spooled.insert(record.Id);
    std::vector<std::string> ids = RecordIds(Records);
    EXPECT_EQ(spooled, std::set<std::string>(ids.begin(), ids.end()));

    Sink.Stop();
    ASSERT_TRUE(Sink.Start());
    Finished pushed =
        ChildProcess(CLI_PATH, {"records", "push", "--post", Sink.Url(), "--spool", Outbox.Path().string()},
                     Options())
            .Wait(std::chrono::seconds(60));
    EXPECT_EQ(pushed.ExitCode, 0) << pushed.Err;
    EXPECT_TRUE(Outbox.Waiting().empty());
}

TEST_F(EndToEnd, ReportAndCsvSkipAMalformedLineWithAWarning) {
    const fs::path records = Folder / "r.jsonl";
    std::ofstream(records)
        << R"({"time":"2026-01-01T08:00:30Z","device":"A","image":"ImageQ87B","seconds":30,"outcome":"completed","detail":""})"
        << "\n{\"time\":\"2026-01-01T08:0\n"
        << R"({"schema":2,"time":"2026-01-01T09:00:00Z","device":"A","image":"ImageQ87B","seconds":10,"outcome":"stalled","detail":"stalled: no answer, at 480"})"
        << "\n";
    Finished summary =
        ChildProcess(CLI_PATH, {"report", records.string()}, Options()).Wait(std::chrono::seconds(30));
    EXPECT_EQ(summary.ExitCode, 0) << summary.Err;
    EXPECT_EQ(summary.Err, "kvuploader-cli: " + records.string() + ":2: not JSON, skipped\n");
    EXPECT_EQ(summary.Out, "units: 2\ncompleted: 1\nfailed: 1 (stalled 1)\n"
                           "first-pass yield: 50.0 % (1 of 2 first attempts)\n"
                           "units per hour: 2.0 (over 3600 s)\n"
                           "mean seconds per image (completed units):\n  ImageQ87B  30.0 s  (1 completed)\n");
    Finished csv = ChildProcess(CLI_PATH, {"report", "--csv", records.string()}, Options())
                       .Wait(std::chrono::seconds(30));
    EXPECT_EQ(csv.ExitCode, 0);
    std::vector<std::string> rows;
    for (std::size_t at = 0, end; (end = csv.Out.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(csv.Out.substr(at, end - at));
    ASSERT_EQ(rows.size(), 3u) << csv.Out;
    EXPECT_EQ(rows[0].rfind("schema,record_id,time,", 0), 0u);
    EXPECT_EQ(rows[1].rfind("1,,2026-01-01T08:00:30Z,", 0), 0u);
    EXPECT_NE(rows[2].find(",stalled,\"stalled: no answer, at 480\""), std::string::npos) << rows[2];
}

} // namespace
} // namespace kv::test
