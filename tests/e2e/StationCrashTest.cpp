// A station killed (SIGKILL, as a crash or the watchdog's last resort) while a unit is under way: the unit's
// intent outlives it, and the next start of a station on the same records file, or `records push
// --records`, gives the unit its one `interrupted` record, in the file and on the line's server.
#include "EndToEnd.h"
#include "RecordSink.h"

#include <csignal>

namespace kv::test {
namespace {

using namespace std::chrono_literals;

class StationCrash : public EndToEnd {
protected:
    fs::path Records() const { return Folder / "records.jsonl"; }
    fs::path Spool() const { return Folder / "spool"; }

    RecordSink Sink{Folder / "requests.jsonl"};
};

TEST_F(StationCrash, AUnitUnderWayWhenTheStationIsKilledGetsAnInterruptedRecordAtTheNextStartOrPush) {
    ASSERT_TRUE(Sink.Start());
    const std::string absent = (Folder / "ttyUSB9").string();
    struct Case {
        const char* Name;
        std::vector<std::string> Recovers; // the run after the kill
        int ExitCode;
    } cases[] = {
        {"the next start",
         {"station", "--records", Records().string(), "--post", Sink.Url(), "--spool", Spool().string(),
          absent},
         8},
        {"records push",
         {"records", "push", "--records", Records().string(), "--post", Sink.Url(), "--spool",
          Spool().string()},
         0},
    };
    for (const Case& row : cases) {
        fs::remove(Records());
        auto receiver = StartSim({"--part", "4139", "--pace"});
        const std::string pty = Pty;
        ChildProcess station(CLI_PATH,
                             {"station", "--records", Records().string(), "--post", Sink.Url(), "--spool",
                              Spool().string(), "--station", "s1", pty},
                             Options());
        ASSERT_TRUE(station.WaitForOutput(pty + ": part number 4139", 60s)) << row.Name << station.Err();
        station.Signal(SIGKILL);
        station.Wait();
        EXPECT_TRUE(ReadLines(Records()).empty()) << row.Name;

        ChildProcess recovery(CLI_PATH, row.Recovers, Options());
        const Finished result = recovery.Wait(60s);
        EXPECT_EQ(result.ExitCode, row.ExitCode) << row.Name << result.Out << result.Err;
        EXPECT_NE(result.Err.find("recovery: " + pty), std::string::npos) << row.Name << result.Err;
        const std::vector<std::string> lines = ReadLines(Records());
        ASSERT_FALSE(lines.empty()) << row.Name;
        const Json record = Json::parse(lines.front());
        EXPECT_EQ(record["device"], pty) << row.Name;
        EXPECT_EQ(record["station"], "s1") << row.Name;
        EXPECT_EQ(record["outcome"], "interrupted") << row.Name;
        EXPECT_EQ(record["detail"].get<std::string>().rfind(
                      "interrupted: the station stopped unexpectedly; last trace of the unit at ", 0),
                  0u)
            << record;
        // Once in the file, and on the server.
        std::size_t inFile = 0;
        for (const std::string& line : lines)
            inFile += Json::parse(line)["record_id"] == record["record_id"];
        EXPECT_EQ(inFile, 1u) << row.Name;
        EXPECT_TRUE(Eventually([&] {
            for (const Json& request : Sink.Requests())
                if (request["headers"]["Idempotency-Key"] == record["record_id"])
                    return true;
            return false;
        })) << row.Name;
        // A second recovery finds nothing left to do.
        ChildProcess again(CLI_PATH, row.Recovers, Options());
        EXPECT_EQ(again.Wait(60s).Err.find("recovery:"), std::string::npos) << row.Name;
        std::size_t after = 0;
        for (const std::string& line : ReadLines(Records()))
            after += Json::parse(line)["record_id"] == record["record_id"];
        EXPECT_EQ(after, 1u) << row.Name;
        receiver->Signal(SIGTERM);
    }
}

} // namespace
} // namespace kv::test
