// Where two faults meet, every unit still has exactly one record: an `update` killed in the middle of its
// transfer, a record that neither the records file nor its intent could keep, a spool that cannot take a
// record when the station is killed while it posts the record directly.
#include "EndToEnd.h"
#include "RecordSink.h"

#include <csignal>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class RecordsDurability : public EndToEnd {
protected:
    fs::path Records() const { return Folder / "records.jsonl"; }
    fs::path Spool() const { return Folder / "spool"; }

    // records push that recovers the records file first; how it ended.
    Finished Push(const RecordSink& sink) const {
        return ChildProcess(CLI_PATH,
                            {"records", "push", "--records", Records().string(), "--post", sink.Url(),
                             "--spool", Spool().string()},
                            Options())
            .Wait(60s);
    }

    std::vector<Json> RecordLines() const {
        std::vector<Json> lines;
        for (const std::string& line : ReadLines(Records()))
            lines.push_back(Json::parse(line));
        return lines;
    }

    // Whether the server took the record.
    static bool Took(const RecordSink& sink, const Json& record) {
        for (const Json& request : sink.Requests())
            if (request["headers"]["Idempotency-Key"] == record["record_id"] && request["status"] == 200)
                return true;
        return false;
    }
};

// `update --records` keeps an intent as a station's unit does: killed in the middle of its transfer, its unit
// gets its `interrupted` record from the next recovery.
TEST_F(RecordsDurability, AnUpdateKilledInTheMiddleOfItsTransferIsRecordedByTheNextRecovery) {
    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start());
    auto receiver = StartSim({"--part", "41S6", "--pace"});
    ChildProcess update(
        CLI_PATH,
        UpdateArguments({"--records", Records().string(), "--post", sink.Url(), "--spool", Spool().string()}),
        Options());
    ASSERT_TRUE(update.WaitForOutput("progress: 10 %", 60s)) << update.Err();
    update.Signal(SIGKILL);
    update.Wait();
    EXPECT_TRUE(ReadLines(Records()).empty());

    const Finished push = Push(sink);
    EXPECT_EQ(push.ExitCode, 0) << push.Out << push.Err;
    const std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u) << push.Err;
    EXPECT_EQ(lines[0]["device"], Pty);
    EXPECT_EQ(lines[0]["outcome"], "interrupted");
    EXPECT_TRUE(Took(sink, lines[0]));
}

// The records file refuses the record (a file size limit it is beyond) and the unit's intent cannot keep
// it either (the limit cuts it short): the station says so at its end, and the next start records the
// unit as interrupted, as it said.
TEST_F(RecordsDurability, ARecordNeitherTheFileNorItsIntentKeepsIsSaidSoAtTheEnd) {
    std::ofstream(Records()) << "{\"note\":\"" << std::string(1100, 'x') << "\"}\n";
    NotValidated(Records(), 1);
    const std::string absent = (Folder / "ttyUSB9").string(); // cannot be opened: the unit ends at once
    ChildProcess station("/usr/bin/prlimit",
                         {"--fsize=1024", "--", CLI_PATH, "station", "--records", Records().string(), absent},
                         Options());
    const Finished ended = station.Wait(60s);
    EXPECT_EQ(ended.ExitCode, 8) << ended.Err;
    EXPECT_NE(ended.Err.find("the records file " + Records().string() + " lacks 1 unit(s): " + absent +
                             "; their records follow, and neither the records file nor their intents keep "
                             "them: the next start records them as interrupted"),
              std::string::npos)
        << ended.Err;
    EXPECT_EQ(ended.Err.find("the next start appends them"), std::string::npos) << ended.Err;

    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start());
    fs::create_directories(Spool());
    const Finished push = Push(sink);
    EXPECT_EQ(push.ExitCode, 0) << push.Err;
    const std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 2u) << push.Err;
    EXPECT_EQ(lines[1]["device"], absent);
    EXPECT_EQ(lines[1]["outcome"], "interrupted");
}

// The spool cannot take the record, so it is posted directly; the station is killed while the server has
// not answered. The unit's intent outlives it, and the push spools the record again from the records file.
TEST_F(RecordsDurability, AFullSpoolKeepsTheIntentUntilTheDirectPostIsAnswered) {
    RecordSink silent(Folder / "silent.jsonl");
    ASSERT_TRUE(silent.Start({"--hang"}));
    // Its unit stalls 2 s after the fifth block: time enough to take the spool away.
    auto receiver = StartSim({"--part", "QT", "--drop-ack", "5"});
    ChildProcess station(CLI_PATH,
                         {"station", "--records", Records().string(), "--post", silent.Url(), "--spool",
                          Spool().string(), "--stall", "2", Pty},
                         Options());
    ASSERT_TRUE(station.WaitForOutput(Pty + ": started", 60s)) << station.Err();
    // A file where the spool folder was: it takes no record.
    fs::remove_all(Spool());
    std::ofstream(Spool()) << "not a folder";
    ASSERT_TRUE(Eventually([&] { return !silent.Requests().empty(); })) << station.Err();
    station.Signal(SIGKILL);
    station.Wait();
    const std::vector<Json> lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["outcome"], "stalled");

    fs::remove(Spool());
    fs::create_directories(Spool());
    RecordSink sink(Folder / "requests.jsonl");
    ASSERT_TRUE(sink.Start());
    const Finished push = Push(sink);
    EXPECT_EQ(push.ExitCode, 0) << push.Err;
    EXPECT_NE(push.Out.find("1 delivered"), std::string::npos) << push.Out << push.Err;
    EXPECT_TRUE(Took(sink, lines[0]));
    EXPECT_EQ(RecordLines().size(), 1u);
}

} // namespace
} // namespace kv::test
