// What the command line leaves as it found it and what it refuses: ports in use named with their
// holder, firmware from a folder, and a settings file it cannot use.
#include "EndToEnd.h"

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// The pid in "held by <program> (pid N)".
int HolderPid(const std::string& text) {
    std::size_t at = text.find("(pid ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 5);
}

TEST_F(EndToEnd, APortHeldByAnotherProgramIsBusyAndNamesItsHolder) {
    auto sim = StartSim({"--part", "4139"});
    Child holder("/bin/sh", {"-c", "exec sleep 60 < " + Pty});
    setenv("KVUPLOADER_COM2", Pty.c_str(), 1);
    // The shell has to become sleep and open the terminal first.
    std::string listing;
    for (int attempt = 0; attempt < 100 && listing.find("held by sleep") == std::string::npos; ++attempt) {
        Child ports(CLI_PATH, {"ports"});
        listing = ports.Wait(std::chrono::seconds(30)).Out;
        usleep(50000);
    }
    unsetenv("KVUPLOADER_COM2");
    ASSERT_NE(listing.find("COM2   " + Pty + "  busy: held by sleep (pid "), std::string::npos) << listing;
    int pid = HolderPid(listing);
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "sleep");

    Finished refused = Update();
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_NE(refused.Err.find("busy: held by sleep (pid " + std::to_string(pid) + ")"), std::string::npos)
        << refused.Err;
    holder.Signal(SIGTERM);
    sim->Signal(SIGTERM);
}

TEST_F(EndToEnd, FirmwareFromAFolderIsUsedAndAMissingImageSendsNothing) {
    const fs::path firmware = Folder / "firmware";
    fs::create_directories(firmware);
    {
        Child dump(CLI_PATH, {"firmware", "dump", "ImageQ87B"});
        std::ofstream(firmware / "ImageQ87B.bin", std::ios::binary)
            << dump.Wait(std::chrono::seconds(30)).Out;
    }
    Child list(CLI_PATH, {"firmware", "list", "--firmware-dir", firmware.string()});
    EXPECT_EQ(list.Wait(std::chrono::seconds(30)).Out.rfind("source: " + firmware.string() + "\n", 0), 0u);

    auto sim = StartSim({"--part", "4139"});
    Finished folderRun = Update({"--firmware-dir", firmware.string(), "--quiet"});
    EXPECT_EQ(folderRun.ExitCode, 0) << folderRun.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);

    // Q31A takes ImageQ31A, which the folder does not hold.
    sim = StartSim({"--part", "Q31A"});
    Finished missing = Update({"--firmware-dir", firmware.string()});
    EXPECT_EQ(missing.ExitCode, 7) << missing.Err;
    EXPECT_NE(missing.Err.find("ImageQ31A.bin: the file is missing"), std::string::npos) << missing.Err;
    sim->Signal(SIGTERM);
    EXPECT_NE(sim->Wait().Out.find("received: 0 of"), std::string::npos);
}

TEST_F(EndToEnd, ASettingsFileThatIsNoRegularFileIsLeftAloneWithOneWarning) {
    const fs::path settings = Folder / "registry.reg";
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update({"--quiet"});
    EXPECT_EQ(cli.ExitCode, 0) << cli.Err;
    const std::string warning = "is not a regular file";
    EXPECT_NE(cli.Err.find(warning), std::string::npos) << cli.Err;
    EXPECT_EQ(cli.Err.find(warning), cli.Err.rfind(warning)) << cli.Err;
    EXPECT_TRUE(fs::is_fifo(settings));
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST_F(EndToEnd, SettingsThatCannotBeSavedAreSaidOnce) {
    const fs::path settings = Folder / "registry.reg";
    const struct {
        const char* What;
        std::function<void()> Make;
        std::string Why;
    } cases[] = {
        {"a folder", [&] { fs::create_directory(settings); }, "is a folder"},
        {"a symbolic link loop", [&] { fs::create_symlink("registry.reg", settings); },
         "cannot be read (Too many levels of symbolic links)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        c.Make();
        Child ports(CLI_PATH, {"ports"});
        Finished result = ports.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        const std::string warning = "the settings file " + settings.string() + " " + c.Why;
        EXPECT_NE(result.Err.find(warning), std::string::npos) << result.Err;
        EXPECT_EQ(result.Err.find(warning), result.Err.rfind(warning)) << result.Err;
        fs::remove(settings);
    }
}

} // namespace
} // namespace kv::test
