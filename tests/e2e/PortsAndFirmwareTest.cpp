// What the command line leaves as it found it and what it refuses: ports in use named with their
// holder, firmware from a folder, and a settings file it cannot use.
#include "EndToEnd.h"
#include "OpenWatch.h"
#include "update/FirmwareLayout.h"
#include "update/ImageStore.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace kv::test {
namespace {

// The pid in "held by <program> (pid N)".
int HolderPid(const std::string& text) {
    // Returns 0 when the text has no "(pid "; otherwise atoi starts after those five characters
    // and stops at the ")", so "held by sleep (pid 4321)" gives 4321.
    std::size_t at = text.find("(pid ");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + 5);
}

TEST_F(EndToEnd, APortHeldByAnotherProgramIsBusyAndNamesItsHolder) {
    auto sim = StartSim({"--part", "4139"});
    // exec makes the shell become sleep with the pseudo-terminal as its input, so the holder keeps
    // its pid and that pid holds the port.
    ChildProcess holder("/bin/sh", {"-c", "exec sleep 60 < " + Pty}, Options());
    Environment = {"KVUPLOADER_COM2=" + Pty};
    // The shell has to become sleep and open the terminal first.
    std::string listing;
    ASSERT_TRUE(Eventually([&] {
        listing = ChildProcess(CLI_PATH, {"ports"}, Options()).Wait(std::chrono::seconds(30)).Out;
        return listing.find("held by sleep") != std::string::npos;
    })) << listing;
    Environment.clear();
    // The spacing is the listing's exact column layout: three spaces after the COM name and two
    // before the state.
    ASSERT_NE(listing.find("COM2   " + Pty + "  busy: held by sleep (pid "), std::string::npos) << listing;
    int pid = HolderPid(listing);
    // The pid parsed from the listing is checked against /proc, so the named holder is a real
    // process called sleep and not just matching text.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "sleep");

    // Update takes the busy port and fails with exit code 3; its message must name the same pid as
    // the listing.
    Finished refused = Update();
    EXPECT_EQ(refused.ExitCode, 3);
    EXPECT_NE(refused.Err.find("busy: held by sleep (pid " + std::to_string(pid) + ")"), std::string::npos)
        << refused.Err;
    holder.Signal(SIGTERM);
    sim->Signal(SIGTERM);
}

// Whether /proc names the process "sleep" (the shell has become sleep and holds its input).
bool IsSleep(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "sleep";
}

TEST_F(EndToEnd, OfTwoHoldersTheLowestPidIsNamed) {
    auto sim = StartSim({"--part", "4139"});
    ChildProcess first("/bin/sh", {"-c", "exec sleep 60 < " + Pty}, Options());
    ChildProcess second("/bin/sh", {"-c", "exec sleep 60 < " + Pty}, Options());
    // Both shells must have become sleep before the update, or one of them may not hold the
    // terminal yet and the lowest-pid rule would be tested against a single holder.
    ASSERT_TRUE(Eventually([&] { return IsSleep(first.Id()) && IsSleep(second.Id()); }));
    Finished refused = Update();
    EXPECT_EQ(refused.ExitCode, 3);
    // The lowest pid is expected whatever the start order of the two holders.
    const pid_t lowest = std::min(first.Id(), second.Id());
    EXPECT_NE(refused.Err.find("busy: held by sleep (pid " + std::to_string(lowest) + ")"), std::string::npos)
        << refused.Err;
    sim->Signal(SIGTERM);
}

TEST_F(EndToEnd, APathGivenAsThePortUsesItsOwnComName) {
    auto sim = StartSim({"--part", "4139"});
    // With the port given as a path, the CLI finds the COM name whose variable points at that path
    // and prints it as COM10.
    Environment = {"KVUPLOADER_COM10=" + Pty};
    // Not --quiet: that leaves out the line naming the port.
    ChildProcess cli(CLI_PATH, {"update", "--port", Pty, "--timeout", "30"}, Options());
    Finished run = cli.Wait(std::chrono::seconds(45));
    Environment.clear();
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("using COM10 (" + Pty + ")"), std::string::npos) << run.Err;
    EXPECT_EQ(sim->Wait().ExitCode, 0);
}

TEST_F(EndToEnd, ARunOpensNoDeviceButItsOwn) {
    // Two receivers: COM1 and COM2. Nothing that runs on COM1 may open COM2's terminal: opening a real
    // port raises its DTR and RTS lines, which resets boards wired to them.
    auto other = StartSim({"--part", "4139"});
    // StartSim replaces Pty with the new simulator's terminal, so the first one is copied before
    // the second start.
    const std::string otherPty = Pty;
    auto sim = StartSim({"--part", "4139"});
    Environment = {"KVUPLOADER_COM1=" + Pty, "KVUPLOADER_COM2=" + otherPty};
    test::OpenWatch watch(otherPty);
    ASSERT_TRUE(watch.Watching());

    ChildProcess ports(CLI_PATH, {"ports"}, Options());
    std::string listing = ports.Wait(std::chrono::seconds(30)).Out;
    EXPECT_NE(listing.find("COM2   " + otherPty + "  free"), std::string::npos) << listing;
    // Each command is checked on its own right after it runs, and the streamed text names which
    // one opened the terminal.
    EXPECT_EQ(watch.Openings(), 0) << "ports";

    ChildProcess monitor(CLI_PATH, {"monitor", "--port", "1"}, Options());
    EXPECT_TRUE(monitor.WaitForError("monitoring COM1"));
    monitor.Signal(SIGTERM);
    monitor.Wait(std::chrono::seconds(30));
    EXPECT_EQ(watch.Openings(), 0) << "monitor --port 1";

    ChildProcess update(CLI_PATH, {"update", "--port", "1", "--quiet", "--timeout", "30"}, Options());
    Finished run = update.Wait(std::chrono::seconds(45));
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(watch.Openings(), 0) << "update --port 1";
    Environment.clear();

    // The watch does see an opening.
    close(open(otherPty.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    // Opening the terminal once by hand shows that the watch counts openings, so the zeros above
    // are not a watch that sees nothing.
    EXPECT_EQ(watch.Openings(), 1);
    other->Signal(SIGTERM);
    sim->Signal(SIGTERM);
}

// An ImageQ87B that fits its layout but holds other bytes than the built-in one.
void WriteOtherImageQ87B(const fs::path& folder) {
    // FirmwareLayouts is indexed by ImageId, so the image id's value is the entry's position.
    const FirmwareLayout& layout = FirmwareLayouts[static_cast<std::size_t>(ImageId::ImageQ87B)];
    std::string bytes(layout.Length, '\0');
    // The first byte of each record is a segment marker: SegmentHigh for records below
    // HighRecords, SegmentLow after them. Every other byte is pos * 7 + 3 kept to eight bits, so a
    // byte at pos 37 gets 262, stored as 6.
    for (std::uint32_t pos = 0; pos < layout.Length; ++pos) {
        const std::uint32_t record = pos / RecordSize;
        const bool segmentByte = pos % RecordSize == 0;
        bytes[pos] = static_cast<char>(segmentByte ? (record < layout.HighRecords ? SegmentHigh : SegmentLow)
                                                   : pos * 7 + 3);
    }
    std::ofstream(folder / "ImageQ87B.bin", std::ios::binary) << bytes;
}

TEST_F(EndToEnd, FirmwareFromAFolderIsUsedAndAMissingImageSendsNothing) {
    const fs::path firmware = Folder / "firmware";
    fs::create_directories(firmware);
    WriteOtherImageQ87B(firmware);
    ChildProcess list(CLI_PATH, {"firmware", "list", "--firmware-dir", firmware.string()}, Options());
    // rfind with a start of 0 only matches at the beginning, so this checks that the listing opens
    // with the source line.
    EXPECT_EQ(list.Wait(std::chrono::seconds(30)).Out.rfind("source: " + firmware.string() + "\n", 0), 0u);

    // kvsim checks every block against the same folder.
    auto sim = StartSim({"--part", "4139", "--firmware-dir", firmware.string()});
    Finished folderRun = Update({"--firmware-dir", firmware.string(), "--quiet"});
    EXPECT_EQ(folderRun.ExitCode, 0) << folderRun.Err;
    Finished receiver = sim->Wait();
    EXPECT_EQ(receiver.ExitCode, 0) << receiver.Out << receiver.Err;
    EXPECT_NE(receiver.Out.find("verified: every byte arrived intact"), std::string::npos) << receiver.Out;

    // Q31A takes ImageQ31A, which the folder does not hold: kvsim cannot check it, the uploader refuses.
    ChildProcess unchecked(KVSIM_PATH, {"--part", "Q31A", "--firmware-dir", firmware.string()}, Options());
    Finished refused = unchecked.Wait(std::chrono::seconds(30));
    // kvsim itself refuses to start, with exit code 2, when the folder lacks the image its part
    // needs.
    EXPECT_EQ(refused.ExitCode, 2) << refused.Err;
    EXPECT_NE(refused.Err.find("ImageQ31A.bin: the file is missing"), std::string::npos) << refused.Err;
    // A simulator without the folder is started, so that only the uploader meets the missing file;
    // it exits 7 and the receiver gets nothing.
    sim = StartSim({"--part", "Q31A"});
    Finished missing = Update({"--firmware-dir", firmware.string()});
    EXPECT_EQ(missing.ExitCode, 7) << missing.Err;
    EXPECT_NE(missing.Err.find("ImageQ31A.bin: the file is missing"), std::string::npos) << missing.Err;
    EXPECT_NE(sim->Wait(std::chrono::seconds(30)).Out.find("received: 0 of"), std::string::npos);
}

TEST_F(EndToEnd, ASettingsFileThatIsNoRegularFileIsLeftAloneWithOneWarning) {
    const fs::path settings = Folder / "registry.reg";
    // A FIFO as the settings file: the run must warn, go on and leave it a FIFO.
    ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
    auto sim = StartSim({"--part", "4139"});
    Finished cli = Update({"--quiet"});
    EXPECT_EQ(cli.ExitCode, 0) << cli.Err;
    const std::string warning = "is not a regular file";
    EXPECT_NE(cli.Err.find(warning), std::string::npos) << cli.Err;
    // The first and last positions of the warning are equal only when it occurs exactly once.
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
        // The ports command is enough to make the CLI read the settings file and warn about it.
        ChildProcess ports(CLI_PATH, {"ports"}, Options());
        Finished result = ports.Wait(std::chrono::seconds(30));
        EXPECT_EQ(result.ExitCode, 0) << result.Err;
        const std::string warning = "the settings file " + settings.string() + " " + c.Why;
        EXPECT_NE(result.Err.find(warning), std::string::npos) << result.Err;
        EXPECT_EQ(result.Err.find(warning), result.Err.rfind(warning)) << result.Err;
        // The path is removed after each case, so the next case's Make starts from nothing.
        fs::remove(settings);
    }
}

} // namespace
} // namespace kv::test
