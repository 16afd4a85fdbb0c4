// The production station: many simulated receivers updated at once by one kvuploader-cli, each unit
// independent, one JSON record per unit.
#include "EndToEnd.h"

#include <csignal>
#include <nlohmann/json.hpp>

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class Station : public EndToEnd {
protected:
    // Starts a receiver; returns its terminal.
    std::string AddReceiver(std::vector<std::string> arguments) {
        Receivers.push_back(StartSim(std::move(arguments)));
        return Pty;
    }

    std::vector<std::string> StationArguments(std::vector<std::string> extra) const {
        std::vector<std::string> arguments{"station", "--records", Records().string(), "--timeout", "120"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    fs::path Records() const { return Folder / "records.jsonl"; }

    // Every line of the records file as JSON, by device.
    std::map<std::string, Json> RecordsByDevice() const {
        std::map<std::string, Json> records;
        for (const std::string& line : ReadLines(Records())) {
            Json record = Json::parse(line);
            records[record["device"].get<std::string>()] = record;
        }
        return records;
    }

    std::vector<std::unique_ptr<Child>> Receivers;
};

TEST_F(Station, ReceiversUpdatedAtOnceAllCompleteWithTheirRecords) {
    std::string single = AddReceiver({"--part", "4139"});
    std::string fast = AddReceiver({"--part", "41S6"});
    std::string twoStage = AddReceiver({"--part", "4933"});
    Child station(CLI_PATH, StationArguments({single, fast, twoStage}));
    Finished result = station.Wait(std::chrono::seconds(150));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    for (auto& receiver : Receivers)
        EXPECT_EQ(receiver->Wait().ExitCode, 0);

    std::map<std::string, Json> records = RecordsByDevice();
    ASSERT_EQ(records.size(), 3u) << result.Out;
    const Json& first = records[single];
    EXPECT_EQ(first["tty"], single);
    EXPECT_TRUE(first["usb"].is_null());
    EXPECT_EQ(first["part_number"], "4139");
    EXPECT_EQ(first["image"], "ImageQ87B");
    EXPECT_EQ(first["firmware"], "test");
    EXPECT_EQ(first["bytes"], 615 * 129); // the image's length, segment bytes included
    EXPECT_EQ(first["blocks"], 615);
    EXPECT_EQ(first["outcome"], "completed");
    EXPECT_EQ(first["detail"], "");
    EXPECT_EQ(first["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(records[twoStage]["image"], "PXA271+FPGA");
    EXPECT_EQ(records[twoStage]["blocks"], 3388 + 8006);
    EXPECT_EQ(records[fast]["outcome"], "completed");
    EXPECT_EQ(records[fast]["part_number"], "41S6"); // as reported, not the code it stands for
    // Not a terminal: one line per event.
    EXPECT_NE(result.Out.find(single + ": part number 4139"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(single + ": 50 %"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find(single + ": completed"), std::string::npos) << result.Out;
}

TEST_F(Station, AFailingUnitNeverHoldsUpTheOthers) {
    std::string stalls = AddReceiver({"--part", "Q31A", "--drop-ack", "5"});
    std::string hangsUp = AddReceiver({"--part", "Q31A", "--hangup-after", "20"});
    std::string unknown = AddReceiver({"--part", "ABCD"});
    std::string healthy = AddReceiver({"--part", "4139"});
    Child station(CLI_PATH, StationArguments({"--stall", "2", stalls, hangsUp, unknown, healthy}));
    Finished result = station.Wait(std::chrono::seconds(150));
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    EXPECT_EQ(Receivers.back()->Wait().ExitCode, 0);

    std::map<std::string, Json> records = RecordsByDevice();
    EXPECT_EQ(records[stalls]["outcome"], "stalled");
    EXPECT_NE(records[stalls]["detail"].get<std::string>().find("at block address 200"), std::string::npos);
    EXPECT_EQ(records[hangsUp]["outcome"], "port-lost");
    EXPECT_EQ(records[unknown]["outcome"], "no-firmware");
    EXPECT_EQ(records[unknown]["part_number"], "ABCD");
    EXPECT_EQ(records[healthy]["outcome"], "completed");
    for (auto& receiver : Receivers)
        receiver->Signal(SIGTERM);
}

TEST_F(Station, AWatchedFolderMakesAUnitOfEveryAppearance) {
    const fs::path watched = Folder / "by-id";
    fs::create_directories(watched);
    const fs::path adapter = watched / "usb-Example_Adapter-if00-port0";
    Child station(CLI_PATH, StationArguments({"--watch", watched.string(), "--units", "2"}));
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    // Plugged in, updated, pulled out, plugged in again: two units.
    for (int unit = 0; unit < 2; ++unit) {
        std::string pty = AddReceiver({"--part", "4139"});
        fs::create_symlink(pty, adapter);
        EXPECT_EQ(Receivers.back()->Wait().ExitCode, 0) << "unit " << unit;
        fs::remove(adapter);
    }
    // A file that is not a device is no unit.
    std::ofstream(watched / "README") << "not a device\n";
    Finished result = station.Wait(std::chrono::seconds(60));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
        Json record = Json::parse(line);
        EXPECT_EQ(record["device"], adapter.string());
        EXPECT_EQ(record["outcome"], "completed");
    }
}

TEST_F(Station, CtrlCStopsTheRunsUnderWayAndRecordsThem) {
    std::string first = AddReceiver({"--part", "4139", "--pace"});
    std::string second = AddReceiver({"--part", "4139", "--pace"});
    Child station(CLI_PATH, StationArguments({first, second}));
    ASSERT_TRUE(station.WaitForOutput(first + ": part number 4139"));
    ASSERT_TRUE(station.WaitForOutput(second + ": part number 4139"));
    station.Signal(SIGINT);
    Finished result = station.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.ExitCode, 130) << result.Out << result.Err;
    std::map<std::string, Json> records = RecordsByDevice();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[first]["outcome"], "interrupted");
    EXPECT_EQ(records[second]["outcome"], "interrupted");
    for (auto& receiver : Receivers)
        receiver->Signal(SIGTERM);
}

TEST_F(Station, TwoStationsShareOneRecordsFile) {
    std::vector<std::unique_ptr<Child>> stations;
    for (int s = 0; s < 2; ++s) {
        std::string a = AddReceiver({"--part", "4139"});
        std::string b = AddReceiver({"--part", "Q31A"});
        stations.push_back(std::make_unique<Child>(CLI_PATH, StationArguments({a, b})));
    }
    for (auto& station : stations)
        EXPECT_EQ(station->Wait(std::chrono::seconds(150)).ExitCode, 0);
    std::vector<std::string> lines = ReadLines(Records());
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& line : lines)
        EXPECT_EQ(Json::parse(line)["outcome"], "completed") << line;
}

TEST(StationCommandLine, NamesThatAreNoDeviceAndUnwritableRecordsAreRefused) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"station"},
          {"station", "COM7", "--device", "x"},
          {"station", "--units", "2", "/dev/null"},
          {"station", "--records", "/nonexistent/r.jsonl", "/dev/null"}}) {
        Child cli(CLI_PATH, arguments);
        Finished result = cli.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 1) << result.Err;
    }
}

} // namespace
} // namespace kv::test
