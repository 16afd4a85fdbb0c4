// A line that signs its checksum list: the programs take the list only with a valid signature by one of
// its keys, otherwise a station does not start and an update refuses its receiver, and firmware verify
// tells what a run would accept.
#include "EndToEnd.h"
#include "update/FirmwareStore.h"
#include "update/Sha256.h"

#include <csignal>
#include <cstdlib>
#include <functional>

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

    // A single update with the list refuses a 4139 before its first block, saying `problem` and recording
    // it as the reason of its one record, and the receiver gets no block.
    void ExpectUpdateRefused(const std::string& problem) {
        auto sim = StartSim({"--part", "4139"});
        Finished cli = Update(
            {"--sums", Path("SUMS"), "--sums-key", Path("release.pem"), "--records", Path("records.jsonl")});
        EXPECT_EQ(cli.ExitCode, 7) << cli.Err;
        EXPECT_NE(cli.Err.find(problem), std::string::npos) << cli.Err;
        std::vector<std::string> lines = ReadLines(Folder / "records.jsonl");
        ASSERT_EQ(lines.size(), 1u);
        Json record = Json::parse(lines[0]);
        EXPECT_EQ(record["outcome"], "refused");
        EXPECT_NE(record["detail"].get<std::string>().find(problem), std::string::npos) << record["detail"];
        sim->Signal(SIGTERM);
        EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
    }
};

// The SHA-256 of a built-in image in lower-case hex.
std::string HashOfBuiltIn(const char* name) {
    return Sha256Hex({FirmwareStore::BuiltIn().Find(name)->Bytes});
}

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

// A signed list is not the whole release: the images it names must be there and be the bytes it gives.
// A release that fails that is not taken: a station (the window too) does not start, naming the image,
// and firmware verify refuses the same release; an image the list does not name is no fault of the
// release (a unit that needs it is refused alone).
TEST_F(SignedSums, AReleaseThatDoesNotHoldTheImagesItListsStopsAStationAtStart) {
    const FirmwareStore builtIn = FirmwareStore::BuiltIn();
    const auto bytes = [&](const char* name) {
        const auto image = builtIn.Find(name)->Bytes;
        return std::string(reinterpret_cast<const char*>(image.data()), image.size());
    };
    const fs::path firmware = Folder / "firmware";
    fs::create_directories(firmware);
    // A folder of FPGA and PXA271, both listed; `damage` holds PXA271 cut short, or leaves it out.
    const auto folderRelease = [&](const std::string& damage) {
        std::ofstream(firmware / "FPGA.bin", std::ios::binary) << bytes("FPGA");
        fs::remove(firmware / "PXA271.bin");
        if (damage == "cut short")
            std::ofstream(firmware / "PXA271.bin", std::ios::binary) << bytes("PXA271").substr(1);
        std::ofstream(Folder / "SUMS") << HashOfBuiltIn("FPGA") << "  FPGA.bin\n"
                                       << HashOfBuiltIn("PXA271") << "  PXA271.bin\n";
        EXPECT_TRUE(Shell("openssl pkeyutl -sign -rawin -inkey release.key -in SUMS -out SUMS.sig"));
    };
    const std::string pxa271 = (firmware / "PXA271.bin").string();
    const struct {
        const char* What;
        std::function<void()> Make;
        std::vector<std::string> Folder; // --firmware-dir, when the release is a folder
        std::string Error;               // empty: the release is taken
    } cases[] = {
        {"an image other than listed",
         [&] { Release("FPGA"); },
         {},
         "the release does not hold the image it lists: FPGA.bin: expected SHA-256 " + std::string(64, '0') +
             " (" + Path("SUMS") + "), actual " + HashOfBuiltIn("FPGA")},
        {"a listed image missing",
         [&] { folderRelease("missing"); },
         {"--firmware-dir", firmware.string()},
         "the release " + Path("SUMS") + " lists PXA271.bin, which cannot be used: " + pxa271 +
             ": the file is missing"},
        {"a listed image cut short",
         [&] { folderRelease("cut short"); },
         {"--firmware-dir", firmware.string()},
         "the release " + Path("SUMS") + " lists PXA271.bin, which cannot be used: " + pxa271 + ": "},
        {"an image not listed", [&] { Release("", "PXA271"); }, {}, ""},
    };
    for (const auto& c : cases) {
        c.Make();
        std::vector<std::string> release = c.Folder;
        release.insert(release.end(), {"--sums", Path("SUMS"), "--sums-key", Path("release.pem")});
        std::vector<std::pair<std::string, std::vector<std::string>>> programs{
            {CLI_PATH, {"station", "--records", Path("records.jsonl"), "/nonexistent"}}};
#ifdef STATION_PATH
        // A window that starts stays open: only its refusal is run here.
        if (!c.Error.empty())
            programs.push_back({STATION_PATH, {"--records", Path("records.jsonl"), "/nonexistent"}});
#endif
        for (auto& [program, arguments] : programs) {
            arguments.insert(arguments.end(), release.begin(), release.end());
            const Finished station = Run(program, arguments);
            // A station that takes the release runs its unit: the device that is not there fails it.
            EXPECT_EQ(station.ExitCode, c.Error.empty() ? 8 : 7) << c.What << ": " << program << station.Err;
            EXPECT_NE(station.Err.find(c.Error), std::string::npos)
                << c.What << ": " << program << station.Err;
        }
        std::vector<std::string> verify{"firmware", "verify"};
        verify.insert(verify.end(), release.begin(), release.end());
        const Finished verified = Run(CLI_PATH, verify);
        // Verify refuses what a station refuses, and an image not listed too (a run would refuse it).
        EXPECT_EQ(verified.ExitCode, 7) << c.What << verified.Out << verified.Err;
        EXPECT_NE(verified.Err.find(c.Error), std::string::npos) << c.What << verified.Err;
    }
}

// A single update refuses its receiver before the first block when the release does not hold an image
// its list names, even one this receiver does not take: the release is not taken. The record says why.
TEST_F(SignedSums, AReleaseThatDoesNotHoldTheImagesItListsRefusesAnUpdateWithARecord) {
    Release("FPGA");
    ExpectUpdateRefused("the release does not hold the image it lists: FPGA.bin: expected SHA-256 ");
}

// A single update says so at start, then refuses the receiver before its first block, and records why.
TEST_F(SignedSums, AListWhoseSignatureDoesNotHoldRefusesAnUpdateWithARecord) {
    Release();
    ASSERT_TRUE(Shell("echo >> SUMS"));
    ExpectUpdateRefused("the checksum list cannot be used: signature does not match: ");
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
