// What a production line asks of a run: only released firmware (a checksum list), records it can trace,
// delivered to its systems, and a report of its records files.
#include "EndToEnd.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <regex>
#include <set>
#include <unistd.h>

namespace kv::test {
namespace {

// The built-in image's hash, as sha256sum would print it for <name>.bin.
std::string HashOf(const std::string& name) {
    // The hash is taken over the built-in image's bytes as one span; Find is dereferenced
    // unchecked, so name must be an image the built-in store holds.
    return Sha256Hex({FirmwareStore::BuiltIn().Find(name)->Bytes});
}

// A well-formed 64-digit hex value that the tests use as a hash that matches no image.
const std::string Other(64, '0');

TEST_F(EndToEnd, OnlyTheReleasedImageIsWritten) {
    const struct {
        const char* What;
        std::string Sums;
        int ExitCode;
        std::string Detail; // in the error output
    } cases[] = {
        {"matching line",
         "\n" + HashOf("FPGA") + "  FPGA.bin\r\n" + HashOf("ImageQ87B") + " *ImageQ87B.bin\r\n", 0, ""},
        {"another hash", Other + "  ImageQ87B.bin\n", 7,
         "ImageQ87B.bin: expected SHA-256 " + Other + " (" + (Folder / "SUMS").string() + "), actual " +
             HashOf("ImageQ87B")},
        {"no line", HashOf("ImageQ31A") + "  ImageQ31A.bin\n", 7,
         "ImageQ87B.bin has no line in " + (Folder / "SUMS").string() + " (actual SHA-256 " +
             HashOf("ImageQ87B") + ")"},
    };
    for (const auto& c : cases) {
        // Written in binary mode, so the CRLF line endings reach the file as written.
        std::ofstream(Folder / "SUMS", std::ios::binary) << c.Sums;
        auto sim = StartSim({"--part", "4139"});
        Finished cli = Update({"--sums", (Folder / "SUMS").string(), "--quiet"});
        EXPECT_EQ(cli.ExitCode, c.ExitCode) << c.What << cli.Err;
        // On success the simulator ends by itself with 0; on refusal it is stopped and must report
        // that it received nothing.
        if (c.ExitCode == 0) {
            EXPECT_EQ(sim->Wait().ExitCode, 0) << c.What;
            continue;
        }
        EXPECT_NE(cli.Err.find(c.Detail), std::string::npos) << c.What << cli.Err;
        sim->Signal(SIGTERM);
        EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos) << c.What;
    }
}

TEST_F(EndToEnd, BothImagesOfATwoStageRunAreCheckedAndTheRecordSaysWhy) {
    // PXA271 is released, FPGA is not listed: the station refuses the unit and records why.
    const fs::path firmware = Folder / "firmware";
    fs::create_directories(firmware);
    // The folder gets the built-in bytes through firmware dump, so HashOf gives the true hash of
    // each file written here.
    for (const char* name : {"PXA271", "FPGA"}) {
        ChildProcess dump(CLI_PATH, {"firmware", "dump", name}, Options());
        std::ofstream(firmware / (std::string(name) + ".bin"), std::ios::binary)
            << dump.Wait(std::chrono::seconds(30)).Out;
    }
    // Only PXA271 is listed, so FPGA, the second image of the two-stage part 4933, is refused.
    std::ofstream(firmware / "SHA256SUMS") << HashOf("PXA271") << "  PXA271.bin\n";
    auto sim = StartSim({"--part", "4933"});
    const fs::path records = Folder / "records.jsonl";
    ChildProcess station(CLI_PATH,
                         {"station", "--records", records.string(), "--firmware-dir", firmware.string(),
                          "--timeout", "60", Pty},
                         Options());
    Finished result = station.Wait(std::chrono::seconds(90));
    // A refused unit ends the station with exit code 8, and exactly one record is written.
    EXPECT_EQ(result.ExitCode, 8) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(records);
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    EXPECT_EQ(record["outcome"], "refused");
    // The record names what was refused: both images' hash and length, as a completed run's would.
    const FirmwareStore builtIn = FirmwareStore::BuiltIn();
    const auto pxa271 = builtIn.Find("PXA271")->Bytes, fpga = builtIn.Find("FPGA")->Bytes;
    // The record's hash is one SHA-256 over PXA271 then FPGA in that order, and bytes is the sum
    // of both lengths.
    EXPECT_EQ(record["sha256"], Sha256Hex({pxa271, fpga}));
    EXPECT_EQ(record["bytes"], pxa271.size() + fpga.size());
    EXPECT_NE(record["detail"].get<std::string>().find("FPGA.bin has no line in " +
                                                       (firmware / "SHA256SUMS").string() +
                                                       " (actual SHA-256 " + HashOf("FPGA") + ")"),
              std::string::npos)
        << record["detail"];
    sim->Signal(SIGTERM);
    EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
}

TEST_F(EndToEnd, FirmwareListMarksEachImageAgainstTheList) {
    // ImageQ87B is listed with its true hash (ok), FPGA with a wrong one (mismatch) and PXA271 not
    // at all (not listed).
    const std::string sums = HashOf("ImageQ87B") + "  ImageQ87B.bin\n" + Other + "  FPGA.bin\n";
    std::ofstream(Folder / "SUMS") << sums;
    ChildProcess list(CLI_PATH, {"firmware", "list", "--sums", (Folder / "SUMS").string()}, Options());
    Finished listed = list.Wait(std::chrono::seconds(30));
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    // The release in use, as a station's metrics and reload line name it: the list's SHA-256.
    const std::string release =
        "release: " +
        Sha256Hex({std::span(reinterpret_cast<const std::uint8_t*>(sums.data()), sums.size())}) + "\n";
    EXPECT_NE(listed.Out.find(release), std::string::npos) << listed.Out;
    ChildProcess verify(CLI_PATH, {"firmware", "verify", "--sums", (Folder / "SUMS").string()}, Options());
    const Finished verified = verify.Wait(std::chrono::seconds(30));
    EXPECT_NE(verified.Out.find(release), std::string::npos) << verified.Out;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("ImageQ87B") + "  ok\n"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("FPGA") + "  mismatch\n"), std::string::npos) << listed.Out;
    EXPECT_NE(listed.Out.find("sha256 " + HashOf("PXA271") + "  not listed\n"), std::string::npos)
        << listed.Out;

    // A malformed list is refused with its file and line, before any port is opened.
    std::ofstream(Folder / "SUMS") << HashOf("ImageQ87B") << "  ImageQ87B.bin\nnot a line\n";
    ChildProcess refused(CLI_PATH, {"update", "--port", "/nonexistent", "--sums", (Folder / "SUMS").string()},
                         Options());
    Finished malformed = refused.Wait(std::chrono::seconds(30));
    EXPECT_EQ(malformed.ExitCode, 7) << malformed.Err;
    EXPECT_NE(malformed.Err.find((Folder / "SUMS").string() + ":2: not a checksum line"), std::string::npos)
        << malformed.Err;
}

// Lower-case version-4 UUID: the third group starts with 4 and the fourth with 8, 9, a or b, the
// standard variant.
const std::regex Uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::string VersionLine() {
    // Only the first line of --version output is kept, which is what a record's tool_version must
    // equal.
    std::string out = ChildProcess(CLI_PATH, {"--version"}).Wait(std::chrono::seconds(30)).Out;
    return out.substr(0, out.find('\n'));
}

TEST_F(EndToEnd, StationRecordsCarryWhatTheLineTraces) {
    // Two units, one after the other, on the same adapter: attempts 1 and 2. Each record also goes to
    // the line's command, whole, on its standard input.
    const fs::path watched = Folder / "by-path";
    fs::create_directories(watched);
    const fs::path adapter = watched / "pci-0000:00:14.0-usb-0:1:1.0-port0";
    const fs::path records = Folder / "records.jsonl", piped = Folder / "piped.jsonl";
    // --on-result appends each record from the command's stdin to piped.jsonl, so that file should
    // end up with the same lines as the records file.
    ChildProcess station(CLI_PATH,
                         {"station", "--watch", watched.string(), "--units", "2", "--records",
                          records.string(), "--timeout", "120", "--station", "L7-S1", "--operator", "Ann Li",
                          "--on-result", "cat >> '" + piped.string() + "'"},
                         Options());
    // Links are only created after the station says it is watching, so no unit's link appears
    // before the watch starts.
    ASSERT_TRUE(station.WaitForError("watching " + watched.string()));
    for (const char* part : {"4139", "4933"}) {
        auto sim = StartSim({"--part", part});
        // The link is made after StartSim so that it points at this simulator's terminal, and it
        // is removed once the simulator ends, so the next unit appears as a new link.
        fs::create_symlink(Pty, adapter);
        EXPECT_EQ(sim->Wait().ExitCode, 0) << part;
        fs::remove(adapter);
    }
    Finished result = station.Wait(std::chrono::seconds(60));
    ASSERT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    std::vector<std::string> lines = ReadLines(records);
    ASSERT_EQ(lines.size(), 2u);
    std::vector<std::string> pipedLines = ReadLines(piped);
    // Compared as multisets: both files must hold the same records, in any order.
    EXPECT_EQ(std::multiset<std::string>(pipedLines.begin(), pipedLines.end()),
              std::multiset<std::string>(lines.begin(), lines.end()));
    const Json first = Json::parse(lines[0]), second = Json::parse(lines[1]);
    for (const Json& record : {first, second}) {
        EXPECT_EQ(record["schema"], 4);
        EXPECT_TRUE(std::regex_match(record["record_id"].get<std::string>(), Uuid)) << record;
        EXPECT_TRUE(record["unit_serial"].is_null()) << record; // nothing was scanned
        EXPECT_EQ(record["station"], "L7-S1");
        EXPECT_EQ(record["tool_version"], VersionLine());
        EXPECT_EQ(record["operator"], "Ann Li");
        EXPECT_TRUE(record["work_order"].is_null());
        EXPECT_EQ(record["device"], adapter.string());
        EXPECT_EQ(record["outcome"], "completed");
        EXPECT_GE(record["handshake_seconds"].get<double>(), 0.0);
        EXPECT_GE(record["transfer_seconds"].get<double>(), 0.0);
        // The two phase times may add up to a little more than the total; 0.2 s of slack allows
        // for that.
        EXPECT_LE(record["handshake_seconds"].get<double>() + record["transfer_seconds"].get<double>(),
                  record["seconds"].get<double>() + 0.2);
    }
    EXPECT_NE(first["record_id"], second["record_id"]);
    EXPECT_EQ(first["attempt"], 1);
    EXPECT_EQ(second["attempt"], 2);
    EXPECT_EQ(first["baud"], 9600);
    // Part 4139 runs at 9600 baud and its record has 615 blocks; part 4933 is the two-stage run.
    EXPECT_EQ(second["baud"], 115200); // the two-stage run goes at the fast speed
    EXPECT_EQ(first["blocks"], 615);   // the fields a record had stay as they were
}

TEST_F(EndToEnd, UpdateWritesTheSameRecordForItsOneUnit) {
    auto sim = StartSim({"--part", "Q31A", "--drop-ack", "3"});
    const fs::path records = Folder / "records.jsonl";
    Finished cli =
        Update({"--records", records.string(), "--work-order", "WO-4711", "--stall", "1", "--quiet"});
    // Exit code 6 with outcome stalled; the record counts the 3 blocks that were sent before the
    // stall.
    EXPECT_EQ(cli.ExitCode, 6) << cli.Err;
    sim->Signal(SIGTERM);
    std::vector<std::string> lines = ReadLines(records);
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    // The buffer is zeroed and gethostname is given one byte less, so the name always ends in a
    // terminator; with no --station, the station field is the host name.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(record["schema"], 4);
    EXPECT_TRUE(std::regex_match(record["record_id"].get<std::string>(), Uuid));
    EXPECT_TRUE(record["unit_serial"].is_null());
    EXPECT_EQ(record["station"], host);
    EXPECT_EQ(record["work_order"], "WO-4711");
    EXPECT_TRUE(record["operator"].is_null());
    EXPECT_EQ(record["attempt"], 1);
    EXPECT_EQ(record["device"], Pty);
    EXPECT_EQ(record["part_number"], "Q31A");
    EXPECT_EQ(record["outcome"], "stalled");
    // As a station's record says it: the outcome's name is not repeated.
    EXPECT_EQ(record["detail"].get<std::string>().rfind("no answer from the receiver for ", 0), 0u)
        << record["detail"];
    EXPECT_EQ(record["blocks"], 3);
    EXPECT_EQ(record["baud"], 9600);

    // A record the file does not take is printed whole on stderr, and the exit says so.
    sim = StartSim({"--part", "4139"});
    // Writing to /dev/full fails with no space, so the record cannot be saved; it is printed on
    // stderr and the run exits 8.
    Finished full = Update({"--records", "/dev/full", "--quiet"});
    EXPECT_EQ(full.ExitCode, 8) << full.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
    // The record is cut from its opening brace to the end of that line and parsed, so it has to be
    // whole, valid JSON.
    std::size_t start = full.Err.find("{\"time\"");
    ASSERT_NE(start, std::string::npos) << full.Err;
    EXPECT_EQ(Json::parse(full.Err.substr(start, full.Err.find('\n', start) - start))["outcome"],
              "completed");

    // A lost record wins over the run's own code: a refused run whose record is lost exits 8, not 7.
    const std::filesystem::path sums = Folder / "SHA256SUMS";
    // The list's one line does not match, so this run is refused, which would be exit code 7
    // without the lost record.
    std::ofstream(sums) << std::string(64, '0') << "  ImageQT.bin\n";
    sim = StartSim({"--part", "4139"});
    Finished refused = Update({"--records", "/dev/full", "--quiet", "--sums", sums.string()});
    EXPECT_EQ(refused.ExitCode, 8) << refused.Err;
    EXPECT_NE(refused.Err.find("\"outcome\":\"refused\""), std::string::npos) << refused.Err;
}

TEST_F(EndToEnd, AFailingLineCommandIsReportedAndChangesNoOutcome) {
    auto sim = StartSim({"--part", "4139"});
    ChildProcess station(CLI_PATH,
                         {"station", "--timeout", "120", "--on-result",
                          "cat > /dev/null; echo connecting >&2; echo 'database down' >&2; exit 2", Pty},
                         Options());
    Finished result = station.Wait(std::chrono::seconds(150));
    EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
    EXPECT_NE(result.Err.find(Pty + ": --on-result command exited with status 2: database down"),
              std::string::npos)
        << result.Err;
    EXPECT_NE(result.Out.find(Pty + ": completed"), std::string::npos) << result.Out;
    // The summary counts failed --on-result commands apart from the units, so the unit still
    // counts as completed.
    EXPECT_NE(result.Out.find("1 completed / 0 failed / 0 running\n1 --on-result command failed\n"),
              std::string::npos)
        << result.Out;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST_F(EndToEnd, ReportAndCsvSkipAMalformedLineWithAWarning) {
    const fs::path records = Folder / "r.jsonl";
    NotValidated(records); // a malformed line among records of older schemas
    // Three lines: a record with no schema field, a cut-off line and a schema 2 record. The two
    // valid times are 3600 s apart, so 2 units give 2.0 per hour; one completed of two first
    // attempts gives 50.0 %.
    std::ofstream(records)
        << R"({"time":"2026-01-01T08:00:30Z","device":"A","image":"ImageQ87B","seconds":30,"outcome":"completed","detail":""})"
        << "\n{\"time\":\"2026-01-01T08:0\n"
        << R"({"schema":2,"time":"2026-01-01T09:00:00Z","device":"A","image":"ImageQ87B","seconds":10,"outcome":"stalled","detail":"stalled: no answer, at 480"})"
        << "\n";
    Finished summary =
        ChildProcess(CLI_PATH, {"report", records.string()}, Options()).Wait(std::chrono::seconds(30));
    EXPECT_EQ(summary.ExitCode, 0) << summary.Err;
    EXPECT_EQ(summary.Err, "kvuploader-cli: " + records.string() + ":2: not JSON, skipped\n");
    EXPECT_EQ(summary.Out,
              "units: 2\ncompleted: 1\nfailed: 1 (stalled 1)\n"
              "first-pass yield: 50.0 % (1 of 2 first attempts), by socket: no record carries a unit serial\n"
              "units per hour: 2.0 (over 3600 s)\n"
              "mean seconds per image (completed units):\n  ImageQ87B  30.0 s  (1 completed)\n");
    Finished csv = ChildProcess(CLI_PATH, {"report", "--csv", records.string()}, Options())
                       .Wait(std::chrono::seconds(30));
    EXPECT_EQ(csv.ExitCode, 0);
    std::vector<std::string> rows;
    // Rows end in CRLF; the loop splits on it, giving the header plus the two valid records, with
    // the malformed line skipped.
    for (std::size_t at = 0, end; (end = csv.Out.find("\r\n", at)) != std::string::npos; at = end + 2)
        rows.push_back(csv.Out.substr(at, end - at));
    ASSERT_EQ(rows.size(), 3u) << csv.Out;
    EXPECT_EQ(rows[0].rfind("schema,record_id,time,", 0), 0u);
    // A record with no schema field is listed as schema 1 with an empty record_id.
    EXPECT_EQ(rows[1].rfind("1,,2026-01-01T08:00:30Z,", 0), 0u);
    // The detail holds a comma, so the CSV puts it in quotes.
    EXPECT_NE(rows[2].find(",stalled,\"stalled: no answer, at 480\""), std::string::npos) << rows[2];
}

} // namespace
} // namespace kv::test
