// A line that signs its checksum list: the programs take the list only with a valid signature by one of
// its keys, otherwise a station does not start and an update refuses its receiver, and firmware verify
// tells what a run would accept.
#include "EndToEnd.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <cstdlib>

namespace kv::test {
namespace {

class SignedSums : public EndToEnd {
protected:
    SignedSums() {
        // Made as release engineering makes them, with openssl alone.
        const bool made = Shell("openssl genpkey -algorithm ed25519 -out release.key 2>/dev/null && "
                                "openssl pkey -in release.key -pubout -out release.pem && "
                                "openssl genpkey -algorithm ed25519 -out other.key 2>/dev/null && "
                                "openssl pkey -in other.key -pubout -out other.pem && "
                                "openssl genpkey -algorithm rsa -out rsa.key 2>/dev/null && "
                                "openssl pkey -in rsa.key -pubout -out rsa.pem");
        EXPECT_TRUE(made) << "openssl made no keys";
    }

    bool Shell(const std::string& command) const {
        return std::system(("cd '" + Folder.string() + "' && " + command).c_str()) == 0;
    }

    // Writes SUMS with each built-in image's hash, except `changed` given another hash and `left` out,
    // and signs it with release.key.
    void Release(const std::string& changed = "", const std::string& left = "") const {
        std::ofstream sums(Folder / "SUMS");
        const FirmwareStore store = FirmwareStore::BuiltIn();
        for (const StoredFirmware& firmware : store.All())
            if (firmware.Name != left)
                sums << (firmware.Name == changed ? std::string(64, '0') : Sha256Hex({firmware.Bytes}))
                     << "  " << firmware.Name << ".bin\n";
        sums.close();
        EXPECT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey release.key -in SUMS -out SUMS.sig"));
    }

    std::string Path(const std::string& name) const { return (Folder / name).string(); }

    Finished Run(const std::string& program, const std::vector<std::string>& arguments) const {
        ChildOptions options = Options();
        options.Environment.push_back("QT_QPA_PLATFORM=offscreen");
        return ChildProcess(program, arguments, options).Wait(std::chrono::seconds(RunSeconds));
    }
};

// "ImageQ87B  ok": the image's name in ten columns, then what a run would do with it.
std::string Row(const std::string& name, const std::string& verdict) {
    return "\n" + name + std::string(name.size() < 10 ? 10 - name.size() : 0, ' ') + " " + verdict + "\n";
}

TEST_F(SignedSums, FirmwareVerifyTellsWhatARunWouldAccept) {
    const struct {
        const char* What;
        std::string Changed, Left; // in the signed list
        std::vector<std::string> Options;
        int ExitCode;
        std::vector<std::string> Out; // rows of the output
        std::string Err;
    } cases[] = {
        {"all released",
         "",
         "",
         {"--sums-key", Path("release.pem")},
         0,
         {Row("ImageQ87B", "ok"), Row("FPGA", "ok")},
         ""},
        {"one changed, one not listed",
         "FPGA",
         "PXA271",
         {"--sums-key", Path("release.pem")},
         7,
         {Row("ImageQ87B", "ok"), Row("FPGA", "mismatch"), Row("PXA271", "not listed")},
         ""},
        {"unsigned use as before", "", "", {}, 0, {Row("ImageQ87B", "ok"), Row("PXA271", "ok")}, ""},
        {"signed by another key",
         "",
         "",
         {"--sums-key", Path("other.pem")},
         7,
         {},
         "signature does not match"},
    };
    for (const auto& c : cases) {
        Release(c.Changed, c.Left);
        std::vector<std::string> arguments{"firmware", "verify", "--sums", Path("SUMS")};
        arguments.insert(arguments.end(), c.Options.begin(), c.Options.end());
        Finished verify = Run(CLI_PATH, arguments);
        EXPECT_EQ(verify.ExitCode, c.ExitCode) << c.What << verify.Err;
        for (const std::string& row : c.Out)
            EXPECT_NE(verify.Out.find(row), std::string::npos) << c.What << ": " << row << verify.Out;
        EXPECT_NE(verify.Err.find(c.Err), std::string::npos) << c.What << verify.Err;
        if (c.ExitCode != 0 && c.Out.empty()) {
            EXPECT_EQ(verify.Out, "") << c.What; // nothing is judged against a list not taken
        }
    }
    // A key with no list to check is a usage error.
    Finished keyAlone = Run(CLI_PATH, {"firmware", "verify", "--sums-key", Path("release.pem")});
    EXPECT_EQ(keyAlone.ExitCode, 1) << keyAlone.Err;
    EXPECT_NE(keyAlone.Err.find("--sums-key: no checksum list to check"), std::string::npos) << keyAlone.Err;
}

TEST_F(SignedSums, AListWhoseSignatureDoesNotHoldStopsAStationAtStart) {
    // Nothing here is ever opened: a device that is not there would end the run with another code.
    const std::vector<std::string> station{"station", "--records", Path("records.jsonl"), "/nonexistent"};
    std::vector<std::pair<std::string, std::vector<std::string>>> programs{{CLI_PATH, station}};
#ifdef STATION_PATH
    programs.push_back({STATION_PATH, {"--records", Path("records.jsonl"), "/nonexistent"}});
#endif
    const struct {
        const char* What;
        std::string Change; // after signing
        std::string Key;
        std::string Error;
    } cases[] = {
        {"missing signature", "rm SUMS.sig", "release.pem",
         "signature missing: cannot read " + Path("SUMS.sig")},
        {"list edited after signing", "echo >> SUMS", "release.pem", "signature does not match: "},
        {"wrong key", "", "other.pem", "signature does not match: "},
        {"an RSA key", "", "rsa.pem", "key not Ed25519: " + Path("rsa.pem")},
    };
    for (const auto& c : cases) {
        Release();
        if (!c.Change.empty()) {
            ASSERT_TRUE(Shell(c.Change)) << c.What;
        }
        for (const auto& [program, command] : programs) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), {"--sums", Path("SUMS"), "--sums-key", Path(c.Key)});
            Finished refused = Run(program, arguments);
            EXPECT_EQ(refused.ExitCode, 7) << c.What << ": " << arguments.front() << refused.Err;
            EXPECT_NE(refused.Err.find("the checksum list cannot be used: " + c.Error), std::string::npos)
                << c.What << ": " << arguments.front() << refused.Err;
        }
    }
}

// A single update says so at start, then refuses the receiver before its first block, and records why.
TEST_F(SignedSums, AListWhoseSignatureDoesNotHoldRefusesAnUpdateWithARecord) {
    Release();
    ASSERT_TRUE(Shell("echo >> SUMS"));
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update(
        {"--sums", Path("SUMS"), "--sums-key", Path("release.pem"), "--records", Path("records.jsonl")});
    EXPECT_EQ(cli.ExitCode, 7) << cli.Err;
    const std::string problem = "the checksum list cannot be used: signature does not match: ";
    EXPECT_NE(cli.Err.find(problem), std::string::npos) << cli.Err;
    std::vector<std::string> lines = ReadLines(Folder / "records.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    Json record = Json::parse(lines[0]);
    EXPECT_EQ(record["outcome"], "refused");
    EXPECT_NE(record["detail"].get<std::string>().find(problem), std::string::npos) << record["detail"];
    sim->Signal(SIGTERM);
    EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
}

TEST_F(SignedSums, AReleaseSignedByOneOfTheKeysIsWritten) {
    Release();
    fs::create_directories(Folder / "keys");
    ASSERT_TRUE(Shell("cp other.pem keys/a.pem && cp release.pem keys/b.pem"));
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update({"--sums", Path("SUMS"), "--sums-key", Path("keys"), "--quiet"});
    EXPECT_EQ(cli.ExitCode, 0) << cli.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

} // namespace
} // namespace kv::test
